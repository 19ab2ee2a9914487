// Formatting: volumes around the FAT12/16/32 limits, forced cluster sizes, with and without a
// partition table, and a 2 GB card, each accepted by fsck.fat and usable by mtools.
#include <gtest/gtest.h>

#include <regex>

#include "platform/fatfs/tests/volume.h"

using namespace fattest;
namespace disk = fw::host::fat_disk;

namespace {

// Both fields stay 0 when fsck.fat printed no such line, and 0 matches neither a FAT width nor the
// count of a real volume, so the caller's comparison fails.
struct FsckView {
  int bits;           // FAT entry width fsck.fat read
  uint32_t clusters;  // data clusters fsck.fat counted
};

FsckView fsck_view(const Cmd& r) {
  FsckView v{0, 0};
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("(\\d+) bit entries"))) v.bits = std::stoi(m[1]);
  if (std::regex_search(r.out, m, std::regex("(\\d+) data clusters"))) v.clusters = static_cast<uint32_t>(std::stoul(m[1]));
  return v;
}

// fsck.fat expects the volume at the start of its file, so a partition is first copied out.
// iflag=skip_bytes makes dd count the skip in bytes: sector 63 is byte 32256, which is no multiple
// of the 1M block size. The 64-bit cast keeps the product from wrapping for far offsets.
Cmd fsck_verbose(const std::string& img, uint32_t offset) {
  if (offset == 0) return run("fsck.fat -n -v " + quote(img));
  const std::string part = img + ".part";
  run("dd if=" + quote(img) + " of=" + quote(part) + " bs=1M iflag=skip_bytes skip=" +
      std::to_string(static_cast<uint64_t>(offset) * 512) + " conv=sparse status=none");
  Cmd r = run("fsck.fat -n -v " + quote(part));
  run("rm -f " + quote(part));
  return r;
}

int bits_of(BYTE fs_type) { return fs_type == FS_FAT12 ? 12 : fs_type == FS_FAT16 ? 16 : 32; }

// Format an image with the layer and check it with the tools; returns the mounted sub-type.
void format_and_judge(const std::string& img, uint64_t sectors, BYTE sfd, UINT au, BYTE* type_out) {
  make_blank(img, sectors);
  ASSERT_TRUE(disk::open_file(img.c_str()));
  FATFS fs{};
  // Option 0 registers the work area without touching the disk; the blank image has no file system
  // to mount yet.
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  ASSERT_EQ(f_mkfs("", sfd, au), FR_OK);
  DWORD nfree = 0;
  FATFS* pfs;
  ASSERT_EQ(f_getfree("", &nfree, &pfs), FR_OK);
  // These fields are read after f_getfree, which needs the new volume mounted, and are copied
  // because the unmount below comes before the comparison with fsck.fat.
  const BYTE type = fs.fs_type;
  // n_fatent also counts FAT entries 0 and 1, which stand for no data cluster.
  const DWORD clusters = fs.n_fatent - 2;
  EXPECT_EQ(nfree, type == FS_FAT32 ? clusters - 1 : clusters) << "only the FAT32 root uses a cluster";
  // A unit up to 128 is in sectors and a larger one in bytes: 128 must give csize 128, while 4096
  // must give csize 8, as 8 * 512 = 4096.
  if (au) {
    EXPECT_EQ(static_cast<UINT>(fs.csize) * (au <= 128 ? 1u : 512u), au);
  }
  // Counts that readers disagree on are never produced.
  EXPECT_NE(clusters, 4085u);
  EXPECT_NE(clusters, 65525u);
  ASSERT_EQ(f_mkdir("/LOGDATA"), FR_OK);
  ASSERT_EQ(write_file("/LOGDATA/X.TXT", pattern(1, 5000)), FR_OK);
  f_mount(nullptr, "", 0);
  // The layer lets go of the image before the outside tools open and change it.
  disk::detach();
  // With sfd 0 the layer writes a partition table and the volume begins at sector 63; otherwise it
  // begins at sector 0.
  const uint32_t offset = sfd ? 0 : 63;
  const Cmd r = fsck_verbose(img, offset);
  EXPECT_EQ(r.status, 0) << r.out;
  const FsckView v = fsck_view(r);
  EXPECT_EQ(v.bits, bits_of(type)) << r.out;
  EXPECT_EQ(v.clusters, clusters);
  // mtools reads and extends it.
  bool ok = false;
  EXPECT_EQ(mread(img, "/LOGDATA/X.TXT", &ok, offset), pattern(1, 5000));
  EXPECT_TRUE(ok);
  EXPECT_EQ(run("mmd " + mimg(img, offset) + " ::/LOGEVENT").status, 0);
  // Checked a second time because mmd has just allocated a cluster from the layer's FAT.
  EXPECT_EQ(fsck(img, offset).status, 0);
  *type_out = type;
}

