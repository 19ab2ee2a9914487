// Remote card access: the connection opened by a read of the command word and closed by the
// tool or the idle limit, commands started by the strobe, names from the three name words,
// directory pages checked against mtools' listing, file reads returned for block transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "dio_module/SD_files/tests/support/sd_bench.h"

using namespace sdtest;

namespace {

class SdRemote : public SdServices {
 protected:
  void SetUp() override {
    SdServices::SetUp();
    set_time({.year = 25, .month = 12, .day = 1, .hour = 10, .minute = 50});
    start();
  }
  // The tool: a read of 0x2710 (the callback sets f_busy), then one background pass.
  void open_connection() {
    SD_CommandCallback(0);
    run_ms(1);
    ASSERT_EQ(sd.MasterModeRun, 1);
  }
  // Writes a command with the strobe toggled, as the tool does, and lets one pass run it.
  void command(uint8_t code) {
    const uint16_t safe = (sd.Command_Flag & SD_CMD_F_SAFE) ^ SD_CMD_F_SAFE;
    sd.Command_Flag = static_cast<uint16_t>(code | safe);
    SD_CommandCallback(1);
    run_ms(1);
  }
  static uint32_t word(const char* s, int k) {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      const size_t at = 4 * k + i;
      if (at >= std::strlen(s)) break;
      w |= static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << (8 * i);
    }
    return w;
  }
  void name(const char* s) {
    sd.NameObj1 = word(s, 0);
    sd.NameObj2 = word(s, 1);
    sd.NameObj3 = word(s, 2);
  }
  void make_file(const char* path, const std::vector<uint8_t>& data) {
    FIL fil{};
    ASSERT_EQ(f_open(&fil, path, FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    UINT bw = 0;
    ASSERT_EQ(f_write(&fil, data.data(), static_cast<UINT>(data.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&fil), FR_OK);
  }
  // The bytes returned for block transfer, as the interface's hook hands them out.
  std::vector<uint8_t> returned() {
    const uint16_t* data = nullptr;
    uint16_t n = 0;
    CanBT_SdDataBuffer(&data, &n);
    std::vector<uint8_t> out;
    for (uint16_t i = 0; i < n; ++i) {
      out.push_back(static_cast<uint8_t>(data[i]));
      out.push_back(static_cast<uint8_t>(data[i] >> 8));
    }
    return out;
  }
  struct PageEntry {
    std::string name;
    uint8_t attr;
    uint32_t size;
  };
  std::vector<PageEntry> page() {
    const std::vector<uint8_t> b = returned();
    std::vector<PageEntry> out;
    for (int k = 0; k < b[0]; ++k) {
      const uint8_t* e = b.data() + 1 + 22 * k;
      out.push_back({std::string(reinterpret_cast<const char*>(e)), e[13],
                     static_cast<uint32_t>(e[18] | e[19] << 8 | e[20] << 16 | e[21] << 24)});
    }
    return out;
  }
};

TEST_F(SdRemote, AReadOfTheWordOpensAConnectionAndStopsTheLogsUntilTheToolLeaves) {
  ASSERT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  open_connection();
  EXPECT_EQ(sd.LogStatus, 0);
  EXPECT_EQ(sd.AllLogState, ALL_LOG_STOP);
  EXPECT_STREQ(sd.NameWay, "/");
  sd.Command_Flag = 0;  // command 0, f_busy 0
  run_ms(1);
  EXPECT_EQ(sd.MasterModeRun, 0);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);  // same pass
  run_ms(30);
  settle();
  // The journal was flushed at the start, with its stop line.
  const std::string text = journal_text();
  EXPECT_NE(text.find("\r\n\r\n12/01 10:50:11 Журнал событий остановлен\r\n"), std::string::npos) << text;
}

// Data-log bytes waiting when the tool takes the card are given up (the tool's reads use the
// buffer): they must not come back as zero records when the log reopens.
TEST_F(SdRemote, DataLogBytesGivenUpAtAConnectionLeaveNoZeroRecords) {
  const char* file = "/LOGDATA/2025_12/01/10/50.SDL";
  FILINFO fi{};
  ASSERT_EQ(f_stat(file, &fi), FR_OK);
  const uint32_t before = fi.fsize;
  for (int i = 0; i < 5; ++i) {
    const TSDDataUnit u{.index = 1, .dataL = 2, .dataH = 3, .time = 4, .text = nullptr};
    SDLogFIFO.write(&SDLogFIFO, &u);
  }
  run_ms(1);
  ASSERT_EQ(logdata.LogByte, 70);
  open_connection();
  sd.Command_Flag = 0;
  run_ms(40);
  ASSERT_TRUE(sd.LogStatus & SD_LOG_RUN);
  ASSERT_EQ(f_stat(file, &fi), FR_OK);
  EXPECT_EQ(fi.fsize, before);
}

// Journal bytes that could not be flushed when the tool takes the card (here: the card is
// nearly full, so no flush) stay in the buffer and are written once the journal runs again.
TEST_F(SdRemote, JournalBytesWaitingAtAConnectionAreKeptForTheJournal) {
  sd.DeleteOldError = 1;  // no space supervision in this pass: the free count stays as set
  SDEventLog.put_time_str_enter(&SDEventLog, "pending line");
  SD_Event_Ctrl(&SDEventLog);  // rendered, not yet written
  ASSERT_GT(SDEventLog.EvByte, 0);
  sd.FreeSect = 0;
  SD_CommandCallback(0);
  run_ms(1);
  ASSERT_EQ(sd.MasterModeRun, 1);
  sd.Command_Flag = 0;
  run_ms(40);
  settle();
  const std::string text = journal_text();
  EXPECT_NE(text.find("pending line\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(SdRemote, ACommandWithoutTheStrobeToggledRunsNothing) {
  open_connection();
  sd.Command_Flag = static_cast<uint16_t>(SD_CMD_F_BUSY | ST7_FREE_SIZE_STATUS);
  run_ms(1);
  EXPECT_EQ(sd.Command_Flag & (SD_CMD_F_READY | SD_CMD_F_WORK), 0);
  command(ST7_FREE_SIZE_STATUS);
  EXPECT_EQ(sd.Command_Flag & (SD_CMD_F_READY | SD_CMD_F_WORK), SD_CMD_F_READY);
  EXPECT_GT(sd.TotSect, 0u);
}

TEST_F(SdRemote, DirectoryPagesMatchTheListingOfTheCard) {
  // 30 files under /T: two pages of 23 and 7 entries after "." and "..".
  ASSERT_EQ(f_mkdir("/T"), FR_OK);
  for (int i = 0; i < 30; ++i) {
    char path[16];
    std::snprintf(path, sizeof path, "/T/F%02d.BIN", i);
    make_file(path, std::vector<uint8_t>(static_cast<size_t>(i), 0x55));
  }
  open_connection();
  name("T");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/T");
  EXPECT_EQ(sd.NumEnclDir, 1);
  EXPECT_EQ(sd.NameObj1, 0x2Eu);
  command(ST6_SCAN_DIR);
  ASSERT_EQ(co1_vars.co_blockTransferCommand, CANBT_SD_DATA);
  std::vector<PageEntry> all = page();
  EXPECT_EQ(all.size(), 23u);
  EXPECT_EQ(sd.QReadDirItemRef, 23);
  co1_vars.co_blockTransferCommand = 0;
  command(ST6_SCAN_DIR);
  const std::vector<PageEntry> second = page();
  EXPECT_EQ(second.size(), 9u);
  // The previous page's start again gives the same page.
  sd.QReadDirItemRef = 23;
  co1_vars.co_blockTransferCommand = 0;
  command(ST6_SCAN_DIR);
  const std::vector<PageEntry> again = page();
  ASSERT_EQ(again.size(), second.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].name, second[i].name);
  all.insert(all.end(), second.begin(), second.end());
  settle();
  const auto listing = card.mdir("/T");
  ASSERT_EQ(all.size(), listing.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, listing[i].name);
    EXPECT_EQ(all[i].attr & AM_DIR, listing[i].dir ? AM_DIR : 0);
    if (!listing[i].dir) {
      EXPECT_EQ(all[i].size, listing[i].size);
    }
  }
}

TEST_F(SdRemote, AThousandByteFileIsReadIn512And488Bytes) {
  const std::vector<uint8_t> data = fattest::pattern(7, 1000);
  make_file("/DATA.BIN", data);
  open_connection();
  name("DATA.BIN");
  command(ST2_OPEN_FILE);
  EXPECT_TRUE(sd.Command_Flag & SD_CMD_F_FILE_OPEN);
  command(ST3_READ_DATA);
  EXPECT_EQ(co1_vars.co_blockTransferCommand, CANBT_SD_DATA);
  EXPECT_EQ(sd.NumCurrentByte, 512u);
  EXPECT_EQ(sd.QDataRead, 512);
  EXPECT_FALSE(sd.Command_Flag & SD_CMD_F_END_FILE);
  EXPECT_EQ(returned(), std::vector<uint8_t>(data.begin(), data.begin() + 512));
  co1_vars.co_blockTransferCommand = 0;  // the transfer is over
  command(ST3_READ_DATA);
  EXPECT_EQ(sd.NumCurrentByte, 1000u);
  EXPECT_TRUE(sd.Command_Flag & SD_CMD_F_END_FILE);
  const std::vector<uint8_t> r = returned();
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 488), std::vector<uint8_t>(data.begin() + 512, data.end()));
  // The rest of the buffer as the first read left it.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 488, r.end()), std::vector<uint8_t>(data.begin() + 488, data.begin() + 512));
  command(ST4_CLOSE_FILE);
  EXPECT_FALSE(sd.Command_Flag & SD_CMD_F_FILE_OPEN);
}

