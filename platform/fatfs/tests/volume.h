#pragma once
// A card image for the writing tests: made by mkfs.fat or by the layer's own f_mkfs, mounted
// through the host disk, and handed to fsck.fat and mtools when the test wants a verdict.
#include <gtest/gtest.h>

#include "platform/fatfs/host/host_clock.h"
#include "platform/fatfs/host/host_disk.h"
#include "platform/fatfs/tests/fat_tools.h"

namespace fattest {

struct VolumeCase {
  const char* name;
  const char* mkfs;   // mkfs.fat options, or nullptr: the layer's f_mkfs
  BYTE sfd;           // f_mkfs: 1 = no partition table, 0 = partitioned
  UINT au;            // f_mkfs: cluster size (0 = automatic)
  uint32_t sectors;   // image size
};

inline void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
inline std::string volume_case_name(const ::testing::TestParamInfo<VolumeCase>& p) { return p.param.name; }

class Volume {
 public:
  // Returns false (with a test failure) if the image cannot be made or mounted.
  bool make(const VolumeCase& c) {
    img_ = scratch_.path("card.img");
    make_blank(img_, c.sectors);
    offset_ = 0;
    if (c.mkfs) {
      const std::string cmd = "mkfs.fat " + std::string(c.mkfs) + " " + quote(img_);
      const Cmd r = run(cmd);
      EXPECT_EQ(r.status, 0) << cmd << "\n" << r.out;
      if (r.status != 0) return false;
    } else {
      if (!fw::host::fat_disk::open_file(img_.c_str())) return false;
      EXPECT_EQ(f_mount(&fs_, "", 0), FR_OK);
      const FRESULT res = f_mkfs("", c.sfd, c.au);
      EXPECT_EQ(res, FR_OK);
      if (res != FR_OK) return false;
      if (c.sfd == 0) offset_ = 63;
    }
    return mount();
  }
  bool mount() {
    if (!fw::host::fat_disk::open_file(img_.c_str())) return false;
    const FRESULT res = f_mount(&fs_, "", 1);
    EXPECT_EQ(res, FR_OK);
    return res == FR_OK;
  }
  void unmount() {
    f_mount(nullptr, "", 0);
    fw::host::fat_disk::detach();
  }
  // fsck.fat -n on the image as it is on disk now (the layer stays mounted).
  Cmd fsck_now() const { return fattest::fsck(img_, offset_); }

  const std::string& img() const { return img_; }
  uint32_t offset() const { return offset_; }
  FATFS& fs() { return fs_; }
  Scratch& scratch() { return scratch_; }

 private:
  Scratch scratch_;
  std::string img_;
  uint32_t offset_ = 0;
  FATFS fs_{};
};

}  // namespace fattest
