// A card comes from outside: corrupt boot sectors, FAT chains and directories give error
// codes (never a hang or a stray access), disk failures surface as FR_DISK_ERR, re-mounting
// invalidates open objects, the free count is cached, and no sector is read twice where the
// window already holds it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/fatfs/host/host_disk.h"
#include "platform/fatfs/tests/fat_tools.h"

using namespace fattest;
namespace disk = fw::host::fat_disk;

namespace {

// FAT fields are little-endian: bytes 34 12 read as 0x1234.
uint16_t rd16(const std::vector<uint8_t>& v, size_t o) { return static_cast<uint16_t>(v[o] | v[o + 1] << 8); }
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t rd32(const std::vector<uint8_t>& v, size_t o) {
  return static_cast<uint32_t>(v[o] | v[o + 1] << 8 | v[o + 2] << 16) | static_cast<uint32_t>(v[o + 3]) << 24;
}
void wr16(std::vector<uint8_t>& v, size_t o, uint32_t x) {
  v[o] = static_cast<uint8_t>(x);
  v[o + 1] = static_cast<uint8_t>(x >> 8);
}
// Low half first; wr16 drops the bits above 16, so 0x12345678 is stored as 78 56 34 12.
void wr32(std::vector<uint8_t>& v, size_t o, uint32_t x) {
  wr16(v, o, x);
  wr16(v, o + 2, x >> 16);
}

// A FAT16 (or FAT32) image made by mkfs.fat and mtools, held in memory.
class FatCardInMemory : public ::testing::Test {
 protected:
  // Fills the image with the tools, loads it into data_ and works out the layout from the boot
  // sector, so the tests can patch fields and clusters by position. It must run before the other
  // helpers, and it replaces data_, so attach() has to follow it.
  void build(const char* mkfs_opts, uint32_t sectors) {
    const std::string img = scratch_.path("c.img");
    make_blank(img, sectors);
    ASSERT_EQ(run("mkfs.fat " + std::string(mkfs_opts) + " " + quote(img)).status, 0);
    const std::string i = mimg(img);
    ASSERT_EQ(run("mmd " + i + " ::/L1 ::/L1/L2 ::/L1/L2/L3").status, 0);
    const std::string h = scratch_.path("FILE.BIN");
    write_host_file(h, pattern(1, 5000));
    ASSERT_EQ(run("mcopy " + i + " " + quote(h) + " ::/ && mcopy " + i + " " + quote(h) + " ::/L1/L2/L3/").status, 0);
    std::ifstream f(img, std::ios::binary);
    data_.assign(static_cast<size_t>(sectors) * 512u, 0);
    f.read(reinterpret_cast<char*>(data_.data()), static_cast<std::streamsize>(data_.size()));
    rsvd_ = rd16(data_, 14);
    // The 16-bit FAT size is 0 on FAT32, where the 32-bit field at offset 36 holds it instead; the
    // same zero sets fat32_ below.
    fatsz_ = rd16(data_, 22) ? rd16(data_, 22) : rd32(data_, 36);
    spc_ = data_[13];
    fat32_ = rd16(data_, 22) == 0;
    // Relies on the two FAT copies mkfs.fat makes by default.
    root_ = rsvd_ + 2 * fatsz_;
    // Sixteen 32-byte entries fill a sector, so 512 root entries take 32 sectors. On FAT32 the
    // field is 0 and the data area starts right after the FATs.
    data_start_ = root_ + rd16(data_, 17) / 16;
  }
  // Passes a bare pointer and size, so it is called again whenever data_ has been reassigned.
  void attach() { disk::attach_memory(data_.data(), data_.size()); }
  // Detaches while data_ is still alive; the members are destroyed after TearDown.
  void TearDown() override {
    f_mount(nullptr, "", 0);
    disk::detach();
  }
  // FAT entry in both copies (FAT16/FAT32 images).
  void set_fat(uint32_t clst, uint32_t val) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      // Entry 5 of a FAT16 table lies 10 bytes into each copy, and of a FAT32 table 20 bytes. Both
      // copies get the value so that they agree.
      const size_t o = (rsvd_ + copy * fatsz_) * 512u + clst * (fat32_ ? 4u : 2u);
      if (fat32_) wr32(data_, o, val);
      else wr16(data_, o, val);
    }
  }
  // Byte offset of a root-directory entry by its 11-byte name (FAT16 images).
  size_t root_entry(const char* name11) {
    // Scans the fixed root area, which is empty on FAT32. A miss records a failure and returns 0,
    // but the test goes on.
    for (size_t o = root_ * 512u; o < data_start_ * 512u; o += 32) {
      if (std::memcmp(&data_[o], name11, 11) == 0) return o;
    }
    ADD_FAILURE() << "no entry " << name11;
    return 0;
  }
  // Data clusters are numbered from 2, so cluster 2 sits exactly at data_start_.
  size_t cluster_offset(uint32_t c) const { return (data_start_ + (c - 2) * spc_) * 512u; }

  Scratch scratch_;
  std::vector<uint8_t> data_;
  uint32_t rsvd_ = 0, fatsz_ = 0, spc_ = 0, root_ = 0, data_start_ = 0;
  bool fat32_ = false;
  FATFS fs_{};
};