TEST_F(SdRemote, ABusyBlockTransferIsReportedAndThePositionAdvancesAllTheSame) {
  make_file("/DATA.BIN", fattest::pattern(3, 2000));
  open_connection();
  name("DATA.BIN");
  command(ST2_OPEN_FILE);
  co1_vars.co_blockTransferCommand = CANBT_INTERFACE_BUSY;
  command(ST3_READ_DATA);
  EXPECT_TRUE(sd.Command_Flag & SD_CMD_F_ERROR);
  EXPECT_EQ(co1_vars.co_blockTransferCommand, CANBT_INTERFACE_BUSY);
  EXPECT_EQ(sd.NumCurrentByte, 512u);
}

TEST_F(SdRemote, AReadStartsAtThePositionTheToolWrote) {
  const std::vector<uint8_t> data = fattest::pattern(11, 1500);
  make_file("/DATA.BIN", data);
  open_connection();
  name("DATA.BIN");
  command(ST2_OPEN_FILE);
  sd.NumCurrentByte = 600;
  command(ST1_LSEEK);
  EXPECT_EQ(sd.fil.fptr, 600u);
  sd.LengthMess = 100;  // 200 bytes
  command(ST3_READ_DATA);
  EXPECT_EQ(sd.NumCurrentByte, 800u);
  EXPECT_EQ(returned(), std::vector<uint8_t>(data.begin() + 600, data.begin() + 800));
}

