// Event log over an in-memory parameter store: start-up over fresh, zeroed, full, wrapped and
// damaged areas, the 10-entry queue, reads of the k-th newest record, clear, a restart round
// trip, and the queue's masking against an interrupt that writes at the worst moment.
#include <gtest/gtest.h>

#include <vector>

#include "common/logger.h"
#include "common/tests/support/fake_param_memory.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

namespace {

constexpr uint16_t kN = LOGGER_RECORDS;
// Record i occupies the eight bytes from kBase + 8 * i. The tests write and inspect those bytes
// directly, so they check the stored layout independently of the logger's own read.
constexpr uint16_t kBase = LOGGER_START_ADDR;

// The log is global because event_isr takes no arguments and must reach the same object as the
// test body.
TLogger g_log = LOGGER_DEFAULTS;
// init receives the address of this variable, so a test sets the time stamp of later events by
// assigning to it.
uint32_t g_time = 0;

// Lays a record out by hand, low byte first: number in bytes 0-1, time in 2-5, code in 6-7. The
// logger keeps its newest number and index in RAM, so call restart() afterwards to make it search
// the area again.
void put_record(uint16_t index, uint16_t num, uint32_t time, uint16_t code) {
  uint8_t* b = fake_param_memory::bytes() + kBase + 8 * index;
  const uint8_t r[8] = {static_cast<uint8_t>(num),       static_cast<uint8_t>(num >> 8),
                        static_cast<uint8_t>(time),      static_cast<uint8_t>(time >> 8),
                        static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 24),
                        static_cast<uint8_t>(code),      static_cast<uint8_t>(code >> 8)};
  for (int i = 0; i < 8; ++i) b[i] = r[i];
}
// Sets all eight bytes to 0xFF, so the number field of an erased record reads as 65535. A search
// for the highest number would mistake it for the newest record.
void erase_record(uint16_t index) {
  for (int i = 0; i < 8; ++i) fake_param_memory::bytes()[kBase + 8 * index + i] = 0xFF;
}
// Takes the record's position in the area, unlike read(), which counts back from the newest
// record.
uint16_t stored_num(uint16_t index) {
  const uint8_t* b = fake_param_memory::bytes() + kBase + 8 * index;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
bool area_is_zero() {
  for (uint32_t a = kBase; a < kBase + 8u * kN; ++a) {
    if (fake_param_memory::bytes()[a] != 0) return false;
  }
  return true;
}

// The interrupt that writes an event while the background works on the queue.
constexpr int kIrq = 5;
// On a Cortex-M the first 16 vectors belong to the core, so external interrupt n is at 16 + n. The
// table has room for interrupts 0 to 7.
fw::Vector g_table[16 + 8];
void event_isr() { g_log.write(&g_log, 0x0ABC); }

class Logger : public ::testing::Test {
 protected:
  // Memory, interrupt model and armed preemptions are shared by the whole program, so each test
  // starts by resetting them. restart() comes last because init already works on the erased area
  // and leaves it zeroed.
  void SetUp() override {
    fake_param_memory::erase();
    fw::host::nvic().reset();
    fw::host::disarm_preempts();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + kIrq] = event_isr;
    fw::set_vector_table(g_table);
    NVIC_EnableIRQ(kIrq);
    restart();
  }
  // Disarms here as well, so that a preemption that never fired cannot go off in code that runs
  // after this test.
  void TearDown() override { fw::host::disarm_preempts(); }
  // A power cycle: RAM from the defaults, then the start-up call of every image.
  static void restart() {
    // Assigning the defaults discards queued events and the RAM copy of the numbering, while the
    // parameter memory stays as it was. Whatever the log knows afterwards comes from init reading
    // that memory.
    g_log = LOGGER_DEFAULTS;
    g_log.init(&g_log, kN, kBase, &g_time);
  }
  static void store_all() {
    // A pass stores at most one event, so LOG_FIFO_SIZE passes drain even a full queue. The extra
    // one runs on an empty queue, which must store nothing.
    for (int i = 0; i < LOG_FIFO_SIZE + 1; ++i) g_log.background_calc(&g_log);
  }
  static TEvent read(uint16_t k, int16_t* result = nullptr) {
    // The 0xEE pattern shows whether the logger wrote the event at all: tests of a miss expect
    // zeros, so an untouched event fails them.
    TEvent e{0xEEEE, 0xEEEEEEEE, 0xEEEE};
    const int16_t r = g_log.read(&g_log, k, &e);
    if (result) *result = r;
    return e;
  }
};

