// The real-time clock object on the RTC and backup-domain model.
#include "dio_module/rtc_gd32.h"

#include <gtest/gtest.h>

#include "platform/gd32/models/rtc_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

using gd32::model::Rtc;

namespace {

// Drives the global rtc object through its flags and slowCalc, then compares its fields with what
// the modelled peripheral holds. Time is virtual, so a whole day passes by advancing the host
// clock. boot() puts only rtc back to its defaults, while the backup registers live in the model.
// The reset tests depend on that split to tell a clock that is already marked from one that must
// be configured. SetUp boots once, so a test body starts with a configured clock.
fw::host::VClock& vclk() { return fw::host::clock(); }

class RtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    boot();
  }
  // What the start-up does after a reset: the object from its defaults, then init.
  void boot() {
    rtc = TRTCClock RTC_CLOCK_DEFAULTS;
    rtc.init(&rtc);
  }
  // Raises readTimeFlag by hand in place of the 1000 msCalc calls that would raise it, so one
  // slowCalc picks up the advanced time however large n is.
  void seconds(unsigned n) {
    vclk().advance(vclk().ms_to_ticks(1000ull * n));
    rtc.readTimeFlag = 1;
    rtc.slowCalc(&rtc);
  }
  // A packed value of 0 is not a time: it makes slowCalc write the separate fields back, so
  // callers pass a non-zero one.
  void set(uint32_t packed) {
    rtc.timeToSet = packed;
    rtc.setTimeFlag = 1;
    rtc.slowCalc(&rtc);
  }

  // Declared before clock, which takes a reference to it and is destroyed first.
  gd32::model::System sys;
  Rtc clock{sys};
};

TEST_F(RtcClock, FirstPowerUpConfiguresTheClockAndMarksIt) {
  EXPECT_TRUE(clock.clocked());
  EXPECT_EQ(clock.bkp(0), RTC_BKP0_CV);
  EXPECT_EQ(clock.bkp(3), RTC_BKP3_CV);
  EXPECT_EQ(rtc.ClockOk, 1u);
  EXPECT_EQ(rtc.year, 0u);
  EXPECT_EQ(rtc.month, 1u);
  EXPECT_EQ(rtc.day, 1u);
}

TEST_F(RtcClock, PackedTimeOfASetTimeHoldsItsFields) {
  // Day sits from bit 27, month from 23, year since 2000 from 17, hour from 12, minute from 6,
  // second from 0; the sum here is 0x0E32D8CB.
  const uint32_t packed = 1u << 27 | 12u << 23 | 25u << 17 | 13u << 12 | 35u << 6 | 11u;  // 2025-12-01 13:35:11
  EXPECT_EQ(rtc_pack_time(1, 12, 25, 13, 35, 11), packed);
  set(packed);
  EXPECT_EQ(rtc.error, 0u);
  EXPECT_EQ(rtc.ClockOk, 1u);
  EXPECT_EQ(rtc.packed_time, packed);
  EXPECT_EQ(clock.seconds(), Rtc::to_seconds(2025, 12, 1, 13, 35, 11));
  EXPECT_EQ(rtc.DOW, 1u) << "2025-12-01 is a Monday";
  EXPECT_EQ(rtc.setTimeFlag, 0u);
}

// t=0 set 23:59:58 on 2024-02-28 · t=2 s 2024-02-29 00:00:00 · t=86402 s 2024-03-01 00:00:00.
TEST_F(RtcClock, ClockRunsAcrossMidnightAndLeapDay) {
  set(rtc_pack_time(28, 2, 24, 23, 59, 58));
  seconds(2);
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(29, 2, 24, 0, 0, 0));
  seconds(86400);
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(1, 3, 24, 0, 0, 0));
}

TEST_F(RtcClock, MillisecondsRequestAReadEverySecond) {
  for (int i = 0; i < 999; ++i) rtc.msCalc(&rtc);
  EXPECT_EQ(rtc.readTimeFlag, 0u);
  // Call 1000 raises the flag and wraps ms to 0; the 999 before it must not.
  rtc.msCalc(&rtc);
  EXPECT_EQ(rtc.readTimeFlag, 1u);
  EXPECT_EQ(rtc.ms, 0u);
}

TEST_F(RtcClock, ZeroTimeToSetWritesTheNumericFieldsBack) {
  set(rtc_pack_time(5, 6, 30, 7, 8, 9));
  // Only the hour changes, so the other fields must come back from what the previous set left in
  // rtc.
  rtc.hour = 20;
  rtc.timeToSet = 0;
  rtc.setTimeFlag = 1;
  rtc.slowCalc(&rtc);
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(5, 6, 30, 20, 8, 9));
}

