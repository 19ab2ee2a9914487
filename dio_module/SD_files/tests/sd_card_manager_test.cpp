// Card manager: card absent and retried, Enable switched off and on, a blank card formatted,
// a full card with its oldest data-log hour deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dio_module/SD_files/tests/support/sd_bench.h"
#include "platform/host/preempt.h"

using namespace sdtest;

namespace {

class SdCardManager : public SdServices {};

// t=0 Init, no answer (SD_FAIL) · t=1000 the 1 s tick asks for a re-initialisation ·
// ReInitTimer passes 2999 at t=3999: retry · then every 3000 ms · card in: the next retry
// brings it up (a full start, since the card never worked).
TEST_F(SdCardManager, AnAbsentCardIsRetriedEveryThreeSecondsUntilItAnswers) {
  card_absent = true;
  sd.Init(&sd);
  EXPECT_EQ(sd.status, SD_FAIL);
  run_ms(999);
  EXPECT_EQ(sd.ReInitBit, 0);
  run_ms(1);
  EXPECT_EQ(sd.ReInitBit, 1);
  run_ms(2998);  // t=3998
  EXPECT_EQ(sd.ReInitCounter, 0u);
  run_ms(1);  // t=3999
  EXPECT_EQ(sd.ReInitCounter, 1u);
  EXPECT_EQ(sd.status, SD_FAIL);
  run_ms(2999);  // t=6998
  EXPECT_EQ(sd.ReInitCounter, 1u);
  run_ms(1);  // t=6999
  EXPECT_EQ(sd.ReInitCounter, 2u);
  card_absent = false;
  run_ms(3000);  // t=9999
  EXPECT_EQ(sd.ReInitCounter, 3u);
  EXPECT_EQ(sd.status, SD_WORK);
  EXPECT_EQ(sd.ReInitBit, 0);
  run_ms(30);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  settle();
  EXPECT_EQ(card.fsck().status, 0);
  EXPECT_NE(journal_text().find("Журнал событий (пере)запущен"), std::string::npos);
}

TEST_F(SdCardManager, EnableOffStopsTheLogsAndOnRestartsThemWithANewJournalFile) {
  start();
  ASSERT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  sd.Enable = 0;
  run_ms(1);
  EXPECT_EQ(sd.status, SD_STOP);
  EXPECT_EQ(sd.LogStatus, 0);
  EXPECT_EQ(sd.AllLogState, ALL_LOG_STOP);
  run_ms(5000);
  EXPECT_EQ(sd.status, SD_STOP);
  const Clock before = now();
  sd.Enable = 1;
  run_ms(999);
  EXPECT_EQ(sd.status, SD_STOP);
  run_ms(4000);  // re-initialised 1 to 4 s after the switch
  EXPECT_EQ(sd.status, SD_WORK);
  run_ms(30);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  settle();
  const auto files = names(card.mdir("/LOGEVENT/2025_12/01"));
  ASSERT_EQ(files.size(), 2u);
  (void)before;
}

TEST_F(SdCardManager, ABlankCardIsFormattedAfterTheLogsFailedAndThenLogs) {
  f_mount(nullptr, "", 0);
  card.detach();
  card.make(16384, /*blank=*/true);
  sd.Init(&sd);
  EXPECT_EQ(sd.status, SD_WORK);  // the card answers; its volume does not
  uint32_t formatted_at = 0;
  for (uint32_t t = 0; t < 40000 && formatted_at == 0; ++t) {
    const uint16_t before = sd.RunFormat;
    run_ms(1);
    if (before == 1 && sd.RunFormat == 0) formatted_at = t;
  }
  ASSERT_NE(formatted_at, 0u) << "no format within 40 s";
  EXPECT_GE(sd.ReInitCounter, 5u);
  run_ms(50);
  EXPECT_EQ(sd.status, SD_WORK);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  EXPECT_GT(sd.TotSect, 0u);
  settle();
  card.set_offset(63);  // the format lays out a partitioned card
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(names(card.mdir("/")), (std::vector<std::string>{"LOGEVENT", "LOGDATA"}));
}

// A card filled to just below a fifth of its data sectors free, with two older data-log hours.
class SdFullCard : public SdServices {
 protected:
  void make_old_hours() {
    for (const char* d : {"/LOGDATA/2025_11", "/LOGDATA/2025_11/30", "/LOGDATA/2025_11/30/10",
                          "/LOGDATA/2025_11/30/11"})
      ASSERT_EQ(f_mkdir(d), FR_OK) << d;
    for (const char* f : {"/LOGDATA/2025_11/30/10/00.SDL", "/LOGDATA/2025_11/30/10/01.SDL",
                          "/LOGDATA/2025_11/30/11/00.SDL"}) {
      FIL fil{};
      ASSERT_EQ(f_open(&fil, f, FA_CREATE_NEW | FA_WRITE), FR_OK);
      UINT bw = 0;
      const uint8_t rec[14] = {1};
      ASSERT_EQ(f_write(&fil, rec, sizeof rec, &bw), FR_OK);
      ASSERT_EQ(f_close(&fil), FR_OK);
    }
  }
  // Fills the card until `target` sectors are free.
  void fill_to(uint32_t target) {
    ASSERT_EQ(SD_GET_FREE(), FR_OK);
    ASSERT_GT(sd.FreeSect, target);
    FIL fil{};
    ASSERT_EQ(f_open(&fil, "/FILL.BIN", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    static uint8_t block[512 * 16] = {};
    uint32_t left = sd.FreeSect - target;
    while (left > 0) {
      const uint32_t n = std::min<uint32_t>(left, 16);
      UINT bw = 0;
      ASSERT_EQ(f_write(&fil, block, n * 512, &bw), FR_OK);
      left -= n;
    }
    ASSERT_EQ(f_close(&fil), FR_OK);
    ASSERT_EQ(SD_GET_FREE(), FR_OK);
  }
};

TEST_F(SdFullCard, TheOldestHourIsDeletedAndJournalledWithoutAFormat) {
  start();
  make_old_hours();
  fill_to(sd.TotSect / 5u - 4u);
  const uint16_t dels = sd.DelCount;
  run_ms(1);
  EXPECT_EQ(sd.DelCount, dels + 1);
  EXPECT_EQ(sd.RunFormat, 0);  // the emptied hour was left before it was deleted
  EXPECT_EQ(sd.DeleteOldError, 0);
  EXPECT_EQ(sd.DelFailCount, 0);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);  // reopened
  sd.Enable = 0;  // no further deletions; let the journal be written first
  SDEventLog.State = 1;
  SD_Event_Ctrl(&SDEventLog);
  settle();
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(names(card.mdir("/LOGDATA/2025_11/30")), (std::vector<std::string>{"11"}));
  const std::string text = journal_text();
  EXPECT_NE(text.find("Карта переполнена.\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Количество свободных секторов = "), std::string::npos) << text;
  EXPECT_NE(text.find("Ошибок удаления = 0\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Удаление <старых> файлов произведено\r\n"), std::string::npos) << text;
}

TEST_F(SdFullCard, ADeletionPastItsTimeLimitStopsAndIsCounted) {
  start();
  make_old_hours();
  fill_to(sd.TotSect / 5u - 4u);
  fw::host::arm_preempt_action("sd_delete_step", [] { sd.DelTimer = 45001; });
  run_ms(1);
  EXPECT_EQ(sd.RunFormat, 0);
  // One file went before the limit ended the deletion; what it freed counts as success, and
  // the journal tells that the deletion ran too long.
  FILINFO fi{};
  EXPECT_EQ(f_stat("/LOGDATA/2025_11/30/10", &fi), FR_OK);
  EXPECT_EQ(f_stat("/LOGDATA/2025_11/30/10/00.SDL", &fi), FR_NO_FILE);
  EXPECT_EQ(f_stat("/LOGDATA/2025_11/30/10/01.SDL", &fi), FR_OK);
  EXPECT_EQ(sd.LongDel, 0);
  sd.Enable = 0;
  SDEventLog.State = 1;
  SD_Event_Ctrl(&SDEventLog);
  settle();
  EXPECT_NE(journal_text().find("Удаление длилось больше 45 секунд\r\n"), std::string::npos);
}

// The oldest entry of /LOGDATA cannot be deleted (read-only): the deletion frees nothing, is
// counted, and the logs go on while the card is not full; five such deletions disable it.
TEST_F(SdFullCard, ADeletionThatFreesNothingLetsTheLogsGoOnAndIsDisabledAfterFive) {
  start();
  FIL fil{};
  ASSERT_EQ(f_open(&fil, "/LOGDATA/0000.BIN", FA_CREATE_NEW | FA_WRITE), FR_OK);
  ASSERT_EQ(f_close(&fil), FR_OK);
  fill_to(sd.TotSect / 5u - 4u);
  f_mount(nullptr, "", 0);
  card.detach();
  const fattest::Cmd r = fattest::run("mattrib -i " + fattest::quote(card.img()) + " +r ::/LOGDATA/0000.BIN");
  ASSERT_EQ(r.status, 0) << r.out;
  card.attach();
  sd.status = SD_FAIL;  // card exchanged: re-initialised
  run_ms(4000);
  ASSERT_EQ(sd.status, SD_WORK);
  EXPECT_GE(sd.DelFailCount, 1);
  EXPECT_EQ(sd.RunFormat, 0);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  run_ms(10);
  EXPECT_EQ(sd.DeleteOldError, 1);
  EXPECT_EQ(sd.DeleteOldEnable, 0);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
}

// The oldest entry of /LOGDATA is a file whose 8.3 name fills all twelve characters: it is
// found, named whole and deleted.
TEST_F(SdFullCard, AFullLengthEightThreeNameIsDeletedWhole) {
  start();
  FIL fil{};
  ASSERT_EQ(f_open(&fil, "/LOGDATA/00000000.BIN", FA_CREATE_NEW | FA_WRITE), FR_OK);
  UINT bw = 0;
  static const uint8_t data[4096] = {};
  ASSERT_EQ(f_write(&fil, data, sizeof data, &bw), FR_OK);
  ASSERT_EQ(f_close(&fil), FR_OK);
  fill_to(sd.TotSect / 5u - 4u);
  run_ms(1);
  FILINFO fi{};
  EXPECT_EQ(f_stat("/LOGDATA/00000000.BIN", &fi), FR_NO_FILE);
  EXPECT_EQ(sd.DelFailCount, 0);
  EXPECT_EQ(sd.RunFormat, 0);
}

#if FW_IMAGE_DIO_MODULE
// More than 1000 entries in /LOGEVENT: a short card deletes the oldest month of the journal
// tree, never the month of the open journal file.
TEST_F(SdFullCard, TooManyJournalMonthsRemoveTheOldestOne) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35});
  start(1);
  for (int i = 0; i <= 1000; ++i) {
    char path[24];
    std::snprintf(path, sizeof path, "/LOGEVENT/%04d", 3000 + i);
    ASSERT_EQ(f_mkdir(path), FR_OK) << path;
  }
  fill_to(sd.TotSect / 5u - 4u);
  sd.status = SD_FAIL;  // re-initialised with a full start: the roots are counted anew
  sd.RunAfterStop = 1;
  FILINFO fi{};
  for (int t = 0; t < 4000 && f_stat("/LOGEVENT/3000", &fi) == FR_OK; ++t) run_ms(1);
  ASSERT_EQ(sd.status, SD_WORK);
  EXPECT_EQ(f_stat("/LOGEVENT/3000", &fi), FR_NO_FILE);
  EXPECT_EQ(f_stat("/LOGEVENT/3001", &fi), FR_OK);  // one month per deletion
  EXPECT_EQ(f_stat("/LOGEVENT/2025_12", &fi), FR_OK);  // the oldest, but the open journal's
  EXPECT_EQ(sd.RunFormat, 0);
  EXPECT_EQ(sd.DirNumErrorFlg, 1);
}
#endif

