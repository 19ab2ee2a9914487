// The RTC model through its registers: BCD counting driven by the virtual clock, the carries of
// the calendar, the sub-second counter, the shadow freeze, a stopped oscillator and resets.
#include <gtest/gtest.h>

#include "platform/host/machine.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/rtc_model.h"

namespace {

using k1921::model::Rtc;
using namespace k1921;

// One second is clock().hz() ticks, so the tests hold for whatever rate the virtual clock has.
void advance_s(uint64_t seconds) { fw::host::clock().advance(seconds * fw::host::clock().hz()); }

struct Regs {
  uint32_t second, minute, hour, wday, day, month, year;
  bool operator==(const Regs&) const = default;
};

// Returns the raw register contents, so the expected values are in BCD: the 15th reads 0x15. The
// list is positional and must keep the field order of Regs.
Regs read_regs() {
  RtcBlock* r = NT_RTC();
  return {r->SECOND, r->MINUTE, r->HOUR, r->WDAY, r->DAY, r->MONTH, r->YEAR};
}

TEST(RtcModel, CountsInBcdWithTheVirtualClock) {
  Rtc rtc;
  // set_time takes plain numbers and the registers give BCD: 58 here reads back as 0x58.
  rtc.set_time({.second = 58, .minute = 59, .hour = 9, .wday = 5, .day = 15, .month = 3, .year = 24});
  EXPECT_EQ(read_regs(), (Regs{0x58, 0x59, 0x09, 5, 0x15, 0x03, 0x24}));
  fw::host::clock().advance(fw::host::clock().hz() - 1);
  EXPECT_EQ(NT_RTC()->SECOND.read(), 0x58u) << "one tick before the second";
  fw::host::clock().advance(1);
  EXPECT_EQ(NT_RTC()->SECOND.read(), 0x59u);
  advance_s(1);
  // Seconds and minutes both roll over from 59. The hour goes from 9 to 0x10, not 0x0A, which
  // shows the carry between BCD digits.
  EXPECT_EQ(read_regs(), (Regs{0x00, 0x00, 0x10, 5, 0x15, 0x03, 0x24}));
}

TEST(RtcModel, CalendarCarries) {
  struct Row {
    const char* name;
    // Positional in the order second, minute, hour, weekday, day, month, year, as plain numbers;
    // the expected column beside it is BCD.
    Rtc::Time from;
    Regs after_one_second;
  } rows[] = {
      {"end of a 30-day month", {59, 59, 23, 2, 30, 4, 24}, {0, 0, 0, 3, 0x01, 0x05, 0x24}},
      {"31st of January", {59, 59, 23, 1, 31, 1, 25}, {0, 0, 0, 2, 0x01, 0x02, 0x25}},
      {"28 February of a leap year", {59, 59, 23, 3, 28, 2, 24}, {0, 0, 0, 4, 0x29, 0x02, 0x24}},
      {"29 February of a leap year", {59, 59, 23, 4, 29, 2, 24}, {0, 0, 0, 5, 0x01, 0x03, 0x24}},
      {"28 February of a common year", {59, 59, 23, 5, 28, 2, 25}, {0, 0, 0, 6, 0x01, 0x03, 0x25}},
      {"2000 is a leap year", {59, 59, 23, 1, 28, 2, 0}, {0, 0, 0, 2, 0x29, 0x02, 0x00}},
      {"end of the year, Saturday to Sunday", {59, 59, 23, 6, 31, 12, 24}, {0, 0, 0, 0, 0x01, 0x01, 0x25}},
      {"end of the century", {59, 59, 23, 4, 31, 12, 99}, {0, 0, 0, 5, 0x01, 0x01, 0x00}},
  };
  for (const Row& row : rows) {
    // The virtual clock runs on from row to row. A new model with every field set again keeps one
    // row from leaning on the last.
    Rtc rtc;
    rtc.set_time(row.from);
    advance_s(1);
    EXPECT_EQ(read_regs(), row.after_one_second) << row.name;
  }
}

TEST(RtcModel, LongRunsCarryWholeDaysAndYears) {
  Rtc rtc;
  rtc.set_time({0, 0, 0, 6, 1, 1, 0});  // Saturday 1 January 2000
  // 366 + 365 = 731 days is 104 weeks and 3 days, so the weekday goes from 6 to (6 + 3) mod 7 = 2.
  advance_s(366ull * 86400 + 365 * 86400 + 3661);  // 2000 and 2001, then 1 h 1 min 1 s
  EXPECT_EQ(read_regs(), (Regs{0x01, 0x01, 0x01, 2, 0x01, 0x01, 0x02})) << "Tuesday 1 January 2002";
}

TEST(RtcModel, SubSecondCounterRunsAt32768HzAndRestartsWithASecondWrite) {
  Rtc rtc;
  rtc.set_time({0, 0, 0, 0, 1, 1, 24});
  fw::host::clock().advance(fw::host::clock().hz() / 4);
  EXPECT_EQ(NT_RTC()->PSECONDS.read(), 8192u);
  fw::host::clock().advance(fw::host::clock().ms_to_ticks(10));
  // 10 ms at 32768 Hz is 327.68 counts; the fraction is dropped, which leaves 327 on top of the
  // 8192 of the quarter second.
  EXPECT_EQ(NT_RTC()->PSECONDS.read(), 8192u + 327u);
  NT_RTC()->SECOND = 0x30;
  EXPECT_EQ(NT_RTC()->PSECONDS.read(), 0u);
  // The write came partway through a second. Had it not restarted the sub-second count, the next
  // carry would come well before hz - 1 ticks.
  fw::host::clock().advance(fw::host::clock().hz() - 1);
  EXPECT_EQ(NT_RTC()->SECOND.read(), 0x30u) << "the written second lasts a whole second";
}

TEST(RtcModel, ShadowFreezesWhatTheRegistersReadUntilBit7IsSetAgain) {
  Rtc rtc;
  rtc.set_time({59, 59, 23, 0, 31, 12, 24});
  // With the follow bit clear the registers hold 23:59:59 while the counters behind them keep
  // running.
  NT_RTC()->SHDW = 0;
  advance_s(1);  // the counters carry into the new year meanwhile
  EXPECT_EQ(read_regs(), (Regs{0x59, 0x59, 0x23, 0, 0x31, 0x12, 0x24}));
  NT_RTC()->SHDW = RTC_SHDW_FOLLOW;
  EXPECT_EQ(read_regs(), (Regs{0x00, 0x00, 0x00, 1, 0x01, 0x01, 0x25}));
}

TEST(RtcModel, WritesDecodeBcdAndReachTheCountersAtOnce) {
  Rtc rtc;
  RtcBlock* r = NT_RTC();
  r->YEAR = 0x24;
  r->MONTH = 0x03;
  r->DAY = 0x15;
  r->WDAY = 5;
  r->HOUR = 0x10;
  r->MINUTE = 0x20;
  r->SECOND = 0x30;
  // time() looks at the counters rather than the registers and gives plain numbers, so 0x24
  // written to YEAR must come back as 24.
  const Rtc::Time t = rtc.time();
  EXPECT_EQ(t.year, 24);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 15);
  EXPECT_EQ(t.wday, 5);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 20);
  EXPECT_EQ(t.second, 30);
}