struct BootCorruption {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*apply)(std::vector<uint8_t>&);
  FRESULT expect;
};

TEST_F(FatCardInMemory, ACorruptBootSectorIsNoFileSystem) {
  build("-F 16 -s 2", 40000);
  const std::vector<uint8_t> good = data_;
  // Some rows contradict themselves rather than hold a bad value: two FAT16 sectors describe 512
  // entries, far fewer than the nearly 20000 clusters of this volume, and 513 root entries do not
  // fill whole sectors.
  const BootCorruption rows[] = {
      {"no signature", [](std::vector<uint8_t>& v) { v[510] = 0; }, FR_NO_FILESYSTEM},
      {"1024-byte sectors", [](std::vector<uint8_t>& v) { wr16(v, 11, 1024); }, FR_NO_FILESYSTEM},
      {"3 sectors per cluster", [](std::vector<uint8_t>& v) { v[13] = 3; }, FR_NO_FILESYSTEM},
      {"no reserved sector", [](std::vector<uint8_t>& v) { wr16(v, 14, 0); }, FR_NO_FILESYSTEM},
      {"no FAT", [](std::vector<uint8_t>& v) { v[16] = 0; }, FR_NO_FILESYSTEM},
      {"FAT too small for the clusters", [](std::vector<uint8_t>& v) { wr16(v, 22, 2); }, FR_NO_FILESYSTEM},
      {"volume smaller than its FATs", [](std::vector<uint8_t>& v) { wr16(v, 19, 50); }, FR_NO_FILESYSTEM},
      {"odd root entry count", [](std::vector<uint8_t>& v) { wr16(v, 17, 513); }, FR_NO_FILESYSTEM},
      {"more clusters than FAT16 holds", [](std::vector<uint8_t>& v) { wr16(v, 19, 0); wr32(v, 32, 0xF0000000u); }, FR_NO_FILESYSTEM},
      {"zeroed", [](std::vector<uint8_t>& v) { std::fill(v.begin(), v.begin() + 512, 0); }, FR_NO_FILESYSTEM},
      {"partition entry past the disk", [](std::vector<uint8_t>& v) {
         // Clears everything but the signature, then adds one partition whose start lies far
         // beyond the 40000 sectors. Reading its boot sector fails, hence a disk error and not a
         // missing file system.
         std::fill(v.begin(), v.begin() + 510, 0);
         v[446 + 4] = 0x06;
         wr32(v, 446 + 8, 0x7FFFFFF0u);
       }, FR_DISK_ERR},
  };
  for (const BootCorruption& row : rows) {
    // Starts each row from the intact image so that damage does not add up.
    data_ = good;
    row.apply(data_);
    attach();
    EXPECT_EQ(f_mount(&fs_, "", 1), row.expect) << row.name;
    // The work area stays registered after the failed mount, so this call tries to mount again and
    // must reach the same result.
    FILINFO fi;
    EXPECT_EQ(f_stat("/FILE.BIN", &fi), row.expect) << row.name;
  }
}