struct MkfsCase {
  const char* name;
  uint64_t sectors;
  // 0 puts the volume in a partition, 1 starts it at sector 0.
  BYTE sfd;
  // 0 leaves the cluster size to the layer; otherwise sectors up to 128, bytes above that.
  UINT au;
  BYTE type;  // expected sub-type
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MkfsCase& c, std::ostream* os) { *os << c.name; }
// GoogleTest accepts letters, digits and underscores here, and the names must differ within the
// suite.
std::string mkfs_case_name(const ::testing::TestParamInfo<MkfsCase>& p) { return p.param.name; }

class Formatting : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(Formatting, GivesAVolumeTheToolsAccept) {
  Scratch s;
  // A fatal assertion returns from format_and_judge alone, before it stores the type; 0 then
  // remains and the check below fails as well.
  BYTE type = 0;
  format_and_judge(s.path("card.img"), GetParam().sectors, GetParam().sfd, GetParam().au, &type);
  EXPECT_EQ(type, GetParam().type);
}

// Around the limits the type follows from the cluster count the layout leaves (at one sector
// per cluster FAT12 ends near 4084 + 57 sectors, FAT16 near 65524 + 545 sectors).
const MkfsCase kFormats[] = {
    {"smallest", 128, 1, 0, FS_FAT12},
    {"floppy", 2880, 1, 0, FS_FAT12},
    {"fat12_top", 4141, 1, 1, FS_FAT12},
    {"fat12_16_gap_low", 4143, 1, 1, FS_FAT12},
    {"fat12_16_gap_high", 4150, 1, 1, FS_FAT12},
    {"fat16_bottom", 4159, 1, 1, FS_FAT16},
    {"fat16_top", 66069, 1, 1, FS_FAT16},
    {"fat16_32_gap", 66100, 1, 1, FS_FAT16},
    {"fat32_bottom", 66620, 1, 1, FS_FAT32},
    {"auto_8mb_partitioned", 16384, 0, 0, FS_FAT16},
    {"auto_64mb", 131072, 1, 0, FS_FAT16},
    {"cluster_32k", 600000, 1, 32768, FS_FAT16},
    {"cluster_64k", 600000, 1, 128, FS_FAT16},
    {"fat32_4k_partitioned", 600000, 0, 4096, FS_FAT32},
    {"sd_2gb", 4194304, 1, 0, FS_FAT32},
    {"sd_2gb_partitioned", 4194304, 0, 0, FS_FAT32},
};
INSTANTIATE_TEST_SUITE_P(FatSizes, Formatting, ::testing::ValuesIn(kFormats), mkfs_case_name);

// A dense sweep over both limits, checked in-process: type and cluster count always agree
// with the thresholds every reader uses.
TEST(FatFormattingSweep, TypeAlwaysMatchesTheClusterCount) {
  Scratch s;
  const std::string img = s.path("sweep.img");
  // One sparse image serves the whole sweep, so it must hold at least the largest size tried,
  // 66700 sectors.
  make_blank(img, 70000);
  ASSERT_TRUE(disk::open_file(img.c_str()));
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  // A failed ASSERT leaves this lambda only: the rest of that range is skipped, but the next sweep
  // still runs.
  auto sweep = [&](DWORD from, DWORD to, UINT au) {
    for (DWORD n = from; n <= to; ++n) {
      // Changes the size the disk reports, not the image, so each pass formats a card of n
      // sectors.
      disk::set_reported_sectors(n);
      ASSERT_EQ(f_mkfs("", 1, au), FR_OK) << n;
      DWORD nfree;
      FATFS* p;
      ASSERT_EQ(f_getfree("", &nfree, &p), FR_OK) << n;
      const DWORD c = fs.n_fatent - 2;
      // 4084 clusters is still FAT12 and 4086 is FAT16; 65524 is still FAT16 and 65526 is FAT32.
      const BYTE want = c < 4085 ? FS_FAT12 : c < 65525 ? FS_FAT16 : FS_FAT32;
      ASSERT_EQ(fs.fs_type, want) << n;
      ASSERT_TRUE(c != 4085 && c != 65525) << n;
      // The volume must end within the reported size, or its last clusters would lie past the
      // card.
      ASSERT_LE(fs.volbase + fs.n_vol, n);
    }
  };
  sweep(4100, 4200, 1);
  sweep(66000, 66700, 1);
  // Two-sector clusters move the FAT12 limit to 2 * 4084 = 8168 data sectors plus boot sector,
  // FATs and root directory, which falls inside this range.
  sweep(8200, 8400, 2);
  disk::set_reported_sectors(0);
  f_mount(nullptr, "", 0);
  disk::detach();
}

