// Writing through the layer, judged by the outside tools: after every scenario fsck.fat -n
// finds nothing to repair and mcopy gives back the expected tree, bytes and times.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/fatfs/tests/volume.h"

using namespace fattest;
namespace clk = fw::host::fat_clock;

namespace {

// Expected tree: upper-case paths to contents and the FAT time stamp of the last change.
struct Node {
  bool dir;
  std::vector<uint8_t> data;
  // Stays 0 for directories: verify() moves on to the next node before it compares times, so a
  // directory's stamp is not checked.
  DWORD time;
};
using Model = std::map<std::string, Node>;

// Runs once for each entry of kVolumes, on a newly made image each time, so no test sees what
// another wrote. Tests that keep a Model repeat each change in it and hand it to verify(), which
// compares it with what the outside tools find.
class Writing : public ::testing::TestWithParam<VolumeCase> {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a mounted
  // volume. TearDown still runs.
  void SetUp() override { ASSERT_TRUE(vol_.make(GetParam())); }
  void TearDown() override { vol_.unmount(); }

  // Unmount, let fsck.fat and mtools judge the image, mount again.
  void verify(const Model& model) {
    // The tools must see what has reached the image, not what the layer still holds in memory.
    // Mounting again at the end lets the caller go on, but it invalidates FIL objects opened
    // earlier, so close files before calling this.
    vol_.unmount();
    const Cmd f = vol_.fsck_now();
    EXPECT_EQ(f.status, 0) << f.out;
    bool ok = false;
    const auto tree = tool_tree(vol_.img(), vol_.scratch().path("out"), vol_.offset(), &ok);
    EXPECT_TRUE(ok);
    // The loop below only finds paths that are missing from the image. Equal counts are what
    // catches an extra file or directory.
    EXPECT_EQ(tree.size(), model.size());
    for (const auto& [path, node] : model) {
      const auto it = tree.find(path);
      if (it == tree.end()) {
        ADD_FAILURE() << "missing " << path;
        continue;
      }
      EXPECT_EQ(it->second.dir, node.dir) << path;
      if (node.dir) continue;
      EXPECT_EQ(it->second.data.size(), node.data.size()) << path;
      // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the contents; the
      // size check above already shows a wrong length.
      EXPECT_TRUE(it->second.data == node.data) << path;
      EXPECT_EQ(it->second.mtime, fat_epoch(node.time)) << path;
    }
    ASSERT_TRUE(vol_.mount());
  }