TEST_F(SdRemote, AFailedReadHandsNothingOver) {
  open_connection();
  SDEvFIFO.clear(&SDEvFIFO);
  command(ST3_READ_DATA);  // no file open
  EXPECT_EQ(co1_vars.co_blockTransferCommand, 0);
  EXPECT_EQ(sd.Command_Flag & (SD_CMD_F_READY | SD_CMD_F_ERROR), SD_CMD_F_READY);
  EXPECT_EQ(sd.NumCurrentByte, 0u);
#if FW_IMAGE_DIO_MODULE_EARLY
  // The earlier revision journals the failure.
  EXPECT_EQ(SDEvFIFO.number_of_msgs, 1);
#else
  EXPECT_EQ(SDEvFIFO.number_of_msgs, 0);
#endif
}

TEST_F(SdRemote, ALengthAbove256WordsIsClampedToTheBuffer) {
  make_file("/DATA.BIN", fattest::pattern(3, 2000));
  open_connection();
  sd.LengthMess = 1000;
  name("DATA.BIN");
  command(ST2_OPEN_FILE);
  command(ST3_READ_DATA);
  EXPECT_EQ(sd.QDataRead, 512);
  EXPECT_EQ(sd.NumCurrentByte, 512u);
  EXPECT_EQ(returned().size(), 512u);
}

