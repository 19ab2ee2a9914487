#pragma once
// Helpers for the FAT layer tests: the outside tools (mkfs.fat, fsck.fat, mtools) as judges,
// a scratch directory, and small conveniences around the layer.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fatfs/ff.h"

namespace fattest {

struct Cmd {
  int status;       // exit status, -1 if it could not run
  std::string out;  // stdout and stderr together
};
Cmd run(const std::string& cmd);
std::string quote(const std::string& s);

// A fresh scratch directory per call, removed when the object goes away.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void write_host_file(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> pattern(uint32_t seed, size_t n);

// An empty (sparse) file of `sectors` sectors.
void make_blank(const std::string& path, uint64_t sectors);
// A primary partition table entry at sector 0 of an image (type 0x0C/0x06/0x01 by caller).
void write_mbr(const std::string& path, uint32_t start, uint32_t count, uint8_t type);

// mtools image argument: "-i 'img'" or "-i 'img@@offset'".
std::string mimg(const std::string& img, uint32_t offset_sectors = 0);
// fsck.fat -n on the volume (copied out of the image first when it sits at an offset).
Cmd fsck(const std::string& img, uint32_t offset_sectors = 0);

struct ToolEntry {
  std::string name;  // 8.3 name with dot, upper case, as the layer returns it
  bool dir;
  uint32_t size;
  std::string stamp;  // "YYYY-MM-DD HH:MM"
};
// mdir -a of one directory (path like "/A/B"), all entries including "." and "..".
std::vector<ToolEntry> mdir(const std::string& img, const std::string& dir, uint32_t offset = 0);
// Bytes of a file through mcopy; ok = false if mtools failed.
std::vector<uint8_t> mread(const std::string& img, const std::string& file, bool* ok, uint32_t offset = 0);

// The layer's view.
std::string stamp(WORD fdate, WORD ftime);
std::vector<FILINFO> list_dir(const char* path, FRESULT* res);
std::vector<uint8_t> read_file(const char* path, FRESULT* res);
FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);

}  // namespace fattest

namespace fattest {

// The whole tree as mtools copies it out (mcopy -s -m, times read as UTC): upper-case paths
// like "/A/B.TXT" to contents and modification times; directories with empty contents.
struct ToolFile {
  bool dir;
  std::vector<uint8_t> data;
  int64_t mtime;  // seconds since 1970 (files only)
};
std::map<std::string, ToolFile> tool_tree(const std::string& img, const std::string& workdir,
                                          uint32_t offset, bool* ok);
// Seconds since 1970 of a packed FAT time stamp (read as UTC).
int64_t fat_epoch(DWORD fattime);

}  // namespace fattest