TEST_F(Logger, FreshAreaIsZeroedAndTheFirstEventLandsInRecordOne) {
  EXPECT_TRUE(area_is_zero());
  g_time = 0x12345678;
  EXPECT_EQ(g_log.write(&g_log, 0x0102), EVENT_FIFO_SUCCESSFUL);
  g_log.background_calc(&g_log);
  // Record 1 begins at 3008, eight bytes past the start of the area. The literal address pins the
  // stored position, which a check through kBase would not. Record 0 is skipped because the index
  // advances before the first store.
  const uint8_t* b = fake_param_memory::bytes() + 3008;
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0x02, 0x01}));
  const TEvent e = read(0);
  EXPECT_EQ(e.ev_num, 1);
  EXPECT_EQ(e.ev_time, 0x12345678u);
  EXPECT_EQ(e.ev_code, 0x0102);
}

// Where start-up finds the newest record, for the areas a board can meet.
TEST_F(Logger, InitFindsTheNewestRecord) {
  struct Row {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*fill)();
    uint16_t want_num, want_index;
    bool want_area_zero;  // afterwards
  };
  const Row rows[] = {
      {"fresh: all erased", [] {}, 0, 0, true},
      {"zeroed", [] { std::fill_n(fake_param_memory::bytes() + kBase, 8 * kN, 0); }, 0, 0, true},
      {"full, numbers 7 to 56, newest at 19",
       [] {
         // The last pass, i = 49, puts number 56 at (49 + 20) % 50 = 19; number 7, the oldest, is
         // right behind it at 20.
         for (uint16_t i = 0; i < kN; ++i) put_record(static_cast<uint16_t>((i + 20) % kN), static_cast<uint16_t>(7 + i), 0, 1);
       },
       56, 19, false},
      {"cleared, then 5 events",
       [] {
         std::fill_n(fake_param_memory::bytes() + kBase, 8 * kN, 0);
         // Records 6 to 49 and record 0 stay zero, so the search must stop at 5 and not take a
         // zeroed slot for a continuation.
         for (uint16_t i = 1; i <= 5; ++i) put_record(i, i, 0, 1);
       },
       5, 5, false},
      {"numbers wrapped past 65535, newest 20 at 40",
       [] {
         // At i = 28 the number is 65535, at i = 29 it wraps to 0, and i = 49 gives 65556 - 65536
         // = 20 at (49 + 41) % 50 = 40. The newest record therefore does not have the largest
         // number.
         for (uint16_t i = 0; i < kN; ++i) put_record(static_cast<uint16_t>((i + 41) % kN), static_cast<uint16_t>(65507 + i), 0, 1);
       },
       20, 40, false},
      {"one record erased by a power cut",
       [] {
         for (uint16_t i = 0; i < kN; ++i) put_record(i, static_cast<uint16_t>(100 + i), 0, 1);
         // The hole lies in the middle of the sequence. The search must neither stop at 16 nor
         // accept the 65535 read from record 17.
         erase_record(17);
       },
       149, 49, false},
      {"newest record erased by a power cut",
       [] {
         for (uint16_t i = 0; i < kN; ++i) put_record(i, static_cast<uint16_t>(100 + i), 0, 1);
         erase_record(49);
       },
       148, 48, false},
      {"gaps from dropped events",
       [] {
         // Consecutive records differ by 3, up to 3 * 49 + 1 = 148. A step larger than 1 must not
         // be taken for the end of the sequence.
         for (uint16_t i = 0; i < kN; ++i) put_record(i, static_cast<uint16_t>(3 * i + 1), 0, 1);
       },
       148, 49, false},
  };
  for (const auto& r : rows) {
    // Erasing before each row keeps records of the previous row out of this one.
    fake_param_memory::erase();
    r.fill();
    restart();
    EXPECT_EQ(g_log.INTERNAL_last_log_num, r.want_num) << r.name;
    EXPECT_EQ(g_log.INTERNAL_last_log_index, r.want_index) << r.name;
    EXPECT_EQ(area_is_zero(), r.want_area_zero) << r.name;
  }
}