TEST(FatFormattingErrors, RefusesWhatItCannotDo) {
  Scratch s;
  const std::string img = s.path("e.img");
  make_blank(img, 20000);
  FATFS fs{};
  // Without a registered work area the call is refused before the disk matters.
  f_mount(nullptr, "", 0);
  EXPECT_EQ(f_mkfs("", 1, 0), FR_NOT_ENABLED);
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  EXPECT_EQ(f_mkfs("", 1, 0), FR_NOT_READY) << "no card";
  ASSERT_TRUE(disk::open_file(img.c_str()));
  EXPECT_EQ(f_mkfs("", 2, 0), FR_INVALID_PARAMETER);
  // 3 is no power of two. 256 is above 128, so it counts as bytes and is less than one sector.
  // 131072 bytes would be 256 sectors per cluster, twice the limit of 128.
  EXPECT_EQ(f_mkfs("", 1, 3), FR_INVALID_PARAMETER);
  EXPECT_EQ(f_mkfs("", 1, 256), FR_INVALID_PARAMETER);
  EXPECT_EQ(f_mkfs("", 1, 131072), FR_INVALID_PARAMETER);
  EXPECT_EQ(f_mkfs("1:", 1, 0), FR_INVALID_DRIVE);
  // Below the 128 sectors of the smallest volume formatted above, so no layout fits.
  disk::set_reported_sectors(100);
  EXPECT_EQ(f_mkfs("", 1, 0), FR_MKFS_ABORTED);
  disk::set_reported_sectors(0);
  disk::set_status_bits(STA_PROTECT);
  EXPECT_EQ(f_mkfs("", 1, 0), FR_WRITE_PROTECTED);
  disk::set_status_bits(0);
  // Lets the format get under way before the disk starts to fail; -1 switches the failure off
  // again.
  disk::fail_writes_after(10);
  EXPECT_EQ(f_mkfs("", 1, 0), FR_DISK_ERR);
  disk::fail_writes_after(-1);
  f_mount(nullptr, "", 0);
  disk::detach();
}

TEST(FatFormattingErrors, FormattingInvalidatesOpenObjectsAndTheCurrentDirectory) {
  Scratch s;
  const std::string img = s.path("i.img");
  make_blank(img, 20000);
  ASSERT_TRUE(disk::open_file(img.c_str()));
  FATFS fs{};
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  ASSERT_EQ(f_mkfs("", 1, 0), FR_OK);
  ASSERT_EQ(f_mkdir("/D"), FR_OK);
  ASSERT_EQ(f_chdir("/D"), FR_OK);
  FIL f;
  // A relative name, so the file is created in /D, and the directory opened next is /D too.
  ASSERT_EQ(f_open(&f, "F.TXT", FA_WRITE | FA_CREATE_NEW), FR_OK);
  DIR d;
  ASSERT_EQ(f_opendir(&d, "."), FR_OK);
  // Formats while f, d and the current directory still refer to clusters of the old volume.
  ASSERT_EQ(f_mkfs("", 1, 0), FR_OK);
  UINT bw;
  EXPECT_EQ(f_write(&f, "abc", 3, &bw), FR_INVALID_OBJECT);
  EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
  FILINFO fi;
  EXPECT_EQ(f_readdir(&d, &fi), FR_INVALID_OBJECT);
  FRESULT res;
  const std::vector<FILINFO> root = list_dir("", &res);  // relative: back at the root
  EXPECT_EQ(res, FR_OK);
  EXPECT_TRUE(root.empty());
  f_mount(nullptr, "", 0);
  disk::detach();
}

}  // namespace