  Volume vol_;
};

DWORD at(uint32_t minute) {  // a distinct time stamp per step
  // Days stop at 28, so the date is valid in any month. at(5000) is 2023-01-04 11:20:20: 5000 /
  // 1440 = 3 gives day 4, 83 % 24 = 11 hours, 5000 % 60 = 20 minutes and 35000 % 60 = 20 seconds.
  return clk::pack(2023 + minute / 500000, 1 + (minute / 40000) % 12, 1 + (minute / 1440) % 28,
                   (minute / 60) % 24, minute % 60, (minute * 7) % 60);
}

TEST_P(Writing, FilesOfEverySizeReadBackWithTheirTimes) {
  Model model;
  ASSERT_EQ(f_mkdir("/SUB"), FR_OK);
  model["/SUB"] = {true, {}, 0};
  // Nothing at all, one byte either side of 512 and of 4096, and lengths that need several
  // clusters.
  const uint32_t sizes[] = {0, 1, 511, 512, 513, 1024, 4095, 4096, 4097, 9000, 70001};
  uint32_t k = 0;
  for (uint32_t n : sizes) {
    const DWORD t = at(1000 + 97 * k);
    clk::set(t);
    // Even k goes to the root and odd k to /SUB, so both kinds of directory receive entries: k = 1
    // is /SUB/F1.BIN.
    const std::string path = (k % 2 ? "/SUB/F" : "/F") + std::to_string(k) + ".BIN";
    const std::vector<uint8_t> data = pattern(k, n);
    ASSERT_EQ(write_file(path.c_str(), data), FR_OK) << path;
    model[path] = {false, data, t};
    ++k;
  }
  // Written in uneven pieces through the file's buffer and straight to whole sectors.
  clk::set(at(5000));
  FIL f;
  ASSERT_EQ(f_open(&f, "/SUB/PIECES.DAT", FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::vector<uint8_t> big = pattern(99, 20000);
  // 1 + 510 + 1 fills the first sector exactly, so the 1024 that follows starts on a sector
  // boundary. The 7 then puts the 3000 off the boundary. One round is 7108 bytes.
  const UINT cuts[] = {1, 510, 1, 1024, 7, 3000, 512, 2048, 5};
  size_t pos = 0;
  for (int rep = 0; pos < big.size(); ++rep) {
    UINT n = cuts[rep % 9];
    // Trims the last piece: in the third round, at position 19271, the cut of 2048 becomes 729 and
    // the total is exactly 20000.
    if (n > big.size() - pos) n = static_cast<UINT>(big.size() - pos);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, big.data() + pos, n, &bw), FR_OK);
    ASSERT_EQ(bw, n);
    pos += n;
  }
  ASSERT_EQ(f_close(&f), FR_OK);
  model["/SUB/PIECES.DAT"] = {false, big, at(5000)};
  verify(model);
  // And the layer reads back what it wrote.
  for (const auto& [path, node] : model) {
    if (node.dir) continue;
    FRESULT res;
    EXPECT_EQ(read_file(path.c_str(), &res), node.data) << path;
  }
}

TEST_P(Writing, OpenModesFollowTheirContracts) {
  Model model;
  clk::set(at(10));
  ASSERT_EQ(write_file("/A.TXT", pattern(1, 3000), FA_WRITE | FA_CREATE_NEW), FR_OK);
  // The refused call must also leave the file alone: the expected contents of /A.TXT are built
  // from pattern(1, 3000) further down.
  EXPECT_EQ(write_file("/A.TXT", pattern(2, 10), FA_WRITE | FA_CREATE_NEW), FR_EXIST);
  FIL f;
  EXPECT_EQ(f_open(&f, "/MISSING.TXT", FA_READ), FR_NO_FILE);
  EXPECT_EQ(f_open(&f, "/NODIR/X.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_NO_PATH);
  EXPECT_EQ(f_open(&f, "/A.TXT/X.TXT", FA_READ), FR_NO_PATH);
  // Eleven characters before the dot: the layer takes 8.3 names only, and it rejects the name
  // instead of shortening it.
  EXPECT_EQ(f_open(&f, "/TOOLONGNAME.TXT", FA_READ), FR_INVALID_NAME);
  EXPECT_EQ(f_open(&f, "/A*.TXT", FA_READ), FR_INVALID_NAME);
  EXPECT_EQ(f_open(&f, "1:/A.TXT", FA_READ), FR_INVALID_DRIVE);
  EXPECT_EQ(f_open(&f, "/", FA_READ), FR_INVALID_NAME);
  ASSERT_EQ(f_mkdir("/D"), FR_OK);
  EXPECT_EQ(f_open(&f, "/D", FA_READ), FR_NO_FILE) << "a directory is not a file";
  // The same directory gives a different code here: opening for reading finds no file, while
  // open-always with write access is denied because the name is taken by a directory.
  EXPECT_EQ(f_open(&f, "/D", FA_WRITE | FA_OPEN_ALWAYS), FR_DENIED);
  EXPECT_EQ(f_mkdir("/D"), FR_EXIST);
  EXPECT_EQ(f_mkdir("/A.TXT"), FR_EXIST);
  model["/D"] = {true, {}, 0};

  // Read-only file: reading only.
  ASSERT_EQ(f_open(&f, "/A.TXT", FA_READ), FR_OK);
  UINT bw = 0;
  EXPECT_EQ(f_write(&f, "x", 1, &bw), FR_DENIED);
  EXPECT_EQ(f_truncate(&f), FR_DENIED);
  ASSERT_EQ(f_close(&f), FR_OK);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT) << "closed twice";

  // Open-always keeps the contents; writes overwrite in place.
  clk::set(at(20));
  ASSERT_EQ(f_open(&f, "/A.TXT", FA_WRITE | FA_OPEN_ALWAYS), FR_OK);
  // The full size right after opening shows that open-always did not empty the file. The five
  // bytes at 1000 then change the contents and the time, but not the length.
  EXPECT_EQ(f.fsize, 3000u);
  ASSERT_EQ(f_lseek(&f, 1000), FR_OK);
  ASSERT_EQ(f_write(&f, "HELLO", 5, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  std::vector<uint8_t> a = pattern(1, 3000);
  std::memcpy(a.data() + 1000, "HELLO", 5);
  model["/A.TXT"] = {false, a, at(20)};

  // Create-always empties an existing file and frees its clusters.
  clk::set(at(30));
  ASSERT_EQ(write_file("/B.TXT", pattern(3, 50000)), FR_OK);
  DWORD free_before = 0, free_after = 0;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &free_before, &fs), FR_OK);
  ASSERT_EQ(write_file("/B.TXT", pattern(4, 100), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
  ASSERT_EQ(f_getfree("", &free_after, &fs), FR_OK);
  const DWORD bytes_per_cluster = fs->csize * 512u;
  // Old clusters rounded up, less the one that the new 100 bytes need. With 512-byte clusters that
  // is 98 - 1 = 97, with 2048-byte clusters 25 - 1 = 24.
  EXPECT_EQ(free_after - free_before, (50000 + bytes_per_cluster - 1) / bytes_per_cluster - 1);
  model["/B.TXT"] = {false, pattern(4, 100), at(30)};

  // A file created and closed without data is an empty archive file.
  clk::set(at(40));
  ASSERT_EQ(f_open(&f, "/EMPTY", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_stat("/EMPTY", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib, AM_ARC);
  EXPECT_EQ(fi.fsize, 0u);
  model["/EMPTY"] = {false, {}, at(40)};
  verify(model);
}

TEST_P(Writing, AppendingWithSyncLeavesAConsistentCardAfterEverySync) {
  // The data log's pattern: reopen, seek to the end, write a block, sync, keep the file open.
  clk::set(at(100));
  FIL f;
  ASSERT_EQ(f_open(&f, "/LOG.SDL", FA_WRITE | FA_CREATE_NEW), FR_OK);
  std::vector<uint8_t> all;
  for (int blk = 0; blk < 12; ++blk) {
    clk::set(at(101 + blk));
    // 504 is just short of a sector, so blocks drift across sector boundaries: the second one
    // covers bytes 504 to 1007 and touches two sectors.
    const std::vector<uint8_t> data = pattern(500 + blk, 504);
    ASSERT_EQ(f_lseek(&f, f.fsize), FR_OK);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, data.data(), 504, &bw), FR_OK);
    ASSERT_EQ(f_sync(&f), FR_OK);
    all.insert(all.end(), data.begin(), data.end());
    // Checks after blocks 3, 7 and 11 while the file is still open, so the tools see only what
    // f_sync has put on the card. After block 3 that must be 2016 bytes.
    if (blk % 4 == 3) {
      const Cmd r = vol_.fsck_now();
      EXPECT_EQ(r.status, 0) << "after block " << blk << "\n" << r.out;
      bool ok = false;
      EXPECT_EQ(mread(vol_.img(), "/LOG.SDL", &ok, vol_.offset()), all);
    }
  }
  // Reopened for appending after a restart.
  ASSERT_EQ(f_mount(&vol_.fs(), "", 1), FR_OK);
  // The old object was never closed. Nothing is lost by that, because the last f_sync already
  // stored the data and the size.
  EXPECT_EQ(f_write(&f, "x", 1, nullptr), FR_INVALID_OBJECT) << "re-mounting invalidates open files";
  ASSERT_EQ(f_open(&f, "/LOG.SDL", FA_WRITE), FR_OK);
  ASSERT_EQ(f_lseek(&f, f.fsize), FR_OK);
  UINT bw = 0;
  clk::set(at(200));
  ASSERT_EQ(f_write(&f, "TAIL", 4, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  all.insert(all.end(), {'T', 'A', 'I', 'L'});
  verify({{"/LOG.SDL", {false, all, at(200)}}});
}

TEST_P(Writing, DirectoriesAreMadeAndRemovedOnlyWhenEmpty) {
  Model model;
  clk::set(at(300));
  // Parents come before children, as f_mkdir makes one level at a time.
  const char* dirs[] = {"/LOGDATA", "/LOGDATA/2025_12", "/LOGDATA/2025_12/01", "/LOGDATA/2025_12/01/13"};
  for (const char* d : dirs) {
    ASSERT_EQ(f_mkdir(d), FR_OK) << d;
    model[d] = {true, {}, 0};
  }
  ASSERT_EQ(f_chdir("/LOGDATA/2025_12/01/13"), FR_OK);
  for (int m = 0; m < 3; ++m) {
    char n[16];
    std::snprintf(n, sizeof n, "%02d.SDL", m);
    ASSERT_EQ(write_file(n, pattern(m, 14 * 36)), FR_OK);  // relative to the current directory
  }
  EXPECT_EQ(f_unlink("/LOGDATA/2025_12/01/13"), FR_DENIED) << "the current directory";
  // Moves to /LOGDATA/2025_12/01, so that "13" below is a relative path and no longer the current
  // directory.
  ASSERT_EQ(f_chdir(".."), FR_OK);
  EXPECT_EQ(f_unlink("13"), FR_DENIED) << "not empty";
  EXPECT_EQ(f_unlink("/LOGDATA/2025_12"), FR_DENIED) << "not empty";
  EXPECT_EQ(f_unlink("13/77.SDL"), FR_NO_FILE);
  EXPECT_EQ(f_unlink("."), FR_INVALID_NAME);
  EXPECT_EQ(f_unlink(".."), FR_INVALID_NAME);
  for (int m = 0; m < 3; ++m) {
    char n[24];
    std::snprintf(n, sizeof n, "13/%02d.SDL", m);
    ASSERT_EQ(f_unlink(n), FR_OK) << n;
  }
  ASSERT_EQ(f_unlink("13"), FR_OK);
  model.erase("/LOGDATA/2025_12/01/13");
  // A directory that grows past one cluster, then loses every entry again.
  ASSERT_EQ(f_mkdir("/BIG"), FR_OK);
  // With "." and ".." this makes 152 entries of 32 bytes, 4864 bytes in all: ten clusters of 512
  // bytes or three of 2048. The files are empty, so only the directory itself takes up space.
  for (int k = 0; k < 150; ++k) {
    const std::string p = "/BIG/E" + std::to_string(k);
    ASSERT_EQ(write_file(p.c_str(), {}), FR_OK) << p;
  }
  // Removing every second entry leaves 75 live ones with gaps between them, which the layer and
  // the tools have to step over.
  for (int k = 0; k < 150; k += 2) ASSERT_EQ(f_unlink(("/BIG/E" + std::to_string(k)).c_str()), FR_OK);
  for (int k = 1; k < 150; k += 2) model["/BIG/E" + std::to_string(k)] = {false, {}, at(300)};
  model["/BIG"] = {true, {}, 0};
  verify(model);
  for (int k = 1; k < 150; k += 2) ASSERT_EQ(f_unlink(("/BIG/E" + std::to_string(k)).c_str()), FR_OK);
  // Succeeds only if deleted entries count as free in each cluster of the directory, not just the
  // first.
  ASSERT_EQ(f_unlink("/BIG"), FR_OK);
  for (int k = 1; k < 150; k += 2) model.erase("/BIG/E" + std::to_string(k));
  model.erase("/BIG");
  verify(model);
}

TEST_P(Writing, DeletingAFileWithALongNameRemovesItsLongNameEntries) {
  const std::string host = vol_.scratch().path("A long name for a file.txt");
  write_host_file(host, pattern(7, 3333));
  // mcopy changes the image behind the layer's back, so the layer lets go of it first and reads it
  // afresh when mounted again.
  vol_.unmount();
  ASSERT_EQ(run("mcopy " + mimg(vol_.img(), vol_.offset()) + " " + quote(host) + " ::/").status, 0);
  ASSERT_TRUE(vol_.mount());
  FRESULT res;
  const std::vector<FILINFO> root = list_dir("/", &res);
  // The 26-character name takes two long-name entries of 13 characters each in front of the short
  // one. The listing must show the file once, under its short alias.
  ASSERT_EQ(root.size(), 1u);
  EXPECT_STREQ(root[0].fname, "ALONGN~1.TXT");
  ASSERT_EQ(f_unlink("/ALONGN~1.TXT"), FR_OK);
  verify({});  // fsck.fat would report orphaned long-name parts
}

TEST_P(Writing, TruncateAndSeekBeyondTheEnd) {
  clk::set(at(400));
  FIL f;
  ASSERT_EQ(f_open(&f, "/T.BIN", FA_READ | FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::vector<uint8_t> data = pattern(11, 10000);
  UINT bw = 0;
  ASSERT_EQ(f_write(&f, data.data(), 10000, &bw), FR_OK);
  // f_truncate cuts at the current position, so the seek chooses the new length. 3001 lies inside
  // a sector.
  ASSERT_EQ(f_lseek(&f, 3001), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  EXPECT_EQ(f.fsize, 3001u);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Grown by seeking past the end: the gap is allocated, the tail is the written bytes.
  ASSERT_EQ(f_open(&f, "/G.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_lseek(&f, 6000), FR_OK);
  // Seeking past the end of a file open for writing already changes its size, before anything is
  // written.
  EXPECT_EQ(f.fsize, 6000u);
  ASSERT_EQ(f_write(&f, "END", 3, &bw), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  ASSERT_EQ(f_open(&f, "/Z.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
  ASSERT_EQ(f_write(&f, data.data(), 5000, &bw), FR_OK);
  ASSERT_EQ(f_lseek(&f, 0), FR_OK);
  ASSERT_EQ(f_truncate(&f), FR_OK);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Checked by hand instead of with verify(), because a Model needs every byte and the contents of
  // the gap in /G.BIN are not laid down. Only its length and last three bytes are compared.
  vol_.unmount();
  EXPECT_EQ(vol_.fsck_now().status, 0) << vol_.fsck_now().out;
  bool ok = false;
  EXPECT_EQ(mread(vol_.img(), "/T.BIN", &ok, vol_.offset()), std::vector<uint8_t>(data.begin(), data.begin() + 3001));
  const std::vector<uint8_t> g = mread(vol_.img(), "/G.BIN", &ok, vol_.offset());
  ASSERT_EQ(g.size(), 6003u);
  EXPECT_EQ(std::string(g.end() - 3, g.end()), "END");
  EXPECT_TRUE(mread(vol_.img(), "/Z.BIN", &ok, vol_.offset()).empty());
  ASSERT_TRUE(vol_.mount());
}

TEST_P(Writing, AFullVolumeGivesShortWritesAndAnExactFreeCount) {
  DWORD free0 = 0;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &free0, &fs), FR_OK);
  const DWORD bpc = fs->csize * 512u;
  // The free count matches what mtools reports.
  vol_.unmount();
  const Cmd d = run("mdir -a " + mimg(vol_.img(), vol_.offset()) + " ::/");
  ASSERT_TRUE(vol_.mount());
  std::string digits;
  const size_t at_free = d.out.find("bytes free");
  ASSERT_NE(at_free, std::string::npos) << d.out;
  // Collects the digits of the line that holds "bytes free", so spaces between groups drop out: "1
  // 234 567" becomes 1234567. If no newline comes before it, rfind gives npos and adding 1 wraps
  // to 0, the start of the text.
  for (size_t i = d.out.rfind('\n', at_free) + 1; i < at_free; ++i) {
    if (d.out[i] >= '0' && d.out[i] <= '9') digits += d.out[i];
  }
  EXPECT_EQ(static_cast<uint64_t>(free0) * bpc, std::stoull(digits));

  FIL f;
  ASSERT_EQ(f_open(&f, "/FILL.BIN", FA_WRITE | FA_CREATE_NEW), FR_OK);
  const std::vector<uint8_t> chunk = pattern(5, 64 * 1024);
  uint64_t total = 0;
  for (;;) {
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
    total += bw;
    // A full volume is not an error: f_write returns FR_OK with a short count. If the free space
    // is a multiple of 64 KiB, the last call writes 0 bytes.
    if (bw < chunk.size()) break;
  }
  EXPECT_EQ(total, static_cast<uint64_t>(free0) * bpc);
  ASSERT_EQ(f_close(&f), FR_OK);
  // Starts at 1 so that the check for 0 cannot pass on a value f_getfree never set.
  DWORD nfree = 1;
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  EXPECT_EQ(nfree, 0u);
  // A new directory needs a cluster of its own, and none is left.
  EXPECT_EQ(f_mkdir("/NOROOM"), FR_DENIED);
  vol_.unmount();
  EXPECT_EQ(vol_.fsck_now().status, 0);
  ASSERT_TRUE(vol_.mount());
  ASSERT_EQ(f_unlink("/FILL.BIN"), FR_OK);
  ASSERT_EQ(f_getfree("", &nfree, &fs), FR_OK);
  EXPECT_EQ(nfree, free0);
  verify({});
}

TEST_P(Writing, TheFixedRootDirectoryFillsUpTheFat32RootGrows) {
  int made = 0;
  FRESULT res = FR_OK;
  for (; made < 600; ++made) {
    // Empty files own no clusters, so only the root directory can run out of room.
    res = write_file(("/R" + std::to_string(made)).c_str(), {});
    if (res != FR_OK) break;
  }
  if (vol_.fs().fs_type == FS_FAT32) {
    EXPECT_EQ(made, 600);
  } else {
    EXPECT_EQ(res, FR_DENIED);
    // The loop breaks before counting the failed file, so made is the number of files that fitted.
    // This needs n_rootdir to be below 600, or the loop ends without a refusal.
    EXPECT_EQ(made, vol_.fs().n_rootdir);
  }
  vol_.unmount();
  EXPECT_EQ(vol_.fsck_now().status, 0);
  ASSERT_TRUE(vol_.mount());
}

// A bounded random sequence of operations, checked against an in-memory model of the tree.
TEST_P(Writing, RandomOperationsMatchTheModel) {
  // A fixed seed makes a failure repeatable. Volumes with the same sector count share a seed.
  std::mt19937 rng(12345u + static_cast<uint32_t>(GetParam().sectors));
  Model model;
  // The empty string is the root, so that adding "/N5.DAT" gives a proper path. It stays at index
  // 0 and is never removed.
  std::vector<std::string> dirs = {""};
  // n must not be 0; callers check that there is something to pick from.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto files = [&] {
    std::vector<std::string> v;
    for (const auto& [p, n] : model) {
      if (!n.dir) v.push_back(p);
    }
    return v;
  };
  DWORD fsfree = 0;
  FATFS* fs;
  ASSERT_EQ(f_getfree("", &fsfree, &fs), FR_OK);
  const uint64_t capacity = static_cast<uint64_t>(fsfree) * fs->csize * 512u;
  // Writes below must succeed in full, so file sizes are kept small against the volume: at most a
  // fortieth of the free space, and never above 60000 bytes.
  const size_t max_file = static_cast<size_t>(std::min<uint64_t>(capacity / 40, 60000));
  for (uint32_t step = 0; step < 240; ++step) {
    const DWORD t = at(2000 + step);
    clk::set(t);
    // An operation that cannot run falls through to a later branch: with no files yet, 3 to 7 make
    // a directory, and with 12 entries in dirs, 8 tries to remove one. With only the root, 9 does
    // nothing.
    const uint32_t op = rng() % 10;
    if (op < 3) {  // new file
      // The step number makes each name unique, so FA_CREATE_NEW cannot meet an existing file.
      const std::string path = dirs[pick(dirs.size())] + "/N" + std::to_string(step) + ".DAT";
      const std::vector<uint8_t> data = pattern(step, pick(max_file));
      ASSERT_EQ(write_file(path.c_str(), data, FA_WRITE | FA_CREATE_NEW), FR_OK) << path;
      model[path] = {false, data, t};
    } else if (op < 5 && !files().empty()) {  // overwrite a range, maybe growing the file
      const std::string path = files()[pick(files().size())];
      Node& n = model[path];
      // Runs from 0 up to and including the size, so a write may append but never leaves a gap
      // with unknown contents.
      const size_t pos = pick(n.data.size() + 1);
      const std::vector<uint8_t> data = pattern(step + 7, pick(max_file / 4 + 1));
      FIL f;
      ASSERT_EQ(f_open(&f, path.c_str(), FA_WRITE), FR_OK);
      ASSERT_EQ(f_lseek(&f, static_cast<DWORD>(pos)), FR_OK);
      UINT bw = 0;
      ASSERT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
      ASSERT_EQ(bw, data.size());
      ASSERT_EQ(f_close(&f), FR_OK);
      // Grows the model only when the piece passes the old end: 30 bytes at 90 in a file of 100
      // make it 120.
      if (n.data.size() < pos + data.size()) n.data.resize(pos + data.size());
      std::copy(data.begin(), data.end(), n.data.begin() + static_cast<long>(pos));
      n.time = t;
    } else if (op < 6 && !files().empty()) {  // truncate
      const std::string path = files()[pick(files().size())];
      Node& n = model[path];
      const size_t pos = pick(n.data.size() + 1);
      FIL f;
      ASSERT_EQ(f_open(&f, path.c_str(), FA_WRITE), FR_OK);
      ASSERT_EQ(f_lseek(&f, static_cast<DWORD>(pos)), FR_OK);
      ASSERT_EQ(f_truncate(&f), FR_OK);
      ASSERT_EQ(f_close(&f), FR_OK);
      // Cutting at the very end changes nothing, so the old time must survive. A write, by
      // contrast, is expected to set the time whatever its length.
      if (pos < n.data.size()) {
        n.data.resize(pos);
        n.time = t;
      }
    } else if (op < 8 && !files().empty()) {  // delete a file
      const std::string path = files()[pick(files().size())];
      ASSERT_EQ(f_unlink(path.c_str()), FR_OK) << path;
      model.erase(path);
    } else if (op < 9 && dirs.size() < 12) {  // new directory
      const std::string path = dirs[pick(dirs.size())] + "/D" + std::to_string(step);
      ASSERT_EQ(f_mkdir(path.c_str()), FR_OK) << path;
      model[path] = {true, {}, 0};
      dirs.push_back(path);
    } else if (dirs.size() > 1) {  // remove a directory: refused unless empty
      const size_t i = 1 + pick(dirs.size() - 1);
      const std::string path = dirs[i];
      bool empty = true;
      for (const auto& [p, n] : model) {
        // The added slash keeps names with a common start apart: "/D12/N30.DAT" is not inside
        // "/D1". Subdirectories are in the model too, so they count as contents.
        if (p.size() > path.size() && p.compare(0, path.size() + 1, path + "/") == 0) empty = false;
      }
      ASSERT_EQ(f_unlink(path.c_str()), empty ? FR_OK : FR_DENIED) << path;
      if (empty) {
        model.erase(path);
        dirs.erase(dirs.begin() + static_cast<long>(i));
      }
    }
    // True at steps 79, 159 and 239, so the last step is always covered. Each branch has closed
    // its file by then, as verify() requires.
    if (step % 80 == 79) verify(model);
  }
  // The layer's own view agrees too.
  for (const auto& [path, node] : model) {
    FILINFO fi;
    ASSERT_EQ(f_stat(path.c_str(), &fi), FR_OK) << path;
    EXPECT_EQ((fi.fattrib & AM_DIR) != 0, node.dir);
    if (node.dir) continue;
    FRESULT res;
    EXPECT_TRUE(read_file(path.c_str(), &res) == node.data) << path;
  }
}

// For the layer's own volumes the cluster count decides the FAT type: 4000 sectors stay below the
// FAT12 limit of 4085 clusters, and 280000 sectors in 2048-byte clusters give nearly 70000, above
// the 65525 where FAT32 begins. Keep this in mind when changing a size. With mkfs options given,
// make() ignores the two numbers after them.
const VolumeCase kVolumes[] = {
    {"mkfsfat_fat12", "-F 12 -s 1", 1, 0, 4000},
    {"mkfsfat_fat16", "-F 16 -s 2", 1, 0, 40000},
    {"mkfsfat_fat32", "-F 32 -s 1", 1, 0, 70000},
    {"own_fat12", nullptr, 1, 0, 4000},
    {"own_fat16_partitioned", nullptr, 0, 0, 40000},
    {"own_fat32_2k", nullptr, 1, 2048, 280000},
};
// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(FatVolumes, Writing, ::testing::ValuesIn(kVolumes), volume_case_name);

}  // namespace