TEST_F(RtcClock, ImpossibleTimeIsRefusedAndTheClockKeepsRunning) {
  set(rtc_pack_time(5, 6, 30, 7, 8, 9));
  struct Row {
    const char* name;
    uint32_t packed;
  };
  // The bad values still fit their bit fields (month 13 in 4 bits, hour 24 in 5, second 60 in 6),
  // so they reach the check as given and do not spill into a neighbour.
  const Row rows[] = {{"month 13", rtc_pack_time(1, 13, 25, 0, 0, 0)},
                      {"day 0", rtc_pack_time(0, 5, 25, 0, 0, 0)},
                      {"31 April", rtc_pack_time(31, 4, 25, 0, 0, 0)},
                      {"29 February of a common year", rtc_pack_time(29, 2, 25, 0, 0, 0)},
                      {"hour 24", rtc_pack_time(1, 5, 25, 24, 0, 0)},
                      {"second 60", rtc_pack_time(1, 5, 25, 0, 0, 60)}};
  for (const Row& r : rows) {
    rtc.error = 0;
    rtc.timeToSet = r.packed;
    rtc.setTimeFlag = 1;
    rtc.set(&rtc);
    EXPECT_EQ(rtc.error, RTC_WRITE_ERROR) << r.name;
    // Dropped by hand because set was called directly; otherwise the slowCalc inside seconds()
    // would try the refused time again.
    rtc.setTimeFlag = 0;
    seconds(1);
    EXPECT_EQ(rtc.ClockOk, 1u) << r.name;
    EXPECT_EQ(rtc.day, 5u) << r.name;
    EXPECT_EQ(rtc.month, 6u) << r.name;
  }
}

TEST_F(RtcClock, BackupDomainKeepsTimeAndMarkerAcrossResets) {
  set(rtc_pack_time(1, 12, 25, 13, 35, 11));
  // Baseline after the set: a boot that configured the clock again would write the marker and
  // raise this count.
  const uint32_t writes = clock.bkp_writes();
  struct Row {
    const char* name;
    fw::host::ResetKind kind;
  };
  for (const Row& r : {Row{"software reset", fw::host::ResetKind::software}, Row{"power cycle on battery", fw::host::ResetKind::power}}) {
    // Ten seconds before each of the two resets take 13:35:11 to the 13:35:31 expected below,
    // which boot() alone must have read.
    vclk().advance(vclk().ms_to_ticks(10000));
    fw::host::machine().reset_hardware(r.kind);
    boot();
    EXPECT_EQ(clock.bkp_writes(), writes) << r.name << ": the marker is not rewritten";
    EXPECT_EQ(rtc.ClockOk, 1u) << r.name;
  }
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(1, 12, 25, 13, 35, 31));
  // The time can still be set after a start that did not configure the clock.
  set(rtc_pack_time(2, 1, 26, 8, 0, 0));
  EXPECT_EQ(rtc.error, 0u);
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(2, 1, 26, 8, 0, 0));
}

TEST_F(RtcClock, PowerCycleWithoutBatteryStartsTheClockAfresh) {
  set(rtc_pack_time(1, 12, 25, 13, 35, 11));
  // The supply is away only during the power reset, which empties the backup domain; it returns
  // before boot() so that the clock can be configured.
  sys.set_backup_supply(false);
  fw::host::machine().reset_hardware(fw::host::ResetKind::power);
  sys.set_backup_supply(true);
  boot();
  EXPECT_EQ(clock.bkp(0), RTC_BKP0_CV);
  EXPECT_EQ(rtc.ClockOk, 1u);
  EXPECT_EQ(rtc.packed_time, rtc_pack_time(1, 1, 0, 0, 0, 0));
}

TEST_F(RtcClock, ClockThatDoesNotStartIsNotMarkedAndReportsReadErrors) {
  // The marker has to be lost as well, since a marked clock is not configured again and the broken
  // crystal would not be met.
  sys.set_backup_supply(false);
  sys.set_lxtal_broken(true);
  fw::host::machine().reset_hardware(fw::host::ResetKind::power);
  sys.set_backup_supply(true);
  boot();
  EXPECT_EQ(rtc.ClockOk, 0u);
  EXPECT_EQ(rtc.error, RTC_READ_ERROR);
  EXPECT_NE(clock.bkp(0), RTC_BKP0_CV);
  // The crystal works at the next start: the unmarked clock is configured then.
  sys.set_lxtal_broken(false);
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  boot();
  EXPECT_EQ(rtc.ClockOk, 1u);
  EXPECT_EQ(clock.bkp(0), RTC_BKP0_CV);
}

}  // namespace