TEST_F(Logger, NextEventContinuesTheWrappedNumbering) {
  for (uint16_t i = 0; i < kN; ++i) put_record(static_cast<uint16_t>((i + 41) % kN), static_cast<uint16_t>(65507 + i), 0, 1);
  restart();
  g_log.write(&g_log, 9);
  g_log.background_calc(&g_log);
  // Record 41 held 65507, the oldest number, and is overwritten by 21. That makes 65508 the oldest
  // one left, which read(49) returns below.
  EXPECT_EQ(stored_num(41), 21);
  EXPECT_EQ(read(0).ev_num, 21);
  EXPECT_EQ(read(1).ev_num, 20);
  EXPECT_EQ(read(49).ev_num, 65508);
}

TEST_F(Logger, ReadAtZeroFortyNineAndFifty) {
  // Numbers, times and positions are all offset differently, so a mix-up between them shows. The
  // newest is i = 49 with number 56 and time 1049, the oldest i = 0 with number 7.
  for (uint16_t i = 0; i < kN; ++i) put_record(static_cast<uint16_t>((i + 20) % kN), static_cast<uint16_t>(7 + i), 1000u + i, 40);
  restart();
  int16_t r = -1;
  TEvent e = read(0, &r);
  EXPECT_EQ(r, LOGGER_READ_OK);
  EXPECT_EQ(e.ev_num, 56);
  EXPECT_EQ(e.ev_time, 1049u);
  e = read(49, &r);
  EXPECT_EQ(r, LOGGER_READ_OK);
  EXPECT_EQ(e.ev_num, 7);
  EXPECT_EQ(e.ev_code, 40);
  e = read(50, &r);
  EXPECT_EQ(r, LOGGER_READ_OUT_OF_RANGE);
  EXPECT_EQ(e.ev_num, 0) << "no stale record answered as success";
  EXPECT_EQ(e.ev_time, 0u);
  EXPECT_EQ(e.ev_code, 0);
}

TEST_F(Logger, ErasedSlotAndFailedReadAreReportedAsMisses) {
  for (uint16_t i = 0; i < kN; ++i) put_record(i, static_cast<uint16_t>(100 + i), 0, 1);
  // The newest record is 49, so k = 2 addresses this slot. The miss is reported in place and the
  // read does not slide on to the next valid record.
  erase_record(47);
  restart();
  int16_t r = -1;
  TEvent e = read(2, &r);
  EXPECT_EQ(r, LOGGER_READ_EMPTY);
  EXPECT_EQ(e.ev_num, 0);
  // Record 49 itself is intact, so the fault result comes from the failed access and not from the
  // contents.
  fake_param_memory::fail_reads(true);
  e = read(0, &r);
  EXPECT_EQ(r, LOGGER_READ_MEMORY_FAULT);
  EXPECT_EQ(e.ev_num, 0);
}

TEST_F(Logger, EleventhQueuedEventIsDroppedAndItsNumberMissing) {
  std::vector<uint16_t> results;
  // The queue holds 10 events, and no background pass runs in between, so the eleventh write finds
  // it full.
  for (int i = 0; i < 11; ++i) results.push_back(g_log.write(&g_log, static_cast<uint16_t>(i)));
  std::vector<uint16_t> want(10, EVENT_FIFO_SUCCESSFUL);
  want.push_back(EVENT_FIFO_FULL);
  EXPECT_EQ(results, want);
  store_all();
  g_log.write(&g_log, 99);
  g_log.background_calc(&g_log);
  std::vector<uint16_t> nums;
  // Counts k down from 10 to list the 11 records oldest first. The dropped event has used up
  // number 11, so the jump from 10 to 12 tells a reader of the log that one was lost.
  for (uint16_t k = 0; k < 11; ++k) nums.push_back(read(10 - k).ev_num);
  EXPECT_EQ(nums, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}));
}

TEST_F(Logger, OneEventStoredPerBackgroundPassInOrder) {
  for (uint16_t c = 1; c <= 3; ++c) g_log.write(&g_log, c);
  g_log.background_calc(&g_log);
  EXPECT_EQ(stored_num(1), 1);
  // Record 2 still holds the zero from start-up, although two events wait in the queue.
  EXPECT_EQ(stored_num(2), 0);
  g_log.background_calc(&g_log);
  g_log.background_calc(&g_log);
  EXPECT_EQ(stored_num(3), 3);
  EXPECT_EQ(g_log.FIFO.number_of_msgs, 0);
}