TEST_F(FatCardInMemory, ACorruptChainIsAnInternalErrorThatStaysWithTheFile) {
  build("-F 16 -s 1", 40000);
  const size_t e = root_entry("FILE    BIN");
  // Offset 26 of an entry holds the start cluster. With 512-byte clusters 5000 bytes need ten.
  const uint32_t first = rd16(data_, e + 26);  // 5000 bytes: clusters first ... first + 9
  struct Row {
    const char* name;
    uint32_t link;  // value put into the file's third cluster
  } rows[] = {{"free", 0}, {"reserved", 1}, {"past the volume", 0xFFF0}, {"bad cluster", 0xFFF7}, {"early end", 0xFFFF}};
  const std::vector<uint8_t> good = data_;
  for (const Row& r : rows) {
    data_ = good;
    set_fat(first + 2, r.link);
    attach();
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/FILE.BIN", FA_READ), FR_OK);
    std::vector<uint8_t> buf(5000);
    UINT br = 0;
    EXPECT_EQ(f_read(&f, buf.data(), 5000, &br), FR_INT_ERR) << r.name;
    // The three clusters before the bad link are delivered and counted: 1536 bytes.
    EXPECT_EQ(br, 3u * 512u) << r.name;
    EXPECT_EQ(f_read(&f, buf.data(), 1, &br), FR_INT_ERR) << "sticky";
    EXPECT_EQ(f_lseek(&f, 0), FR_INT_ERR);
    // Closing still succeeds, as the file was opened for reading and has nothing to write back.
    EXPECT_EQ(f_close(&f), FR_OK);
    // Deleting stops at the corrupt link instead of wandering off.
    const FRESULT del = f_unlink("/FILE.BIN");
    EXPECT_TRUE(del == FR_OK || del == FR_INT_ERR) << r.name;
  }
}

TEST_F(FatCardInMemory, LoopsInChainsAndDirectoriesEnd) {
  build("-F 16 -s 1", 40000);
  const size_t e = root_entry("FILE    BIN");
  const uint32_t first = rd16(data_, e + 26);
  // Four clusters now repeat for ever, while the file needs ten, so the read goes round more than
  // twice.
  set_fat(first + 3, first);  // the file's chain loops back to its start
  // L1's directory: every slot used, and its chain loops on itself.
  const uint32_t l1 = rd16(data_, root_entry("L1         ") + 26);
  set_fat(l1, l1);
  // Slots 0 and 1 keep the dot entries and the other 14 are filled. With no zero name byte left in
  // the cluster, nothing marks the end of the directory.
  for (uint32_t k = 2; k < 16; ++k) {
    uint8_t* s = &data_[cluster_offset(l1) + k * 32];
    std::memset(s, 0, 32);
    std::memcpy(s, "FILLER  TXT", 11);
    s[11] = AM_ARC;
  }
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "/FILE.BIN", FA_READ), FR_OK);
  std::vector<uint8_t> buf(5000);
  UINT br = 0;
  EXPECT_EQ(f_read(&f, buf.data(), 5000, &br), FR_OK);  // the size bounds the walk
  EXPECT_EQ(br, 5000u);
  FRESULT res;
  const std::vector<FILINFO> l = list_dir("/L1", &res);
  EXPECT_EQ(res, FR_OK);
  // Sixteen slots per cluster make this 4096 rounds of the loop.
  EXPECT_EQ(l.size(), 65536u) << "a directory ends after 65536 slots";
  EXPECT_EQ(f_open(&f, "/L1/NOSUCH.TXT", FA_READ), FR_NO_FILE);
  // A new entry needs a free slot; none turns up before the slot limit and the directory may not
  // grow past it.
  EXPECT_EQ(f_mkdir("/L1/NEW"), FR_DENIED);
  // Deleting must end as well, although the chain leads back to a cluster it has already dealt
  // with.
  EXPECT_EQ(f_unlink("/FILE.BIN"), FR_OK);
}

