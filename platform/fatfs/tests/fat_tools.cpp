/*
 * Gives the FAT tests a second opinion on an image: shell tools create, list, extract and check
 * volumes, while small wrappers do the same work through the f_* calls. Every external command
 * goes through run(), with paths passed through quote() first. Volume offsets are given in sectors
 * and turned into bytes for the tools. The f_* wrappers need a volume already mounted by the test.
 * Names are folded to upper case and time stamps brought to a common form, so that results of both
 * sides can be compared directly.
 */
#include "platform/fatfs/tests/fat_tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fattest {

// The status is the exit code of the shell, or -1 when it could not be started or did not exit
// normally. Output is appended by length, so zero bytes in extracted file data survive.
Cmd run(const std::string& cmd) {
  Cmd r{-1, {}};
  const std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Inside single quotes the shell interprets nothing, so only the quote itself needs care: it
// closes the string, adds an escaped quote and reopens it. a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

Scratch::Scratch() {
  std::string base = "/tmp/fatfs_test_XXXXXX";
  // mkdtemp overwrites the X characters in place and needs a writable, zero-terminated buffer. If
  // it fails, dir_ stays empty and the destructor removes nothing.
  std::vector<char> t(base.begin(), base.end());
  t.push_back(0);
  if (::mkdtemp(t.data())) dir_ = t.data();
}

Scratch::~Scratch() {
  if (!dir_.empty()) run("rm -rf " + quote(dir_));
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Repeatable xorshift data: the same seed gives the same bytes, and a shorter run is a prefix of a
// longer one. The + 1 matters for seed 0, since a zero state would stay zero; there x starts at 1
// and the first byte is 0x21.
std::vector<uint8_t> pattern(uint32_t seed, size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

void make_blank(const std::string& path, uint64_t sectors) {
  // Removing the old file first guarantees that no earlier content remains; truncate then extends
  // an empty file, which reads as zeros.
  run("rm -f " + quote(path) + " && truncate -s " + std::to_string(sectors * 512) + " " + quote(path));
}

void write_mbr(const std::string& path, uint32_t start, uint32_t count, uint8_t type) {
  uint8_t s[512] = {};
  // First of the four partition entries; the other three stay zero and thus empty. Start and count
  // are copied in host byte order, which matches the little-endian table on a little-endian host.
  uint8_t* e = s + 446;
  e[1] = 0xFE;
  e[2] = 0xFF;
  e[3] = 0xFF;
  e[4] = type;
  e[5] = 0xFE;
  e[6] = 0xFF;
  e[7] = 0xFF;
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &count, 4);
  s[510] = 0x55;
  s[511] = 0xAA;
  // Opening for both input and output keeps the rest of the image, where output alone would
  // truncate it. The image must already exist.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(s), 512);
}

std::string mimg(const std::string& img, uint32_t offset) {
  if (offset == 0) return "-i " + quote(img);
  // mtools takes the volume start in bytes after @@, so sector 2048 becomes 1048576. The product
  // is 64-bit because sector 8388608 already lies at 4 GiB.
  return "-i " + quote(img + "@@" + std::to_string(static_cast<uint64_t>(offset) * 512));
}

Cmd fsck(const std::string& img, uint32_t offset) {
  if (offset == 0) return run("fsck.fat -n " + quote(img));
  const std::string part = img + ".part";
  // The checker gets the partition as a file of its own, running from the offset to the end of the
  // image. skip_bytes makes skip count bytes although the block size is 1 MiB, and sparse output
  // saves space for empty areas.
  run("dd if=" + quote(img) + " of=" + quote(part) + " bs=1M iflag=skip_bytes skip=" +
      std::to_string(static_cast<uint64_t>(offset) * 512) + " conv=sparse status=none");
  Cmd r = run("fsck.fat -n " + quote(part));
  run("rm -f " + quote(part));
  return r;
}

static std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

static std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::vector<ToolEntry> mdir(const std::string& img, const std::string& dir, uint32_t offset) {
  std::vector<ToolEntry> out;
  const Cmd r = run("mdir -a " + mimg(img, offset) + " " + quote("::" + (dir.empty() ? "/" : dir)));
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Headers and totals start with a blank or are too short; what remains is read by column: name
    // in 0 to 7, extension in 9 to 11, then size, date and time.
    if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory for", 0) == 0) continue;
    ToolEntry e;
    const std::string base = upper(trim(line.substr(0, 8)));
    const std::string ext = upper(trim(line.substr(9, 3)));
    e.name = ext.empty() ? base : base + "." + ext;
    std::istringstream rest(line.substr(12));
    std::string size, date, time;
    rest >> size >> date >> time;
    e.dir = size == "<DIR>";
    e.size = e.dir ? 0 : static_cast<uint32_t>(std::stoul(size));
    // mdir writes hours before 10 without a leading zero ("0:07"); the stamps compare as HH:MM.
    if (time.size() == 4 && time[1] == ':') time = "0" + time;
    e.stamp = date + " " + time;
    out.push_back(e);
  }
  return out;
}

// The output of mcopy is the file content itself. ok is written unconditionally and must not be
// null.
std::vector<uint8_t> mread(const std::string& img, const std::string& file, bool* ok, uint32_t offset) {
  const Cmd r = run("mcopy -n " + mimg(img, offset) + " " + quote("::" + file) + " - 2>/dev/null");
  *ok = r.status == 0;
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// Builds the same text as ToolEntry::stamp, without seconds: fdate 0x58B1 and ftime 0x528F give
// "2024-05-17 10:20".
std::string stamp(WORD fdate, WORD ftime) {
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", (fdate >> 9) + 1980u, (fdate >> 5) & 15u,
                fdate & 31u, ftime >> 11, (ftime >> 5) & 63u);
  return b;
}

std::vector<FILINFO> list_dir(const char* path, FRESULT* res) {
  std::vector<FILINFO> v;
  DIR d;
  *res = f_opendir(&d, path);
  if (*res != FR_OK) return v;
  // The bound ends the listing even if a directory never reports its end, which is an empty name
  // with FR_OK.
  for (int i = 0; i < 100000; ++i) {
    FILINFO fi;
    *res = f_readdir(&d, &fi);
    if (*res != FR_OK || fi.fname[0] == 0) break;
    v.push_back(fi);
  }
  if (*res == FR_OK) *res = f_closedir(&d);
  return v;
}

std::vector<uint8_t> read_file(const char* path, FRESULT* res) {
  std::vector<uint8_t> v;
  FIL f;
  *res = f_open(&f, path, FA_READ);
  if (*res != FR_OK) return v;
  v.resize(f.fsize);
  UINT br = 0;
  *res = f_read(&f, v.data(), static_cast<UINT>(v.size()), &br);
  // After a short or failed read only the bytes actually delivered are kept. The file is closed in
  // either case, and a read error takes precedence over a close error.
  v.resize(br);
  const FRESULT c = f_close(&f);
  if (*res == FR_OK) *res = c;
  return v;
}

FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode) {
  FIL f;
  FRESULT res = f_open(&f, path, mode);
  if (res != FR_OK) return res;
  UINT bw = 0;
  res = f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw);
  // f_write can return FR_OK with fewer bytes written, so a short count is turned into an error
  // here. The close still runs, and the first error is the one returned.
  if (res == FR_OK && bw != data.size()) res = FR_DENIED;
  const FRESULT c = f_close(&f);
  return res != FR_OK ? res : c;
}

}  // namespace fattest

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace fattest {

// Unpacks a get_fattime() stamp as UTC. FAT years count from 1980 and tm years from 1900, hence +
// 80: 2024 is stored as 44 and becomes 124. Months shift from 1-based to 0-based, and seconds are
// stored halved.
int64_t fat_epoch(DWORD t) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((t >> 25) + 80);
  tm.tm_mon = static_cast<int>(((t >> 21) & 15) - 1);
  tm.tm_mday = static_cast<int>((t >> 16) & 31);
  tm.tm_hour = static_cast<int>((t >> 11) & 31);
  tm.tm_min = static_cast<int>((t >> 5) & 63);
  tm.tm_sec = static_cast<int>((t & 31) * 2);
  return static_cast<int64_t>(::timegm(&tm));
}