TEST_F(Logger, RingOverwritesTheOldestRecord) {
  for (int i = 0; i < 55; ++i) {
    g_log.write(&g_log, static_cast<uint16_t>(i));
    g_log.background_calc(&g_log);
  }
  EXPECT_EQ(read(0).ev_num, 55);
  // 55 events in 50 records push out numbers 1 to 5, so 6 is the oldest still readable.
  EXPECT_EQ(read(49).ev_num, 6);
  EXPECT_EQ(stored_num(5), 55);  // 1 .. 49 at 1 .. 49, 50 at 0, 51 .. 55 at 1 .. 5
}

TEST_F(Logger, ClearEmptiesAreaAndQueueAndRestartsTheNumbering) {
  for (int i = 0; i < 4; ++i) {
    g_log.write(&g_log, 1);
    g_log.background_calc(&g_log);
  }
  // These two would be stored as numbers 5 and 6. If the clear left them queued, the passes of
  // store_all() below would write them into the emptied area.
  g_log.write(&g_log, 2);  // still queued at the clear
  g_log.write(&g_log, 3);
  g_log.clear(&g_log);
  EXPECT_TRUE(area_is_zero());
  EXPECT_EQ(g_log.FIFO.number_of_msgs, 0);
  store_all();
  EXPECT_TRUE(area_is_zero()) << "no event stored under a stale number";
  g_log.write(&g_log, 4);
  g_log.background_calc(&g_log);
  EXPECT_EQ(read(0).ev_num, 1);
  EXPECT_EQ(read(0).ev_code, 4);

  // After a restart the numbering goes on from there.
  restart();
  // Only one event was stored since the clear, so init must find number 1 in record 1 among zeroed
  // records.
  EXPECT_EQ(g_log.INTERNAL_last_log_num, 1);
  g_log.write(&g_log, 5);
  g_log.background_calc(&g_log);
  EXPECT_EQ(read(0).ev_num, 2);
  EXPECT_EQ(stored_num(2), 2);
}

// An event raised by an interrupt while the clear zeroes the area is queued under the new
// numbering and stored after the clear: reported "queued", it is not lost.
TEST_F(Logger, AnEventRaisedDuringTheClearIsKept) {
  for (int i = 0; i < 4; ++i) {
    g_log.write(&g_log, 1);
    g_log.background_calc(&g_log);
  }
  // Stays at 0xFFFF if the armed action does not run, so the check below also proves that the
  // event was raised.
  uint16_t result = 0xFFFF;
  // The lambda writes from inside the clear. For the event to come out as number 1, the clear must
  // restart the numbering before it zeroes, and must not empty the queue afterwards.
  fw::host::arm_preempt_action("logger.clear_zeroing", [&] { result = g_log.write(&g_log, 77); }, 20);
  g_log.clear(&g_log);
  EXPECT_EQ(result, EVENT_FIFO_SUCCESSFUL);
  store_all();
  EXPECT_EQ(read(0).ev_num, 1);
  EXPECT_EQ(read(0).ev_code, 77);
  EXPECT_EQ(stored_num(1), 1);
}

TEST_F(Logger, ClearThenRestartStartsAtOne) {
  for (int i = 0; i < 7; ++i) {
    g_log.write(&g_log, 1);
    g_log.background_calc(&g_log);
  }
  g_log.clear(&g_log);
  restart();
  // A zeroed area looks the same to init as a log that never held an event, so the numbering
  // begins again and the next event is number 1 in record 1.
  EXPECT_EQ(g_log.INTERNAL_last_log_num, 0);
  g_log.write(&g_log, 1);
  g_log.background_calc(&g_log);
  EXPECT_EQ(stored_num(1), 1);
}

