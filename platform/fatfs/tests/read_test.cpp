// Reading volumes made and filled by the outside tools: every directory lists, entry by entry
// in on-disk order, as mdir shows it, and every file reads as mcopy gives it back.
#include <gtest/gtest.h>

#include <functional>

#include "platform/fatfs/host/host_disk.h"
#include "platform/fatfs/tests/fat_tools.h"

using namespace fattest;
namespace disk = fw::host::fat_disk;

namespace {

struct ImageCase {
  const char* name;
  // Sets the FAT width and the sectors per cluster; the tests rely on neither being chosen by the
  // tool.
  const char* mkfs;     // mkfs.fat options
  uint32_t sectors;     // volume size
  uint32_t offset;      // partition start (0: volume at sector 0)
  BYTE fs_type;         // expected sub-type
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Every test gets its own image, made and filled by the tools before the layer attaches to it, so
// changes in one test cannot reach another.
class ToolMadeImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    const ImageCase& c = GetParam();
    img_ = scratch_.path("card.img");
    // The sectors before the partition come on top of the volume size.
    const uint64_t total = static_cast<uint64_t>(c.sectors) + c.offset;
    make_blank(img_, total);
    std::string cmd = "mkfs.fat -n TESTLABEL " + std::string(c.mkfs) + " ";
    if (c.offset) cmd += "--offset=" + std::to_string(c.offset) + " ";
    // mkfs.fat takes the size in blocks of 1024 bytes, so 70000 sectors are passed as 35000.
    cmd += quote(img_) + " " + std::to_string(c.sectors / 2);
    ASSERT_EQ(run(cmd).status, 0) << cmd;
    // mkfs.fat wrote at the offset and left sector 0 blank; without this entry the layer would
    // have no way to find the volume.
    if (c.offset) write_mbr(img_, c.offset, c.sectors, c.fs_type == FS_FAT32 ? 0x0C : 0x06);
    fill();
    ASSERT_TRUE(disk::open_file(img_.c_str()));
    // Option 1 mounts at once, so an unreadable volume fails here, and fs_type is already set when
    // the tests look at it.
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
  }
  void TearDown() override {
    f_mount(nullptr, "", 0);
    disk::detach();
  }

  // A failed assertion returns from this helper alone. The caller goes on with its next command,
  // but the test is marked as failed with the command and its output.
  void m(const std::string& args) {
    const Cmd r = run(args);
    ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
  }
  // A destination ending in "/" keeps the host name, while a full path names the file itself.
  // Quoting is needed for the names with spaces.
  void put(const std::string& host_name, const std::vector<uint8_t>& data, const std::string& dest) {
    const std::string h = scratch_.path(host_name);
    write_host_file(h, data);
    m("mcopy " + mimg(img_, GetParam().offset) + " " + quote(h) + " " + quote("::" + dest));
  }

  // Deep tree, a big multi-cluster directory, long names, lower-case names, attribute-0,
  // hidden and empty files, and files fragmented by deleting every other small file first.
  void fill() {
    const std::string i = mimg(img_, GetParam().offset);
    m("mmd " + i + " ::/A ::/A/B ::/A/B/C ::/A/B/C/D ::/A/B/C/D/E ::/MANY ::/FRAG");
    put("DEEP.TXT", pattern(1, 3000), "/A/B/C/D/E/DEEP.TXT");
    put("a long file name.txt", pattern(2, 5000), "/");
    put("Mixed Case.Data", pattern(3, 700), "/");
    put("short.txt", pattern(4, 10), "/");
    put("ZERO.BIN", pattern(5, 1234), "/");
    // mcopy sets the archive bit; clearing it leaves an attribute byte of 0, which must not be
    // taken for an unused entry.
    m("mattrib " + i + " -a ::/ZERO.BIN");
    put("HID.SYS", pattern(6, 77), "/");
    m("mattrib " + i + " +h +s ::/HID.SYS");
    put("EMPTY.TXT", {}, "/");
    // Sixty files and the two dot entries take 62 * 32 = 1984 bytes, four clusters of 512 bytes.
    // Seed and length both follow k, so F07.DAT is pattern(107, 107), as a later test expects.
    for (int k = 0; k < 60; ++k) {
      char n[16];
      std::snprintf(n, sizeof n, "F%02d.DAT", k);
      put(n, pattern(100 + k, 100 + k), std::string("/MANY/") + n);
    }
    std::string del = "mdel " + i;
    // The even-numbered files are gathered in one mdel that runs after the loop; deleting them
    // earlier would let later files take the gaps. Ten files remain.
    for (int k = 0; k < 20; ++k) {
      char n[16];
      std::snprintf(n, sizeof n, "S%02d.BIN", k);
      put(n, pattern(200 + k, 700), std::string("/FRAG/") + n);
      if (k % 2 == 0) del += " ::/FRAG/" + std::string(n);
    }
    m(del);
    put("BIG.BIN", pattern(300, 40000), "/FRAG/BIG.BIN");
  }