TEST_F(SdRemote, NamesAreRefusedWithoutTheirTerminatorAndDeletesWorkWithOne) {
  make_file("/ABCDEFGH.BIN", {1, 2, 3});  // 12 characters: no room for the zero
  ASSERT_EQ(f_mkdir("/EMPTY"), FR_OK);
  open_connection();
  name("ABCDEFGH.BIN");
  command(ST8_DELETE_FILE);
  EXPECT_TRUE(sd.Command_Flag & SD_CMD_F_READY);
  FILINFO fi{};
  EXPECT_EQ(f_stat("/ABCDEFGH.BIN", &fi), FR_OK);
  make_file("/SHORT.TXT", {1});
  name("SHORT.TXT");
  command(ST8_DELETE_FILE);
  EXPECT_EQ(f_stat("/SHORT.TXT", &fi), FR_NO_FILE);
  EXPECT_EQ(sd.NameObj1, 0u);
  name("EMPTY");
  command(ST9_DELETE_DIR);
  EXPECT_EQ(f_stat("/EMPTY", &fi), FR_NO_FILE);
  EXPECT_EQ(sd.NameObj1, 0x2Eu);
  settle();
  EXPECT_EQ(card.fsck().status, 0);
}

TEST_F(SdRemote, ChangingIntoAFileOrAboveTheRootKeepsPathAndDepth) {
  make_file("/DATA.BIN", {1});
  open_connection();
  name("LOGDATA");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/LOGDATA");
  name("2025_12");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/LOGDATA/2025_12");
  EXPECT_EQ(sd.NumEnclDir, 2);
  name("..");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/LOGDATA");
  EXPECT_EQ(sd.NumEnclDir, 1);
  name("..");
  command(ST5_OPEN_DIR);
  name("..");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/");
  EXPECT_EQ(sd.NumEnclDir, 0);
  name("DATA.BIN");
  command(ST5_OPEN_DIR);
  EXPECT_STREQ(sd.NameWay, "/");
  EXPECT_EQ(sd.NumEnclDir, 0);
  EXPECT_NE(sd.NameObj1, 0x2Eu);  // not reset: the change failed
  // The listing of where the tool stands still works.
  command(ST6_SCAN_DIR);
  EXPECT_EQ(co1_vars.co_blockTransferCommand, CANBT_SD_DATA);
}

// t=10:55 connection opened · idle · 11:06 (6 + 60 - 55 = 11 > 10): the word is cleared and
// the connection ends in the next pass.
TEST_F(SdRemote, AConnectionIdleForMoreThanTenMinutesIsClosed) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 10, .minute = 55});
  open_connection();
  set_time({.year = 25, .month = 12, .day = 1, .hour = 11, .minute = 5});
  run_ms(1);
  EXPECT_EQ(sd.MasterModeRun, 1);
  set_time({.year = 25, .month = 12, .day = 1, .hour = 11, .minute = 6});
  run_ms(1);
  EXPECT_EQ(sd.Command_Flag, 0);
  run_ms(1);
  EXPECT_EQ(sd.MasterModeRun, 0);
}

// t=10:50 a connection with one command, closed by the tool · 11:30 a new connection whose
// first write already carries a command: it stays open (the old idle start is not reused).
TEST_F(SdRemote, ANewConnectionStartsItsOwnIdleTime) {
  open_connection();
  command(ST7_FREE_SIZE_STATUS);
  sd.Command_Flag = 0;
  run_ms(1);
  ASSERT_EQ(sd.MasterModeRun, 0);
  set_time({.year = 25, .month = 12, .day = 1, .hour = 11, .minute = 30});
  sd.Command_Flag = static_cast<uint16_t>(ST7_FREE_SIZE_STATUS | SD_CMD_F_SAFE | SD_CMD_F_BUSY);
  run_ms(1);
  ASSERT_EQ(sd.MasterModeRun, 1);
  EXPECT_NE(sd.Command_Flag & SD_CMD_F_READY, 0) << "the command ran";
  run_ms(2);
  EXPECT_EQ(sd.MasterModeRun, 1);
  EXPECT_NE(sd.Command_Flag, 0);
}

TEST_F(SdRemote, FormatGivesAnEmptyCardAndTheLogsStartAgainAfterTheConnection) {
  open_connection();
  command(ST10_FORMAT_CARD);
  EXPECT_TRUE(sd.Command_Flag & SD_CMD_F_READY);
  EXPECT_STREQ(sd.NameWay, "/");
  sd.Command_Flag = 0;
  run_ms(40);
  EXPECT_EQ(sd.LogStatus & (SD_LOG_RUN | SD_EV_RUN), SD_LOG_RUN | SD_EV_RUN);
  settle();
  card.set_offset(63);
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(names(card.mdir("/")), (std::vector<std::string>{"LOGEVENT", "LOGDATA"}));
}

}  // namespace
