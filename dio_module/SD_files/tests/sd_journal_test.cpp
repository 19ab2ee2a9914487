// Queues and event journal: rendering, overflow, masking of a line, and the journal file on a
// card image judged by fsck.fat, mtools and iconv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dio_module/SD_files/tests/support/sd_bench.h"
#include "platform/core/cortex_m.h"
#include "platform/fatfs/host/host_disk.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

using namespace sdtest;

namespace {

std::string rendered() {
  return std::string(reinterpret_cast<const char*>(sd.DataBuf2), SDEventLog.EvByte);
}

// Renders whatever is queued into the journal buffer (no file involved: the buffer is big
// enough for the cases below, so nothing is written out).
void render_queue() {
  sd.LogStatus |= SD_EV_RUN;
  SDEventLog.State = 0;
  SD_Event_Ctrl(&SDEventLog);
}

TEST(SdFifo, FullQueueDropsTheUnitFlagsItAndStaysUsable) {
  reset_services();
  SDEvFIFO.FullTimer = 7;
  TSDDataUnit u{};
  for (uint16_t i = 0; i < SD_EV_FIFO_SIZE; ++i) {
    u.index = i;
    ASSERT_EQ(SDEvFIFO.write(&SDEvFIFO, &u), SD_FIFO_SUCCESSFUL);
  }
  u.index = 999;
  EXPECT_EQ(SDEvFIFO.write(&SDEvFIFO, &u), SD_FIFO_FULL);
  EXPECT_EQ(SDEvFIFO.FullFLG, 1);
  EXPECT_EQ(SDEvFIFO.FullTimer, 0u);
  EXPECT_EQ(SDEvFIFO.max_number_of_msgs, SD_EV_FIFO_SIZE);
  // The queue is not left busy: the reader still gets every unit in order, then EMPTY.
  TSDDataUnit r{};
  for (uint16_t i = 0; i < SD_EV_FIFO_SIZE; ++i) {
    ASSERT_EQ(SDEvFIFO.read(&SDEvFIFO, &r), SD_FIFO_SUCCESSFUL);
    ASSERT_EQ(r.index, i);
  }
  EXPECT_EQ(SDEvFIFO.read(&SDEvFIFO, &r), SD_FIFO_EMPTY);
  // Wrapped around: still in order.
  u.index = 1;
  EXPECT_EQ(SDEvFIFO.write(&SDEvFIFO, &u), SD_FIFO_SUCCESSFUL);
  EXPECT_EQ(SDEvFIFO.read(&SDEvFIFO, &r), SD_FIFO_SUCCESSFUL);
  EXPECT_EQ(r.index, 1);
}

TEST(SdFifo, AWriteMeetingAnotherOneInProgressIsBusy) {
  reset_services();
  int16_t inner = -1;
  fw::host::arm_preempt_action("sd_fifo_write", [&] {
    TSDDataUnit v{};
    v.index = 2;
    inner = SDLogFIFO.write(&SDLogFIFO, &v);
  });
  TSDDataUnit u{};
  u.index = 1;
  EXPECT_EQ(SDLogFIFO.write(&SDLogFIFO, &u), SD_FIFO_SUCCESSFUL);
  EXPECT_EQ(inner, SD_FIFO_BUSY);
  EXPECT_EQ(SDLogFIFO.number_of_msgs, 1);
}

TEST(SdJournal, StampAndNumbersRenderAsText) {
  reset_services();
  struct Row {
    const char* name;
    void (*queue)();
    const char* text;
  };
  const Row rows[] = {
      {"stamp_dec01_041505", [] { set_time({.month = 12, .day = 1, .hour = 4, .minute = 15, .second = 5}); SDEventLog.put_time(&SDEventLog); },
       "12/01 04:15:05 "},
      {"negative_decimal", [] { SDEventLog.put_number(&SDEventLog, -42, DEC_NUMBER); }, "-42"},
      {"zero_hex", [] { SDEventLog.put_number(&SDEventLog, 0, HEX_NUMBER); }, "0x0"},
      {"hex_upper", [] { SDEventLog.put_number(&SDEventLog, 0xBEEF, HEX_NUMBER); }, "0xBEEF"},
      {"most_negative", [] { SDEventLog.put_number(&SDEventLog, INT32_MIN, DEC_NUMBER); }, "-2147483648"},
      {"other_base_dropped", [] { SDEventLog.put_number(&SDEventLog, 5, 8); SDEventLog.put_str(&SDEventLog, "x"); }, "x"},
      {"line_with_stamp", [] { set_time({.month = 3, .day = 9, .hour = 23, .minute = 0, .second = 59}); SDEventLog.put_time_str_enter(&SDEventLog, "abc"); },
       "03/09 23:00:59 abc\r\n"},
      // An unset clock still gives a whole stamp, never bytes left in the buffer.
      {"clock_unset_stamp", [] { set_time({.year = 0, .month = 0, .day = 0, .hour = 0, .minute = 0, .second = 7}); SDEventLog.put_time(&SDEventLog); },
       "00/00 00:00:07 "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::memset(sd.DataBuf2, '#', sizeof sd.DataBuf2);
    SDEventLog.EvByte = 0;
    r.queue();
    render_queue();
    EXPECT_EQ(rendered(), r.text);
  }
}

TEST(SdJournal, ALineThatDoesNotFitIsSplitAtAPartAndContinued) {
  reset_services();
  sd.LogStatus |= SD_EV_RUN;
  SDEventLog.EvByte = 500;  // 12 bytes left: the stamp (15) does not fit
  set_time({.month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5});
  SDEventLog.put_time_str_enter(&SDEventLog, "Z");
  SD_Event_Ctrl(&SDEventLog);
  EXPECT_EQ(SDEventLog.State, 1);
  EXPECT_EQ(SDEventLog.TempIndex, SD_EV_TIME_STR_ENTER);
  EXPECT_EQ(SDEventLog.EvByte, 500);
  // After a write-out (buffer emptied) the same unit is rendered from its start.
  SDEventLog.EvByte = 0;
  SDEventLog.State = 0;
  SD_Event_Ctrl(&SDEventLog);
  EXPECT_EQ(rendered(), "01/02 03:04:05 Z\r\n");
}

TEST(SdJournal, PutsQueueNothingWhileTheQueueIsStopped) {
  reset_services();
  SDEvFIFO.stop = 1;
  SDEventLog.put_str(&SDEventLog, "a");
  SDEventLog.put_enter(&SDEventLog);
  EXPECT_EQ(SDEvFIFO.number_of_msgs, 0);
}

// The card manager's number lines are queued with interrupts masked: an interrupt that queues
// a unit while a line is being queued gets its unit after the whole line.
fw::Vector g_table[16 + 64];
void producer_irq() { SDEventLog.put_str(&SDEventLog, "[isr]"); }

TEST(SdJournal, ALineQueuedMaskedStaysWholeAgainstAnInterruptingProducer) {
  reset_services();
  auto& nv = fw::host::nvic();
  nv.reset();
  for (auto& v : g_table) v = nullptr;
  constexpr int kIrq = 40;
  g_table[16 + kIrq] = producer_irq;
  fw::set_vector_table(g_table);
  nv.set_priority(kIrq, 3);
  nv.enable(kIrq);
  fw::host::arm_preempt("sd_journal_line", kIrq);
  SD_JournalNumberLine("Free = ", 12);
  EXPECT_EQ(fw::host::preempt_passes("sd_journal_line"), 1u);
  render_queue();
  EXPECT_EQ(rendered(), "Free = 12\r\n[isr]");
  nv.reset();
}

// The renderer reads the queue with interrupts masked: a producer interrupting the read gets
// its unit queued after it instead of meeting a busy queue.
TEST(SdJournal, AProducerInterruptingTheRendersReadIsNotLost) {
  reset_services();
  auto& nv = fw::host::nvic();
  nv.reset();
  for (auto& v : g_table) v = nullptr;
  constexpr int kIrq = 41;
  g_table[16 + kIrq] = producer_irq;
  fw::set_vector_table(g_table);
  nv.set_priority(kIrq, 3);
  nv.enable(kIrq);
  SDEventLog.put_str(&SDEventLog, "a");
  fw::host::arm_preempt("sd_fifo_read", kIrq);
  render_queue();
  EXPECT_EQ(rendered(), "a[isr]");
  nv.reset();
}

class SdJournalFile : public SdServices {};

TEST_F(SdJournalFile, FirstStartWritesAStarLineFileInCp1251) {
  set_time({.year = 25, .month = 12, .day = 1, .hour = 13, .minute = 35, .second = 11});
  sd.Init(&sd);
  ASSERT_EQ(sd.status, SD_WORK);
  EXPECT_EQ(sd.Version, 2);
  run_ms(30);  // opens the logs, renders, and writes out after 21 empty reads
  EXPECT_TRUE(sd.LogStatus & SD_EV_RUN);
  settle();
  const fattest::Cmd fsck = card.fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  EXPECT_EQ(names(card.mdir("/")), (std::vector<std::string>{"LOGEVENT", "LOGDATA"}));
  EXPECT_EQ(journal_path(card), "/LOGEVENT/2025_12/01/133511.TXT");
  const std::string started = "12/01 13:35:11 Журнал событий (пере)запущен. Версия драйвера SD - 1.2\r\n";
#if FW_IMAGE_DIO_MODULE
  // The card's line was queued before the file existed; the queue kept it.
  EXPECT_EQ(journal_text(), "*12/01 13:35:11 SD-карта готова к работе\r\n" + started);
#else
  // The earlier revision clears the queue when it starts a new journal file.
  EXPECT_EQ(journal_text(), "*" + started);
#endif
}

TEST_F(SdJournalFile, ARestartInTheSameSecondContinuesTheFileInsteadOfDeletingIt) {
  start();
  SDEventLog.put_time_str_enter(&SDEventLog, "first run");
  run_ms(30);
  f_mount(nullptr, "", 0);
  // Power cycle: everything but the card starts from its defaults, at the same time.
  reset_services();
  start();
  settle();
  const std::string text = journal_text();
  EXPECT_NE(text.find("first run"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("*", 0), 0u);
  EXPECT_EQ(text.find('*', 1), std::string::npos);
}

TEST_F(SdJournalFile, QueueOverflowLosesOnlyTheUnitsBeyondItsSize) {
  start();
  run_ms(30);
  sd.Enable = 0;  // the journal does not run: units stay queued
  run_ms(1);
  for (int i = 0; i < SD_EV_FIFO_SIZE + 5; ++i) SDEventLog.put_str(&SDEventLog, "x");
  EXPECT_EQ(SDEvFIFO.number_of_msgs, SD_EV_FIFO_SIZE);
  EXPECT_EQ(SDEvFIFO.FullFLG, 1);
  sd.Enable = 1;
  run_ms(6000);  // re-initialised with a full start after 1-4 s, then the queue is written
  settle();
  bool ok = false;
  const auto bytes = card.mread(journal_path(card), &ok);
  ASSERT_TRUE(ok);
#if FW_IMAGE_DIO_MODULE
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'x'), SD_EV_FIFO_SIZE);
#else
  // The earlier revision drops what was queued when the full start begins a new file.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'x'), 0);
#endif
}

// A part-filled buffer goes out after more than 20 empty reads of the queue in a row:
// calls 1-20 with nothing queued leave it, call 21 writes it.
TEST_F(SdJournalFile, APartFilledBufferIsWrittenAfterTwentyOneEmptyReads) {
  start();
  run_ms(30);
  FILINFO fi{};
  const std::string file = std::string(SDEventLog.NameWayEvent) + "/" + FileEvName;
  ASSERT_EQ(f_stat(file.c_str(), &fi), FR_OK);
  const uint32_t size0 = fi.fsize;
  SDEventLog.put_str(&SDEventLog, "abc");
  SDEvFIFO.count_empty = 0;
  SD_Event_Ctrl(&SDEventLog);  // renders "abc", then the first empty read
  for (int call = 2; call <= 20; ++call) SD_Event_Ctrl(&SDEventLog);
  ASSERT_EQ(f_stat(file.c_str(), &fi), FR_OK);
  EXPECT_EQ(fi.fsize, size0);
  SD_Event_Ctrl(&SDEventLog);  // the 21st empty read: written in this call
  ASSERT_EQ(f_stat(file.c_str(), &fi), FR_OK);
  EXPECT_EQ(fi.fsize, size0 + 3);
  EXPECT_EQ(SDEventLog.State, 0);
}

TEST_F(SdJournalFile, AFailedWriteKeepsTheBufferJournalsItAndSucceedsLater) {
  start();
  SDEventLog.put_time_str_enter(&SDEventLog, "kept");
  fw::host::fat_disk::fail_writes_after(0);
  run_ms(30);
  EXPECT_EQ(SDEventLog.State, 1);
  EXPECT_GT(SDEventLog.EvByte, 0);
  // The block driver leaves SD_FAIL after a failed write; the card comes back 3 s later with
  // a re-initialisation that reopens the same file, and the kept buffer goes out.
  sd.status = SD_FAIL;
  fw::host::fat_disk::fail_writes_after(-1);
  run_ms(4100);
  EXPECT_EQ(sd.status, SD_WORK);
  run_ms(30);
  EXPECT_EQ(SDEventLog.EvByte, 0);
  settle();
  const std::string text = journal_text();
  EXPECT_NE(text.find("kept\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Ошибка f_write в ивентах\r\n"), std::string::npos) << text;
  EXPECT_EQ(card.fsck().status, 0);
}

TEST_F(SdJournalFile, AFailedSectorReadOfTheFatLayerIsJournalled) {
  start();
  SDEvFIFO.clear(&SDEvFIFO);
  fw::host::fat_disk::fail_reads_after(0);
  FILINFO fi{};
  f_mount(&sd.FATFS_Obj, "", 0);  // forget the cached window
  EXPECT_NE(f_stat("/LOGDATA/NONE", &fi), FR_OK);
  fw::host::fat_disk::fail_reads_after(-1);
  render_queue();
  EXPECT_NE(rendered().find("move_window"), std::string::npos);
}

}  // namespace