  Scratch scratch_;
  std::string img_;
  FATFS fs_{};
};

TEST_P(ToolMadeImage, ListsAndReadsAsMtoolsShows) {
  const uint32_t off = GetParam().offset;
  EXPECT_EQ(fs_.fs_type, GetParam().fs_type);
  int files = 0, dirs = 0;
  // A std::function, because the lambda has to call itself for subdirectories.
  std::function<void(const std::string&)> walk = [&](const std::string& path) {
    SCOPED_TRACE(path);
    FRESULT res;
    const std::vector<FILINFO> ours = list_dir(path.c_str(), &res);
    ASSERT_EQ(res, FR_OK);
    const std::vector<ToolEntry> theirs = mdir(img_, path, off);
    // Fatal, since the loop below indexes both lists with the same k.
    ASSERT_EQ(ours.size(), theirs.size());
    ++dirs;
    for (size_t k = 0; k < ours.size(); ++k) {
      const FILINFO& o = ours[k];
      const ToolEntry& t = theirs[k];
      EXPECT_EQ(std::string(o.fname), t.name);
      EXPECT_EQ((o.fattrib & AM_DIR) != 0, t.dir) << o.fname;
      EXPECT_EQ(stamp(o.fdate, o.ftime), t.stamp) << o.fname;
      // The dot entries are compared above but not followed, or the walk would go round in
      // circles.
      if (o.fname[0] == '.') continue;
      // The root contributes an empty prefix, giving "/A" rather than "//A".
      const std::string child = (path == "/" ? "" : path) + "/" + o.fname;
      if (o.fattrib & AM_DIR) {
        walk(child);
        continue;
      }
      EXPECT_EQ(o.fsize, t.size) << o.fname;
      bool ok = false;
      const std::vector<uint8_t> want = mread(img_, child, &ok, off);
      ASSERT_TRUE(ok) << child;
      const std::vector<uint8_t> got = read_file(child.c_str(), &res);
      EXPECT_EQ(res, FR_OK) << child;
      EXPECT_EQ(got, want) << child;
      ++files;
    }
  };
  walk("/");
  // The root, A, B, C, D, E, MANY and FRAG. The count proves that the walk really reached them
  // all.
  EXPECT_EQ(dirs, 8);
  // DEEP.TXT, six files in the root, sixty in MANY, and in FRAG ten survivors plus BIG.BIN.
  EXPECT_EQ(files, 1 + 6 + 60 + 11);
}

TEST_P(ToolMadeImage, FollowsRelativePathsFromTheCurrentDirectory) {
  FRESULT res;
  ASSERT_EQ(f_chdir("/A/B"), FR_OK);
  EXPECT_EQ(read_file("C/D/E/DEEP.TXT", &res), pattern(1, 3000));
  EXPECT_EQ(res, FR_OK);
  ASSERT_EQ(f_chdir("C/D/E"), FR_OK);
  EXPECT_EQ(read_file("DEEP.TXT", &res), pattern(1, 3000));
  // Five steps up lead from /A/B/C/D/E through D, C, B and A to the root.
  EXPECT_EQ(read_file("../../../../../ZERO.BIN", &res), pattern(5, 1234));
  EXPECT_EQ(read_file("/MANY/F07.DAT", &res), pattern(107, 107));
  EXPECT_EQ(read_file("deep.txt", &res), pattern(1, 3000)) << "names are matched in upper case";
  ASSERT_EQ(f_chdir(".."), FR_OK);
  FILINFO fi;
  // The current directory is now /A/B/C/D, so E is found by its bare name.
  ASSERT_EQ(f_stat("E", &fi), FR_OK);
  EXPECT_EQ(fi.fattrib & AM_DIR, AM_DIR);
  ASSERT_EQ(f_chdir("/"), FR_OK);
  ASSERT_EQ(f_chdir(".."), FR_OK) << "dots at the root stay at the root";
  EXPECT_EQ(read_file("SHORT.TXT", &res), pattern(4, 10));
}

TEST_P(ToolMadeImage, HidesLongNamesAndTheLabelAndShowsAttributeZeroFiles) {
  FRESULT res;
  const std::vector<FILINFO> root = list_dir("/", &res);
  ASSERT_EQ(res, FR_OK);
  bool zero = false;
  for (const FILINFO& fi : root) {
    EXPECT_STRNE(fi.fname, "TESTLABEL") << "the volume label is hidden";
    // Long-name entries carry the volume bit among their attributes, so this check catches them as
    // well as the label.
    EXPECT_NE(fi.fattrib & AM_VOL, AM_VOL);
    // The flag also stays false if ZERO.BIN is missing from the listing.
    if (std::string(fi.fname) == "ZERO.BIN") zero = fi.fattrib == 0;
  }
  EXPECT_TRUE(zero);
  // Long-named files are reachable by their short alias only.
  bool ok = false;
  // The alias drops the spaces, keeps the first six characters and adds a number: "a long file
  // name.txt" becomes ALONGF~1.TXT. mcopy is given the long name, so both sides reach the same
  // file by different entries.
  EXPECT_EQ(read_file("/ALONGF~1.TXT", &res), mread(img_, "/a long file name.txt", &ok, GetParam().offset));
  EXPECT_EQ(res, FR_OK);
  FILINFO fi;
  EXPECT_EQ(f_stat("/a long file name.txt", &fi), FR_INVALID_NAME);
}