TEST_F(FatCardInMemory, OutOfRangeStartClustersAreRefused) {
  build("-F 16 -s 1", 40000);
  // One start cluster beyond the volume and one below 2, the first data cluster, cover both ends
  // of the range.
  wr16(data_, root_entry("FILE    BIN") + 26, 0xFFF0);
  wr16(data_, root_entry("L1         ") + 26, 1);
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  FIL f;
  DIR d;
  EXPECT_EQ(f_open(&f, "/FILE.BIN", FA_READ), FR_INT_ERR);
  EXPECT_EQ(f_opendir(&d, "/L1"), FR_INT_ERR);
  // L1 is a step on the way here, so the check must also hold while a path is followed.
  EXPECT_EQ(f_chdir("/L1/L2"), FR_INT_ERR);
  EXPECT_EQ(f_unlink("/FILE.BIN"), FR_INT_ERR);
  // A restored directory position pointing outside the volume is refused as well.
  ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
  // Forges both parts of the position, as if a saved copy had been damaged.
  d.clust = 0xFFFFFF;
  d.sect = 0xFFFFFF;
  FILINFO fi;
  EXPECT_EQ(f_readdir(&d, &fi), FR_INT_ERR);
}

TEST_F(FatCardInMemory, DiskFailuresAreDiskErrorsAndFailedReadsAreReported) {
  build("-F 16 -s 1", 40000);
  attach();
  // Static, so the captureless lambda given to the hook can count in it; it is reset below in case
  // the test is run repeatedly.
  static int reports;
  reports = 0;
  ff_read_error_hook = [] { ++reports; };
  disk::fail_reads_after(0);
  EXPECT_EQ(f_mount(&fs_, "", 1), FR_DISK_ERR);
  EXPECT_EQ(reports, 1);
  disk::fail_reads_after(-1);
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "/FILE.BIN", FA_READ | FA_WRITE), FR_OK);
  disk::fail_reads_after(0);
  std::vector<uint8_t> buf(5000);
  UINT br = 0;
  EXPECT_EQ(f_read(&f, buf.data(), 100, &br), FR_DISK_ERR);
  disk::fail_reads_after(-1);
  EXPECT_EQ(f_read(&f, buf.data(), 100, &br), FR_DISK_ERR) << "the file keeps its error until reopened";
  // Opening again fills in f afresh, which clears the stored error.
  ASSERT_EQ(f_open(&f, "/FILE.BIN", FA_READ | FA_WRITE), FR_OK);
  disk::fail_writes_after(0);
  // 2048 bytes are four whole sectors, so the write has to reach the disk instead of waiting in
  // the file's buffer.
  EXPECT_EQ(f_write(&f, buf.data(), 2048, &br), FR_DISK_ERR);
  EXPECT_EQ(f_mkdir("/NEW"), FR_DISK_ERR);
  disk::fail_writes_after(-1);
  // A card being initialised again: open objects report not ready, then belong to an old mount.
  DIR d;
  ASSERT_EQ(f_opendir(&d, "/L1"), FR_OK);
  disk::set_status_bits(STA_NOINIT);
  FILINFO fi;
  EXPECT_EQ(f_readdir(&d, &fi), FR_NOT_READY);
  EXPECT_EQ(f_stat("/FILE.BIN", &fi), FR_NOT_READY);
  disk::set_status_bits(0);
  EXPECT_EQ(f_stat("/FILE.BIN", &fi), FR_OK);  // mounted afresh
  EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
  // Still 1: the failed f_read and the failed writes are not expected to call the hook, unlike the
  // failed mount.
  EXPECT_EQ(reports, 1);
  // The hook is global and would otherwise stay set for later tests.
  ff_read_error_hook = nullptr;
}

TEST_F(FatCardInMemory, UpdatingTheEntryOfADeletedFileIsRefused) {
  build("-F 16 -s 1", 40000);
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  FIL f;
  ASSERT_EQ(f_open(&f, "/FILE.BIN", FA_WRITE), FR_OK);
  // The file is deleted while f is still open and remembers where its entry was.
  ASSERT_EQ(f_unlink("/FILE.BIN"), FR_OK);
  ASSERT_EQ(write_file("/OTHER.TXT", pattern(9, 100)), FR_OK);  // takes the freed slot
  UINT bw;
  ASSERT_EQ(f_write(&f, "x", 1, &bw), FR_OK);  // buffered only
  // Writing the size and start cluster back to the remembered slot would overwrite the entry of
  // OTHER.TXT, which the read below shows intact.
  EXPECT_EQ(f_sync(&f), FR_INT_ERR) << "the entry is no longer this file's";
  FRESULT res;
  EXPECT_EQ(read_file("/OTHER.TXT", &res), pattern(9, 100));
}