TEST_F(Logger, RestartRoundTrip) {
  // 63 events go once round the ring of 50, so the newest, number 63, lies in record 13 and the
  // restart has to find it in the middle of the area.
  for (uint16_t i = 0; i < 63; ++i) {
    g_time = 500u + i;
    g_log.write(&g_log, static_cast<uint16_t>(0x100 + i));
    g_log.background_calc(&g_log);
  }
  std::vector<uint16_t> before;
  for (uint16_t k = 0; k < kN; ++k) before.push_back(read(k).ev_code);
  restart();
  EXPECT_EQ(g_log.INTERNAL_last_log_num, 63);
  std::vector<uint16_t> after;
  for (uint16_t k = 0; k < kN; ++k) after.push_back(read(k).ev_code);
  EXPECT_EQ(after, before);
  // The last event has i = 62, hence time 500 + 62 = 562.
  EXPECT_EQ(read(0).ev_time, 562u);
  g_log.write(&g_log, 1);
  g_log.background_calc(&g_log);
  EXPECT_EQ(read(0).ev_num, 64);
}

TEST_F(Logger, EventsQueuedBeforeInitContinueTheStoredNumbering) {
  for (uint16_t i = 0; i < kN; ++i) put_record(i, static_cast<uint16_t>(200 + i), 0, 1);
  // Assigned directly instead of through restart(), which would call init before an event could be
  // queued.
  g_log = LOGGER_DEFAULTS;
  g_log.write(&g_log, 0x77);  // an interrupt's event at start-up, before init; no time source yet
  // init must keep the waiting event and number it after the newest stored record: 249 is in the
  // area, so the event becomes 250 and the next one 251.
  g_log.init(&g_log, kN, kBase, &g_time);
  g_log.write(&g_log, 0x78);
  store_all();
  EXPECT_EQ(read(1).ev_num, 250);
  EXPECT_EQ(read(1).ev_code, 0x77);
  EXPECT_EQ(read(1).ev_time, 0u);
  EXPECT_EQ(read(0).ev_num, 251);
}

// An interrupt writes an event right while the background takes one from the queue, and while
// another writer is inside the queue: masked, neither is dropped.
TEST_F(Logger, InterruptWritingDuringAQueueOperationIsNotDropped) {
  g_log.write(&g_log, 1);
  // Makes the interrupt pending while the background is inside the queue read. With interrupts
  // masked there, the handler runs only after the read has finished; otherwise it would find the
  // queue busy and its event would be lost.
  fw::host::arm_preempt("event_fifo.read", kIrq);
  g_log.background_calc(&g_log);
  EXPECT_EQ(fw::host::nvic().count(kIrq), 1u);
  EXPECT_EQ(g_log.FIFO.number_of_msgs, 1) << "the interrupt's event waits in the queue";

  // The same for a write. The handler's event enters after the one being written, which gives the
  // order 2, 0x0ABC at the end of the expected codes.
  fw::host::arm_preempt("event_fifo.write", kIrq);
  EXPECT_EQ(g_log.write(&g_log, 2), EVENT_FIFO_SUCCESSFUL);
  EXPECT_EQ(fw::host::nvic().count(kIrq), 2u);
  store_all();
  std::vector<uint16_t> codes, nums;
  for (uint16_t k = 0; k < 4; ++k) {
    codes.push_back(read(3 - k).ev_code);
    nums.push_back(read(3 - k).ev_num);
  }
  EXPECT_EQ(codes, (std::vector<uint16_t>{1, 0x0ABC, 2, 0x0ABC}));
  EXPECT_EQ(nums, (std::vector<uint16_t>{1, 2, 3, 4}));
}

TEST_F(Logger, QueueReportsEmptyAndFull) {
  TEvent e{};
  EXPECT_EQ(Event_FIFO_Read(&g_log.FIFO, &e), EVENT_FIFO_EMPTY);
  // Setting the flag by hand stands for a context that interrupted a queue operation. Both write
  // and read must then refuse instead of touching a half-updated queue.
  g_log.FIFO.busy_flag = 1;  // as seen from a context that found it set
  EXPECT_EQ(g_log.write(&g_log, 1), EVENT_FIFO_BUSY);
  EXPECT_EQ(Event_FIFO_Read(&g_log.FIFO, &e), EVENT_FIFO_BUSY);
}

#if !FW_IMAGE_DIO
TEST_F(Logger, BoardLogStartsFromTheDefaults) {
  EXPECT_EQ(FaultLog.SPI_buf_size, 1);
  EXPECT_EQ(FaultLog.FIFO.size, LOG_FIFO_SIZE);
  // Comparing the pointer confirms that the board's log is bound to the real write function before
  // any init call.
  EXPECT_EQ(FaultLog.write, &Logger_Event_Write);
}
#endif

}  // namespace
