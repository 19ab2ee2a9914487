// Data log files: records in minute files of the date tree, the block size of a write, the
// hour change and a restart within the same minute; judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dio_module/SD_files/tests/support/sd_bench.h"

using namespace sdtest;

namespace {

TSDDataUnit record(uint32_t i) {
  return TSDDataUnit{.index = static_cast<uint16_t>(0x181 + i), .dataL = static_cast<int32_t>(-1000 - i),
                     .dataH = static_cast<int32_t>(0x01020304u * i), .time = 50000000u + i, .text = nullptr};
}

// The 14 bytes of a record as the file holds them: time, index, dataL, dataH, little-endian.
std::vector<uint8_t> bytes_of(const TSDDataUnit& u) {
  std::vector<uint8_t> b;
  auto le = [&](uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  le(u.time, 4);
  le(u.index, 2);
  le(static_cast<uint32_t>(u.dataL), 4);
  le(static_cast<uint32_t>(u.dataH), 4);
  return b;
}

uint32_t file_size(const char* path) {
  FILINFO fi{};
  return f_stat(path, &fi) == FR_OK ? fi.fsize : 0xFFFFFFFFu;
}

class SdLogData : public SdServices {};

TEST_F(SdLogData, RecordsGoIntoTheMinuteFileAsBlocksOf504BytesThenTheRest) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35, .second = 11});
  start();
  ASSERT_TRUE(sd.LogStatus & SD_LOG_RUN);
  std::vector<uint8_t> expect;
  for (uint32_t i = 0; i < 40; ++i) {
    const TSDDataUnit u = record(i);
    ASSERT_EQ(SDLogFIFO.write(&SDLogFIFO, &u), SD_FIFO_SUCCESSFUL);
    const auto b = bytes_of(u);
    expect.insert(expect.end(), b.begin(), b.end());
  }
  const char* file = "/LOGDATA/2025_12/01/13/35.SDL";
  // Pass 1: 36 records make one block, the other 4 wait and the first empty read follows.
  run_ms(1);
  EXPECT_EQ(file_size(file), 504u);
  run_ms(9);  // empty reads 2-10: the rest waits
  EXPECT_EQ(file_size(file), 504u);
  run_ms(1);  // the eleventh empty read in a row: written out
  EXPECT_EQ(file_size(file), 560u);
  settle();
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  bool ok = false;
  EXPECT_EQ(card.mread(file, &ok), expect);
  EXPECT_TRUE(ok);
}

// t=13:59:59.999 · 14:00:00.000 the hour changes: "Сменился час" and "сменился час" in the
// journal, directory 14 under the day and 00.SDL in it.
TEST_F(SdLogData, TheHourChangeMakesItsDirectoryAndTheFirstMinuteFile) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 59, .second = 59, .ms = 998});
  sd.Init(&sd);
  run_ms(1);  // 13:59:59.999: logs opened
  ASSERT_TRUE(sd.LogStatus & SD_LOG_RUN);
  run_ms(1);  // 14:00:00.000
  EXPECT_EQ(logdata.PrevHour, 14);
  EXPECT_EQ(logdata.PrevMinute, 0);
  EXPECT_STREQ(logdata.NameWayLog, "/LOGDATA/2025_12/01/14");
  run_ms(30);
  settle();
  EXPECT_EQ(card.fsck().status, 0);
  EXPECT_EQ(names(card.mdir("/LOGDATA/2025_12/01")), (std::vector<std::string>{"13", "14"}));
  EXPECT_EQ(names(card.mdir("/LOGDATA/2025_12/01/14")), (std::vector<std::string>{"00.SDL"}));
  const std::string text = journal_text();
#if FW_IMAGE_DIO_MODULE
  EXPECT_NE(text.find("12/01 14:00:00 Сменился час\r\n12/01 14:00:00 сменился час\r\n"), std::string::npos) << text;
#else
  EXPECT_EQ(text.find("Сменился час"), std::string::npos) << text;
  EXPECT_NE(text.find("12/01 14:00:00 сменился час\r\n"), std::string::npos) << text;
#endif
}

TEST_F(SdLogData, ARestartWithinTheMinuteAppendsToTheExistingFile) {
  start();
  for (uint32_t i = 0; i < 36; ++i) {
    const TSDDataUnit u = record(i);
    SDLogFIFO.write(&SDLogFIFO, &u);
  }
  run_ms(1);
  const char* file = "/LOGDATA/2025_12/01/13/35.SDL";
  ASSERT_EQ(file_size(file), 504u);
  f_mount(nullptr, "", 0);
  reset_services();  // power cycle at the same minute
  start();
  for (uint32_t i = 0; i < 36; ++i) {
    const TSDDataUnit u = record(i);
    SDLogFIFO.write(&SDLogFIFO, &u);
  }
  run_ms(1);
  EXPECT_EQ(file_size(file), 1008u);
  EXPECT_EQ(logdata.FailCounter, 0);
}

