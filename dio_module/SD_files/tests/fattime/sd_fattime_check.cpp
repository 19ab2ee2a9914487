// The FAT layer's time stamps from the module's calendar (the image's get_fattime), as
// mtools reads them off the card.
#include <gtest/gtest.h>

#include "dio_module/SD_files/tests/support/sd_bench.h"

using namespace sdtest;

namespace {

class SdFatTime : public SdServices {};

TEST_F(SdFatTime, FilesAndDirectoriesCarryTheModuleCalendarTime) {
  set_time({.year = 26, .month = 3, .day = 7, .hour = 9, .minute = 41, .second = 30});
  start();
  settle();
  const auto entries = card.mdir("/LOGEVENT/2026_03/07");
  ASSERT_EQ(names(entries), (std::vector<std::string>{"094130.TXT"}));
  for (const auto& e : entries) EXPECT_EQ(e.stamp, "2026-03-07 09:41") << e.name;
  for (const auto& e : card.mdir("/LOGDATA/2026_03/07/09")) EXPECT_EQ(e.stamp, "2026-03-07 09:41") << e.name;
}

}  // namespace