TEST_F(FatCardInMemory, TheFreeCountIsCachedAndFat32TakesItFromFsInfo) {
  build("-F 16 -s 1", 40000);
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  DWORD n1 = 0, n2 = 0;
  FATFS* p;
  ASSERT_EQ(f_getfree("", &n1, &p), FR_OK);
  // The first f_getfree had to count the FAT; from here on the answer must come from memory.
  disk::reset_stats();
  ASSERT_EQ(f_getfree("", &n2, &p), FR_OK);
  EXPECT_EQ(disk::stats().sectors_read, 0u);
  EXPECT_EQ(n1, n2);
  ASSERT_EQ(write_file("/NEW.BIN", pattern(2, 3000)), FR_OK);
  ASSERT_EQ(f_getfree("", &n2, &p), FR_OK);
  // 3000 bytes round up to six 512-byte clusters. The new entry costs none, as a FAT16 root has a
  // fixed size.
  EXPECT_EQ(n1 - n2, 6u);
  EXPECT_EQ(p, &fs_);
  // All sectors but the reserved ones, both FATs and the 32 of the root directory are data.
  EXPECT_EQ(static_cast<uint64_t>(p->n_fatent - 2) * p->csize, 40000u - rsvd_ - 2u * fatsz_ - 32u);
  // Unmounts before build() replaces the memory behind the disk.
  f_mount(nullptr, "", 0);

  build("-F 32 -s 1", 70000);
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  disk::reset_stats();
  ASSERT_EQ(f_getfree("", &n1, &p), FR_OK);
  EXPECT_EQ(disk::stats().sectors_read, 0u) << "FSInfo was read at mount";
  // An impossible FSInfo count is ignored and the FAT is counted instead.
  wr32(data_, 512u * rd16(data_, 48) + 488, 0x7FFFFFFFu);
  // Mounting again drops the cached count and reads the patched FSInfo.
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  ASSERT_EQ(f_getfree("", &n2, &p), FR_OK);
  EXPECT_EQ(n1, n2);
}

TEST_F(FatCardInMemory, OpeningAFileThreeDirectoriesDeepReadsEachDirectorySectorOnce) {
  build("-F 16 -s 1", 40000);
  attach();
  ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  disk::reset_stats();
  FIL f;
  ASSERT_EQ(f_open(&f, "/L1/L2/L3/FILE.BIN", FA_READ), FR_OK);
  // Each entry sits in the first sector of its directory, so no FAT lookup is needed, and opening
  // reads no file data.
  EXPECT_EQ(disk::stats().sectors_read, 4u) << "root, L1, L2, L3";
  disk::reset_stats();
  std::vector<uint8_t> buf(100);
  UINT br = 0;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(f_read(&f, buf.data(), 100, &br), FR_OK);
  EXPECT_EQ(disk::stats().sectors_read, 1u) << "500 bytes from one sector";
  disk::reset_stats();
  ASSERT_EQ(f_chdir("/L1/L2/L3"), FR_OK);
  // L3's entry is found in L2, so L3 itself is not read until a file in it is opened.
  EXPECT_EQ(disk::stats().sectors_read, 3u) << "root, L1, L2";
  disk::reset_stats();
  ASSERT_EQ(f_open(&f, "FILE.BIN", FA_READ), FR_OK);
  EXPECT_EQ(disk::stats().sectors_read, 1u) << "L3";
  disk::reset_stats();
  ASSERT_EQ(f_open(&f, "FILE.BIN", FA_READ), FR_OK);
  EXPECT_EQ(disk::stats().sectors_read, 0u) << "L3's sector is still in the window";
}

}  // namespace
