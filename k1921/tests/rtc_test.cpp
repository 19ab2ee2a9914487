// The calendar clock on the RTC and timer models: the registers a set writes, the day of the
// week against the C library, ClockOk from start-up on (only after a good read, a frozen
// second, an implausible year), the once-per-second read, and a tool's time that a
// background read must not overwrite.
#include <gtest/gtest.h>

#include <ctime>

#include "k1921/rtc.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/rtc_model.h"
#include "platform/k1921/models/timer_model.h"

namespace {

using k1921::model::Rtc;
using k1921::model::Timers;
using namespace k1921;

constexpr uint32_t packed(uint32_t day, uint32_t month, uint32_t year, uint32_t hour, uint32_t minute,
                          uint32_t second) {
  return day * (1u << 27) + month * (1u << 23) + year * (1u << 17) + hour * 4096u + minute * 64u + second;
}

struct RtcClock : ::testing::Test {
  Rtc rtc;
  Timers timers;
  SRTCClock clk = RTC_CLOCK_DEFAULTS;

  void SetUp() override {
    fw::host::nvic().reset();
    fw::host::disarm_preempts();
    rtc.set_time({.second = 30, .minute = 20, .hour = 10, .wday = 5, .day = 15, .month = 3, .year = 24});
  }
  // One millisecond of the board: the 1 ms step, then one background pass.
  void run_ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      fw::host::clock().advance(fw::host::clock().ms_to_ticks(1));
      clk.msCalc(&clk);
      clk.slowCalc(&clk);
    }
  }
  // The tool writes the packed time and the dictionary callback runs.
  void tool_writes(uint32_t t) {
    clk.packed_time = t;
    RTC_Clock_Time_Written(&clk);
  }
};

TEST_F(RtcClock, SettingFifteenthOfMarch2024WritesTheDocumentedRegisters) {
  rtc.lose_backup();
  tool_writes(packed(15, 3, 24, 10, 20, 30));
  clk.slowCalc(&clk);
  RtcBlock* r = NT_RTC();
  EXPECT_EQ(r->YEAR.read(), 0x24u);
  EXPECT_EQ(r->MONTH.read(), 0x03u);
  EXPECT_EQ(r->DAY.read(), 0x15u);
  EXPECT_EQ(r->HOUR.read(), 0x10u);
  EXPECT_EQ(r->MINUTE.read(), 0x20u);
  EXPECT_EQ(r->SECOND.read(), 0x30u);
  EXPECT_EQ(r->WDAY.read(), 5u) << "a Friday";
  EXPECT_EQ(clk.packed_time, packed(15, 3, 24, 10, 20, 30)) << "read back at once";
  EXPECT_EQ(clk.msInDay, (10u * 3600000u + 20u * 60000u + 30u * 1000u) % 65536u);
  EXPECT_EQ(clk.setTimeFlag, 0);
  EXPECT_EQ(clk.tryCounter, 0);
}

TEST_F(RtcClock, DayOfWeekAgreesWithTheCLibraryForEveryDayOf2000To2063) {
  struct Row {
    const char* name;
    uint16_t day, month, year, dow;
  } rows[] = {
      {"1 January 2000, a Saturday", 1, 1, 0, 6},
      {"29 February 2000, a Tuesday", 29, 2, 0, 2},
      {"1 March 2000, a Wednesday", 1, 3, 0, 3},
      {"1 January 2001, a Monday", 1, 1, 1, 1},
      {"15 March 2024, a Friday", 15, 3, 24, 5},
  };
  for (const Row& row : rows) {
    tool_writes(packed(row.day, row.month, row.year, 12, 0, 0));
    clk.slowCalc(&clk);
    EXPECT_EQ(NT_RTC()->WDAY.read(), row.dow) << row.name;
  }
  for (std::time_t t = 946728000; t < 2966500800; t += 86400) {  // noon, 1 Jan 2000 .. 2063
    std::tm ref{};
    ASSERT_NE(gmtime_r(&t, &ref), nullptr);
    tool_writes(packed(static_cast<uint32_t>(ref.tm_mday), static_cast<uint32_t>(ref.tm_mon + 1),
                       static_cast<uint32_t>(ref.tm_year - 100), 12, 0, 0));
    RTC_Clock_Set_Time(&clk);
    ASSERT_EQ(clk.DOW, ref.tm_wday) << ref.tm_year + 1900 << "-" << ref.tm_mon + 1 << "-" << ref.tm_mday;
  }
}