TEST_F(SdLogData, AMonthChangeRequestsExactlyOneReinitialisation) {
  set_time({.year = 25, .month = 11, .day = 30, .hour = 23, .minute = 59, .second = 59, .ms = 990});
  start(5);
  const uint32_t before = sd.ReInitCounter;
  // Past midnight into December 1 (the bench's calendar does not know months: set it).
  set_time({.year = 25, .month = 12, .day = 1, .hour = 0, .minute = 0, .second = 0});
  run_ms(3100);  // the pending re-initialisation runs after its 3 s
#if FW_IMAGE_DIO_MODULE
  EXPECT_EQ(sd.ReInitCounter, before + 1);
#else
  EXPECT_EQ(sd.ReInitCounter, before);
#endif
  EXPECT_EQ(sd.status, SD_WORK);
  run_ms(30);
  settle();
  EXPECT_EQ(card.fsck().status, 0);
  EXPECT_EQ(names(card.mdir("/LOGDATA/2025_12/01/00")), (std::vector<std::string>{"00.SDL"}));
}

// Date changes while the log runs, by the calendar running on or by the clock being set: the
// log continues in a minute file of the new date with all three levels under /LOGDATA.
TEST_F(SdLogData, EveryDateChangeLogsIntoTheFullPathOfTheNewDate) {
  struct Case {
    const char* name;
    Clock from, to;  // to.year == 0: the calendar runs on (20 ms) instead of being set
    const char* way;
    const char* file;
  };
  const Case cases[] = {
      {"across_midnight", {.year = 25, .month = 12, .day = 1, .hour = 23, .minute = 59, .second = 59, .ms = 990},
       {.year = 0}, "/LOGDATA/2025_12/02/00", "/LOGDATA/2025_12/02/00/00.SDL"},
      {"month_end", {.year = 25, .month = 11, .day = 30, .hour = 23, .minute = 59, .second = 59},
       {.year = 25, .month = 12, .day = 1, .hour = 0, .minute = 0}, "/LOGDATA/2025_12/01/00",
       "/LOGDATA/2025_12/01/00/00.SDL"},
      {"year_end", {.year = 25, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59},
       {.year = 26, .month = 1, .day = 1, .hour = 0, .minute = 0}, "/LOGDATA/2026_01/01/00",
       "/LOGDATA/2026_01/01/00/00.SDL"},
      {"month_jump_same_day", {.year = 25, .month = 11, .day = 5, .hour = 10, .minute = 20},
       {.year = 25, .month = 12, .day = 5, .hour = 10, .minute = 20}, "/LOGDATA/2025_12/05/10",
       "/LOGDATA/2025_12/05/10/20.SDL"},
      {"year_jump_same_month", {.year = 24, .month = 12, .day = 6, .hour = 10, .minute = 21},
       {.year = 25, .month = 12, .day = 6, .hour = 10, .minute = 21}, "/LOGDATA/2025_12/06/10",
       "/LOGDATA/2025_12/06/10/21.SDL"},
      {"hour_jump_same_minute", {.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35},
       {.year = 25, .month = 12, .day = 1, .hour = 15, .minute = 35}, "/LOGDATA/2025_12/01/15",
       "/LOGDATA/2025_12/01/15/35.SDL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_time(c.from);
    start(5);
    ASSERT_TRUE(sd.LogStatus & SD_LOG_RUN);
    if (c.to.year == 0) {
      run_ms(20);
    } else {
      set_time(c.to);
      run_ms(5);
    }
    EXPECT_STREQ(logdata.NameWayLog, c.way);
    FILINFO fi{};
    EXPECT_EQ(f_stat(c.file, &fi), FR_OK);
    EXPECT_EQ(logdata.TotalMistakeCnt, 0);
    const TSDDataUnit u = record(1);
    ASSERT_EQ(SDLogFIFO.write(&SDLogFIFO, &u), SD_FIFO_SUCCESSFUL);
    run_ms(30);  // written out after ten empty reads (the earlier revision adds its TPDO1 copies)
    const uint32_t size = file_size(c.file);
    EXPECT_TRUE(size != 0xFFFFFFFFu && size >= SD_LOG_RECORD_BYTES) << "the record is in the new date's file";
  }
  settle();
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  for (const char* month : {"/LOGDATA/2024_12", "/LOGDATA/2025_11", "/LOGDATA/2025_12", "/LOGDATA/2026_01"}) {
    for (const auto& e : card.mdir(month)) EXPECT_TRUE(e.dir) << month << "/" << e.name << ": only day directories";
  }
}

TEST_F(SdLogData, AClockSetBackEntersTheExistingDirectoriesInsteadOfFailing) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35});
  start(5);
  set_time({.year = 25, .month = 12, .day = 1, .hour = 14, .minute = 0});
  run_ms(5);
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35});  // back again
  run_ms(5);
  EXPECT_EQ(logdata.TotalMistakeCnt, 0);
  EXPECT_EQ(logdata.PrevHour, 13);
  EXPECT_EQ(logdata.PrevMinute, 35);
  EXPECT_STREQ(logdata.NameWayLog, "/LOGDATA/2025_12/01/13");
}

}  // namespace