TEST_P(ToolMadeImage, SubdirectoriesStartWithDotEntriesAndEndWithAnEmptyName) {
  DIR d;
  ASSERT_EQ(f_opendir(&d, "/A/B"), FR_OK);
  FILINFO fi;
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, ".");
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "..");
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, "C");
  for (int k = 0; k < 2; ++k) {  // the end stays the end
    // The end is reported as FR_OK with an empty name, so callers must test the name and not wait
    // for an error code.
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(fi.fname[0], 0);
    EXPECT_EQ(fi.fattrib, 0);
  }
  ASSERT_EQ(f_readdir(&d, nullptr), FR_OK) << "rewind";
  ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  EXPECT_STREQ(fi.fname, ".");
}

TEST_P(ToolMadeImage, ACopiedDirectoryObjectResumesWhereItWasSaved) {
  DIR d;
  ASSERT_EQ(f_opendir(&d, "/MANY"), FR_OK);
  FILINFO fi;
  for (int k = 0; k < 25; ++k) ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
  // A plain copy carries the whole position. With 512-byte clusters, 16 entries fit in each: slot
  // 25 lies in the second cluster and the next 20 reads run into the third, so the copy must bring
  // back the cluster as well as the index.
  const DIR saved = d;
  std::vector<std::string> first, again;
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    first.push_back(fi.fname);
  }
  d = saved;
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    again.push_back(fi.fname);
  }
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.front(), "F23.DAT");  // ".", ".." and F00 ... F22 came before
}

TEST_P(ToolMadeImage, SeeksAndReadsInPiecesAcrossClusterBoundaries) {
  FIL f;
  ASSERT_EQ(f_open(&f, "/FRAG/BIG.BIN", FA_READ), FR_OK);
  const std::vector<uint8_t> want = pattern(300, 40000);
  // Odd-sized pieces at scattered positions, forwards and backwards.
  const uint32_t starts[] = {0, 511, 512, 513, 2047, 2048, 4095, 39000, 100, 20001, 39999};
  for (uint32_t s : starts) {
    ASSERT_EQ(f_lseek(&f, s), FR_OK);
    // 1537 is three sectors and one byte, so a read not cut short by the end of the file crosses
    // at least three sector boundaries.
    std::vector<uint8_t> buf(1537);
    UINT br = 0;
    ASSERT_EQ(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &br), FR_OK);
    // Near the end the count is cut: from 39000 there are 1000 bytes left, from 39999 a single
    // one.
    const size_t n = std::min<size_t>(buf.size(), want.size() - s);
    ASSERT_EQ(br, n) << s;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(n), want.begin() + s)) << s;
  }
  ASSERT_EQ(f_lseek(&f, 50000), FR_OK);
  EXPECT_EQ(f.fptr, 40000u) << "a file open for reading cannot be sought past its end";
  EXPECT_EQ(f_close(&f), FR_OK);
}

// Cluster sizes and volume positions vary for each FAT width. The --mbr=y images hold a partition
// table in the volume's own boot sector, so sector 0 must still be taken as the start of the
// volume.
const ImageCase kImages[] = {
    {"fat12_512b", "-F 12 -s 1", 3000, 0, FS_FAT12},
    {"fat12_2k", "-F 12 -s 4", 8192, 0, FS_FAT12},
    {"fat12_mbr", "-F 12 -s 2 --mbr=y", 6000, 0, FS_FAT12},
    {"fat16_512b", "-F 16 -s 1", 16384, 0, FS_FAT16},
    {"fat16_4k", "-F 16 -s 8", 65536, 0, FS_FAT16},
    {"fat16_partition", "-F 16 -s 2", 20000, 2048, FS_FAT16},
    {"fat32_512b", "-F 32 -s 1", 70000, 0, FS_FAT32},
    {"fat32_1k_mbr", "-F 32 -s 2 --mbr=y", 140000, 0, FS_FAT32},
    {"fat32_partition", "-F 32 -s 1", 70000, 63, FS_FAT32},
};

std::string case_name(const ::testing::TestParamInfo<ImageCase>& p) { return p.param.name; }
// Nine images times six tests give 54 runs, each of which builds its image anew.
INSTANTIATE_TEST_SUITE_P(FatImages, ToolMadeImage, ::testing::ValuesIn(kImages), case_name);

}  // namespace