TEST_F(SdFullCard, BelowAFiftiethTheLogsStopWithOneLineUntilSpaceIsBack) {
  start();
  sd.DeleteOldError = 1;  // deletion disabled: only the stop is seen
  fill_to(sd.TotSect / 50u - 4u);
  run_ms(5);
  EXPECT_EQ(sd.MemFull, 1);
  EXPECT_EQ(sd.LogStatus, 0);
  EXPECT_EQ(sd.AllLogState, ALL_LOG_STOP);
  ASSERT_EQ(f_unlink("/FILL.BIN"), FR_OK);
  run_ms(5);
  EXPECT_EQ(sd.MemFull, 0);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  run_ms(30);
  settle();
  const std::string text = journal_text();
  const std::string line = "Память переполнена. Запись логов остановлена";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

// A working card pulled out: the block driver's next failing operation leaves SD_FAIL; it is
// retried every 3 s and, inserted again, resumes with a re-initialisation into the same
// journal file.
TEST_F(SdCardManager, APulledCardResumesIntoTheSameJournalFile) {
  start();
  const std::string file = FileEvName;
  card.detach();
  card_absent = true;
  sd.status = SD_FAIL;  // as the driver leaves it
  run_ms(8000);
  EXPECT_GE(sd.ReInitCounter, 2u);
  EXPECT_EQ(sd.status, SD_FAIL);
  card.attach();
  card_absent = false;
  run_ms(3100);
  EXPECT_EQ(sd.status, SD_WORK);
  EXPECT_EQ(sd.RunAfterStop, 0);
  run_ms(30);
  EXPECT_EQ(std::string(FileEvName), file);
  settle();
  EXPECT_EQ(card.fsck().status, 0);
  EXPECT_EQ(names(card.mdir("/LOGEVENT/2025_12/01")).size(), 1u);
  EXPECT_NE(journal_text().find("Переинициализация SD-карты\r\n"), std::string::npos);
}

#if FW_IMAGE_DIO_MODULE_EARLY
// The earlier revision logs a copy of its TPDO1 every 100 ms while the data log runs.
TEST_F(SdCardManager, TheEarlierRevisionLogsItsTpdo1Every100Ms) {
  sd_board_hooks.tpdo1Words = [](int32_t* lo, int32_t* hi) {
    *lo = 0x11223344;
    *hi = -2;
  };
  start(5);
  const char* file = "/LOGDATA/2025_12/01/13/35.SDL";
  FILINFO fi{};
  ASSERT_EQ(f_stat(file, &fi), FR_OK);
  const uint32_t size0 = fi.fsize;
  run_ms(1020);  // records at 100 ... 1000 ms, the last written after eleven empty reads
  ASSERT_EQ(f_stat(file, &fi), FR_OK);
  ASSERT_EQ(fi.fsize - size0, 10u * 14u);
  settle();
  bool ok = false;
  const std::vector<uint8_t> b = card.mread(file, &ok);
  ASSERT_TRUE(ok);
  uint32_t prev = 0;
  for (uint32_t r = 0; r < 10; ++r) {
    const uint8_t* rec = b.data() + size0 + 14 * r;
    const uint32_t time = rec[0] | rec[1] << 8 | rec[2] << 16 | static_cast<uint32_t>(rec[3]) << 24;
    EXPECT_EQ(rec[4] | rec[5] << 8, 5 + 0x180);  // own node ID + 0x180
    EXPECT_EQ(std::vector<uint8_t>(rec + 6, rec + 14),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF}));
    if (r > 0) {
      EXPECT_EQ(time - prev, 100u);
    }
    prev = time;
  }
}
#endif

TEST(SdCardTime, FatTimeStampFollowsTheModuleCalendar) {
  reset_services();
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35, .second = 11, .ms = 250});
  // 2025 is 45 years after 1980; seconds in units of two.
  EXPECT_EQ(SD_FatTime(), (45u << 25) | (12u << 21) | (1u << 16) | (13u << 11) | (35u << 5) | 5u);
  EXPECT_EQ(sd_get_ms_time(), 13u * 3600000u + 35u * 60000u + 11u * 1000u + 250u);
}

}  // namespace