TEST(RtcModel, StoppedOscillatorFreezesEverythingAndTimeSurvivesResets) {
  Rtc rtc;
  rtc.set_time({10, 0, 0, 0, 1, 1, 24});
  rtc.set_oscillator(false);
  const uint32_t sub = NT_RTC()->PSECONDS.read();
  // These 20 seconds must leave no trace: the count resumes from 10 once the oscillator is back,
  // so 5 more seconds give 0x15 below.
  advance_s(20);
  EXPECT_EQ(NT_RTC()->SECOND.read(), 0x10u);
  EXPECT_EQ(NT_RTC()->PSECONDS.read(), sub);
  rtc.set_oscillator(true);
  NT_RTC()->SHDW = 0;
  // SHDW was cleared just before, so the reset has to restore following; otherwise the later read
  // of SECOND would still show the frozen value.
  fw::host::machine().reset_hardware(fw::host::ResetKind::power);
  EXPECT_EQ(NT_RTC()->SHDW.read(), RTC_SHDW_FOLLOW) << "SHDW back to its reset value";
  advance_s(5);
  EXPECT_EQ(NT_RTC()->SECOND.read(), 0x15u) << "battery-backed: the time runs on";
  rtc.lose_backup();
  // Day and month read 0 too, which is no calendar date; a lost backup can be told from a time
  // that was set.
  EXPECT_EQ(read_regs(), (Regs{0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