TEST_F(RtcClock, InitReadsTheClockSoClockOkComesWithARealTime) {
  clk.init(&clk);
  EXPECT_EQ(clk.ClockOk, 1);
  EXPECT_EQ(clk.packed_time, packed(15, 3, 24, 10, 20, 30));
  EXPECT_EQ(clk.DOW, 5);
  EXPECT_EQ(clk.error, 0);
}

TEST_F(RtcClock, AClockWithoutAValidTimeIsNeverOk) {
  rtc.lose_backup();  // counts from day 0, month 0: the seconds move, the date is no date
  clk.init(&clk);
  EXPECT_EQ(clk.ClockOk, 0);
  run_ms(3000);
  EXPECT_EQ(clk.ClockOk, 0);
  EXPECT_EQ(clk.error, 1);
  tool_writes(packed(1, 6, 25, 8, 0, 0));
  run_ms(1);  // the step, then the pass that sets and reads the clock
  EXPECT_EQ(clk.ClockOk, 0);
  run_ms(1);
  EXPECT_EQ(clk.ClockOk, 1) << "the next millisecond after a good read";
}

#if !FW_IMAGE_TRACTION_DRIVE
TEST_F(RtcClock, InitStartsTimer2AndWaitsTenMillisecondsOfIt) {
  const uint64_t t0 = fw::host::clock().now();
  clk.init(&clk);
  EXPECT_EQ(NT_TIMER2()->CTRL.read() & TIMER_CTRL_ON, TIMER_CTRL_ON);
  EXPECT_EQ(NT_TIMER2()->RELOAD.read(), 0xFFFFFFFFu);
  const uint64_t waited = fw::host::clock().now() - t0;
  EXPECT_GE(waited, 1000000u);
  EXPECT_LT(waited, 1000100u);
}

TEST_F(RtcClock, AStoppedOscillatorAtStartStaysNotOkUntilTheSecondsMove) {
  rtc.set_oscillator(false);
  clk.init(&clk);
  EXPECT_EQ(clk.ClockOk, 0);
  run_ms(5000);
  EXPECT_EQ(clk.ClockOk, 0);
  rtc.set_oscillator(true);
  run_ms(2000);  // a new second is read within 2 s
  EXPECT_EQ(clk.ClockOk, 1);
}
#endif

TEST_F(RtcClock, AFrozenSecondIsNotOkAt10000MsAndTheNextChangeRestoresIt) {
  clk.init(&clk);
  rtc.set_oscillator(false);
  // t=0 init, oscillator stops · reads at 1 s, 2 s ... find the same second ·
  // t=9999 ms still OK · t=10000 ms not OK · oscillator runs again · next read: OK.
  run_ms(9999);
  EXPECT_EQ(clk.ClockOk, 1);
  run_ms(1);
  EXPECT_EQ(clk.ClockOk, 0);
  EXPECT_EQ(clk.stoppedCounter, RTC_CLOCK_STOPPED_MS);
  run_ms(20000);
  EXPECT_EQ(clk.stoppedCounter, RTC_CLOCK_STOPPED_MS) << "held";
  rtc.set_oscillator(true);
  unsigned ms = 0;
  while (clk.ClockOk == 0 && ms < 2000) {
    run_ms(1);
    ++ms;
  }
  EXPECT_EQ(clk.ClockOk, 1);
  EXPECT_LE(ms, 1001u) << "restored at the step after the first read of a new second";
}

TEST_F(RtcClock, AYearAbove47IsNotOkAtTheNextMillisecond) {
  clk.init(&clk);
  tool_writes(packed(1, 1, 48, 0, 0, 0));
  clk.slowCalc(&clk);
  EXPECT_EQ(clk.year, 48);
  run_ms(1);
  EXPECT_EQ(clk.ClockOk, 0);
  // Back to a plausible year: OK again once a read shows a new second. The set restarts the
  // RTC's second, so that takes up to two reads.
  tool_writes(packed(1, 1, 47, 0, 0, 0));
  unsigned ms = 0;
  while (clk.ClockOk == 0 && ms < 3000) {
    run_ms(1);
    ++ms;
  }
  EXPECT_EQ(clk.ClockOk, 1);
  EXPECT_LE(ms, 2001u);
}