// Extracts the whole volume into workdir, which is erased first, and returns it keyed by
// upper-case path such as "/DIR/NAME.EXT". Directories carry no data or time.
std::map<std::string, ToolFile> tool_tree(const std::string& img, const std::string& workdir,
                                          uint32_t offset, bool* ok) {
  namespace fsys = std::filesystem;
  std::map<std::string, ToolFile> out;
  run("rm -rf " + quote(workdir) + " && mkdir -p " + quote(workdir));
  // -m keeps the stamps of the volume as file times, and TZ=UTC makes mcopy read them as UTC, so
  // mtime is comparable with fat_epoch().
  const Cmd r = run("TZ=UTC mcopy -s -m -n " + mimg(img, offset) + " ::/ " + quote(workdir + "/"));
  *ok = r.status == 0;
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(workdir, ec); !ec && it != fsys::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = "/" + fsys::relative(it->path(), workdir, ec).string();
    for (char& c : rel) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    ToolFile f{};
    f.dir = it->is_directory(ec);
    if (!f.dir) {
      std::ifstream in(it->path(), std::ios::binary);
      f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      struct stat st {};
      ::stat(it->path().c_str(), &st);
      f.mtime = st.st_mtime;
    }
    out[rel] = std::move(f);
  }
  return out;
}

}  // namespace fattest