TEST_F(RtcClock, TheRtcIsReadOncePerSecondOfTheMillisecondCount) {
  clk.init(&clk);
  // t=0 init read 10:20:30 · t=999 ms no read yet · t=1000 ms the step asks, the pass reads.
  const uint32_t at_init = clk.packed_time;
  fw::host::clock().advance(fw::host::clock().ms_to_ticks(500));  // the RTC is half a second on
  run_ms(999);
  EXPECT_EQ(clk.packed_time, at_init);
  EXPECT_EQ(clk.ms, 999);
  run_ms(1);
  EXPECT_EQ(clk.ms, 0);
  EXPECT_EQ(clk.readTimeFlag, 0);
  EXPECT_EQ(clk.packed_time, packed(15, 3, 24, 10, 20, 31));
}

TEST_F(RtcClock, AToolTimeSurvivesABackgroundReadThatOverwritesPackedTime) {
  clk.init(&clk);
  run_ms(999);
  // The background read of second 1 is under way when the tool's write arrives in the CAN
  // interrupt; the read then stores the RTC's old time into packed_time.
  fw::host::arm_preempt_action("rtc.read", [&] { tool_writes(packed(24, 12, 25, 18, 30, 0)); });
  run_ms(1);
  EXPECT_EQ(clk.packed_time, packed(15, 3, 24, 10, 20, 31));
  EXPECT_EQ(clk.setTimeFlag, 1);
  run_ms(1);
  EXPECT_EQ(clk.packed_time, packed(24, 12, 25, 18, 30, 0));
  EXPECT_EQ(NT_RTC()->DAY.read(), 0x24u);
  EXPECT_EQ(NT_RTC()->HOUR.read(), 0x18u);
}

TEST_F(RtcClock, ANewerTimeWrittenDuringASetIsSetAtTheNextPass) {
  clk.init(&clk);
  tool_writes(packed(1, 1, 25, 0, 0, 0));
  fw::host::arm_preempt_action("rtc.read", [&] { tool_writes(packed(2, 2, 25, 2, 2, 2)); });
  clk.slowCalc(&clk);
  EXPECT_EQ(clk.setTimeFlag, 1) << "the second request is still pending";
  clk.slowCalc(&clk);
  EXPECT_EQ(clk.setTimeFlag, 0);
  EXPECT_EQ(clk.packed_time, packed(2, 2, 25, 2, 2, 2));
}

TEST_F(RtcClock, ATimeThatDoesNotExistLeavesTheRtcRunning) {
  clk.init(&clk);
  struct Row {
    const char* name;
    uint32_t t;
  } rows[] = {
      {"second 60", packed(1, 1, 25, 0, 0, 60)},
      {"minute 61", packed(1, 1, 25, 0, 61, 0)},
      {"hour 24", packed(1, 1, 25, 24, 0, 0)},
      {"month 0", packed(1, 0, 25, 0, 0, 0)},
      {"month 13", packed(1, 13, 25, 0, 0, 0)},
      {"day 0", packed(0, 1, 25, 0, 0, 0)},
      {"30 February", packed(30, 2, 24, 0, 0, 0)},
      {"29 February of a common year", packed(29, 2, 25, 0, 0, 0)},
  };
  for (const Row& row : rows) {
    tool_writes(row.t);
    clk.slowCalc(&clk);
    EXPECT_EQ(clk.setTimeFlag, 0) << row.name;
    EXPECT_EQ(clk.packed_time, packed(15, 3, 24, 10, 20, 30)) << row.name << ": the RTC keeps its time";
  }
}

#if FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER
TEST_F(RtcClock, TheDictionaryCallbackTakesTheTimeOnlyAfterAWrite) {
#if FW_IMAGE_TRACTION_DRIVE
  SRTCClock& obj = RTCclock;
#else
  SRTCClock& obj = spiclock;
#endif
  obj.packed_time = packed(3, 4, 25, 5, 6, 7);
  callback_RTC(0, 1);  // after a read
  EXPECT_EQ(obj.setTimeFlag, 0);
  callback_RTC(1, 1);  // after a write
  EXPECT_EQ(obj.setTimeFlag, 1);
  EXPECT_EQ(obj.timeToSet, packed(3, 4, 25, 5, 6, 7));
  obj.slowCalc(&obj);
  EXPECT_EQ(NT_RTC()->MONTH.read(), 0x04u);
  obj = RTC_CLOCK_DEFAULTS;
}
#endif

}  // namespace
