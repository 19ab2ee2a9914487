// Software clocks and hour meters: counting at the image's call rate, loading and saving the
// meters through the parameter memory, the operating-time enables, erasing, and on the I/O
// module the calendar with its month and year rollovers and times that arrive from outside.
#include <gtest/gtest.h>

#include <cstring>

#include "common/global_time.h"
#include "common/tests/support/fake_param_memory.h"
#include "common/tests/support/fake_time_sources.h"

namespace {

using fw::packed_time::Fields;
using fw::packed_time::pack;

// Per-image names of the sets and meters.
#if FW_IMAGE_TRACTION_DRIVE
SRELATIVE_TIME& power_set() { return global_time.relative_time1; }
SRELATIVE_TIME& oper_set() { return global_time.relative_time2; }
// The packed meter is hours * 64 + minutes and the `_min` one is plain minutes, hours * 60 +
// minutes. For 67 h 8 min they are 4296 and 4028.
int32_t& oper_packed() { return global_time.operational_time; }
int32_t& oper_min() { return global_time.operational_time_min; }
#elif FW_IMAGE_TRACTION_MASTER
SRELATIVE_TIME& power_set() { return global_time.powerOnTimeStr; }
SRELATIVE_TIME& oper_set() { return global_time.operationalTimeStr; }
int32_t& oper_packed() { return global_time.operationalTime; }
int32_t& oper_min() { return global_time.operationalTimeMin; }
#elif FW_IMAGE_CONVERTER_BRAKE
SRELATIVE_TIME& power_set() { return global_time.powerOnTimeStr; }
SRELATIVE_TIME& oper_set() { return global_time.icOperTimeStr; }
int32_t& oper_packed() { return global_time.ic_operational_time; }
int32_t& oper_min() { return global_time.ic_operational_time_min; }
#else
SRELATIVE_TIME& power_set() { return global_time.powerOnTimeStr; }
SRELATIVE_TIME& oper_set() { return global_time.operTimeStr; }
int32_t& oper_packed() { return global_time.operational_time; }
int32_t& oper_min() { return global_time.operational_time_min; }
#endif

// Puts a meter into the fake memory lowest byte first, so 19589 (0x4C85) becomes 85 4C 00 00. Call
// it before init(), which is what loads the meters into RAM.
void store_u32(uint16_t address, uint32_t v) {
  for (int i = 0; i < 4; ++i) fake_param_memory::bytes()[address + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t stored_u32(uint16_t address) {
  uint32_t v = 0;
  // The cast comes before the shift because a byte promotes to a signed int, and a byte of 0x80 or
  // more shifted by 24 would not fit in it.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(fake_param_memory::bytes()[address + i]) << (8 * i);
  return v;
}

// Each test starts from an erased parameter memory, reset time sources and the default record, but
// init() is left to the test. That lets a test store meters or set the clock first and so choose
// what start-up finds.
class GlobalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_param_memory::erase();
    fake_time_sources::reset();
    global_time = GLOBAL_TIME_DEFAULTS;  // as after a reset: RAM from the defaults record
  }
  // One millisecond as the image's contexts run it: the counter steps (GLOBAL_TIME_CALC_FREQ
  // calls of `calc` on the K1921 boards, inside ms_calc on the I/O module), then ms_calc.
  static void millisecond() {
#if FW_IMAGE_K1921
    for (uint32_t i = 0; i < GLOBAL_TIME_CALC_FREQ; ++i) global_time.calc(&global_time);
#endif
    // ms_calc also decides whether the operating sets run, after this millisecond has been
    // counted. A change of their enable therefore acts from the next millisecond on.
    global_time.ms_calc(&global_time);
  }
  static void milliseconds(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) millisecond();
  }
};

TEST_F(GlobalTime, CallRateOfThisImage) {
  EXPECT_EQ(GLOBAL_TIME_CALC_FREQ, FW_IMAGE_K1921 ? 10u : 1u);
  EXPECT_EQ(global_time.time_type, 1);
}

#if FW_IMAGE_K1921
// calls:      1   2 ... 10  11  12 ... 20  21
// ms counted: ^ (tic_isr starts at 0)   ^ 11th       ^ 21st
TEST_F(GlobalTime, TenCallsCountOneMillisecond) {
  global_time.init(&global_time);
  SRELATIVE_TIME& t = power_set();
  for (int call = 1; call <= 31; ++call) {
    global_time.calc(&global_time);
    // The first call after init() already counts, then every tenth one after it: calls 1, 11, 21
    // and 31. The expected total (call + 9) / 10 gives 1 for calls 1 to 10 and 2 from call 11.
    const bool counted = call % 10 == 1;
    EXPECT_EQ(t.delta_millisecond, counted ? 1 : 0) << "call " << call;
    EXPECT_EQ(t.millisecond_counter, static_cast<uint32_t>((call + 9) / 10)) << "call " << call;
  }
}
#endif

TEST_F(GlobalTime, CountsSecondsMinutesAndHours) {
  global_time.init(&global_time);
  SRELATIVE_TIME& t = power_set();
  milliseconds(999);
  EXPECT_EQ(t.relative_date.second, 0);
  EXPECT_EQ(t.relative_date.millisecond, 999);
  millisecond();  // t = 1000 ms
  EXPECT_EQ(t.relative_date.second, 1);
  EXPECT_EQ(t.second_counter, 1u);
  // One second has already passed, so 119000 more milliseconds bring the total to exactly 120000.
  milliseconds(2 * 60000 - 1000);  // t = 2 min
  EXPECT_EQ(t.relative_date.minute, 2);
  EXPECT_EQ(t.relative_date.second, 0);
  EXPECT_EQ(t.millisecond_counter, 120000u);
  EXPECT_EQ(global_time.PowerOn_time, 2);
  EXPECT_EQ(global_time.PowerOn_time_min, 2);
  // From 0:58:00 over the hour: 1:00:01 after 2 min 1 s.
  t.relative_date.minute = 58;
  milliseconds(2 * 60000 + 1000);
  EXPECT_EQ(t.relative_date.hour, 1);
  EXPECT_EQ(t.relative_date.minute, 0);
  EXPECT_EQ(t.relative_date.second, 1);
  // One hour and no minutes packs to 1 * 64 + 0 = 64, while the plain minute count is 60. The step
  // from 0:59 to 1:00 thus takes the packed value from 59 to 64.
  EXPECT_EQ(global_time.PowerOn_time, 64);
  EXPECT_EQ(global_time.PowerOn_time_min, 60);
}

// The stored meter 19589 (0x4C85) is 306 h 5 min; 55 minutes on it is 307 h 0 min.
TEST_F(GlobalTime, StoredMeterLoadsAndCountsOn) {
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 19589);
  global_time.init(&global_time);
  EXPECT_EQ(power_set().relative_date.hour, 306);
  EXPECT_EQ(power_set().relative_date.minute, 5);
  milliseconds(55 * 60000);
  EXPECT_EQ(global_time.PowerOn_time, 307 * 64);
  EXPECT_EQ(global_time.PowerOn_time, 19648);
  // 307 hours are 307 * 60 = 18420 minutes, against 19648 in the packed form.
  EXPECT_EQ(global_time.PowerOn_time_min, 18420);
}

TEST_F(GlobalTime, BlankMeterReadsAsZeroAndFailedReadKeepsRam) {
  // A cell that was never written must count as an empty meter, not as an enormous number of
  // hours.
  global_time.init(&global_time);  // the store is all ones
  EXPECT_EQ(power_set().relative_date.hour, 0);
  EXPECT_EQ(power_set().relative_date.minute, 0);
  EXPECT_EQ(global_time.PowerOn_time, 0);

  global_time = GLOBAL_TIME_DEFAULTS;
  // 199 is neither zero nor all ones, so the check below would notice if a failed read overwrote
  // the meter with either.
  global_time.PowerOn_time = 3 * 64 + 7;
  fake_param_memory::fail_reads(true);
  global_time.read_PowerOn_time(&global_time);
  EXPECT_EQ(global_time.PowerOn_time, 3 * 64 + 7);
}

TEST_F(GlobalTime, OutOfRangeMinuteStillRollsOver) {
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 2 * 64 + 63);  // minute 63: never 59
  global_time.init(&global_time);
  // A rollover that tested for minute 59 exactly would go on past 63. Here one more minute from 2
  // h 63 min has to end at 3 h 0 min.
  milliseconds(60000);
  EXPECT_EQ(power_set().relative_date.hour, 3);
  EXPECT_EQ(power_set().relative_date.minute, 0);
}

// Saves: the first background pass after start-up (the loaded hour differs from 0), then only
// at an hour change or on request.
TEST_F(GlobalTime, SavesOncePerHourAndOnRequest) {
  // 5 h 59 min leaves one minute to the next hour, so the test can stop just before the change and
  // then step over it.
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 5 * 64 + 59);
  global_time.init(&global_time);
  const unsigned w0 = fake_param_memory::writes();
  global_time.slow_calc(&global_time);
  EXPECT_GT(fake_param_memory::writes(), w0);
  EXPECT_EQ(global_time.PrevWriteSPIHour, 5);
  const unsigned w1 = fake_param_memory::writes();
  // This reaches 5:59:59, where the hour still equals the one last saved. The following 1000 ms
  // make it 6:00 and the stored word 384.
  milliseconds(59000);
  global_time.slow_calc(&global_time);
  EXPECT_EQ(fake_param_memory::writes(), w1) << "same hour: nothing saved";
  milliseconds(1000);  // 6:00
  global_time.slow_calc(&global_time);
  EXPECT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 6u * 64u);
  EXPECT_EQ(global_time.PrevWriteSPIHour, 6);

  // The hour is still 6, so only the request can cause this save. The pass also clears the flag,
  // so one request gives one save.
  global_time.WtiteSPI_flag = 1;
  const unsigned w2 = fake_param_memory::writes();
  global_time.slow_calc(&global_time);
  EXPECT_GT(fake_param_memory::writes(), w2);
  EXPECT_EQ(global_time.WtiteSPI_flag, 0);
}

TEST_F(GlobalTime, FirstPassDoesNotSaveWhenTheLoadedHourIsZero) {
  // 12 is 0 h 12 min. The loaded hour equals the default hour of the last save, so the pass sees
  // no change and leaves the memory alone.
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 12);
  global_time.init(&global_time);
  const unsigned w = fake_param_memory::writes();
  global_time.slow_calc(&global_time);
  EXPECT_EQ(fake_param_memory::writes(), w);
}

// A drive-interface meter reset zeroes hour and minute and requests a save. The background may
// come before the next millisecond has repacked the meter: what it stores is still 0.
TEST_F(GlobalTime, MeterResetIsStoredEvenBeforeTheNextMillisecond) {
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 40 * 64 + 10);
  global_time.init(&global_time);
  millisecond();
  global_time.slow_calc(&global_time);
  ASSERT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 40u * 64u + 10u);

  // The reset touches only the unpacked hour and minute. PowerOn_time still holds 40 * 64 + 10 =
  // 2570 from the last millisecond, and a save that wrote it as it stands would bring the old
  // meter back after a restart. slow_calc therefore has to pack the date itself before it writes.
  power_set().relative_date.hour = 0;
  power_set().relative_date.minute = 0;
  global_time.WtiteSPI_flag = 1;
  global_time.slow_calc(&global_time);  // no ms_calc in between
  EXPECT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 0u);
  EXPECT_EQ(global_time.PowerOn_time, 0);

  // After a power cycle the meter starts from 0.
  global_time = GLOBAL_TIME_DEFAULTS;
  // RAM has just gone back to its defaults, so the hour can only come from the memory.
  global_time.init(&global_time);
  EXPECT_EQ(power_set().relative_date.hour, 0);
}

TEST_F(GlobalTime, RestartRoundTripKeepsBothMeters) {
  global_time.init(&global_time);
  power_set().relative_date.hour = 123;
  power_set().relative_date.minute = 45;
  oper_set().relative_date.hour = 67;
  oper_set().relative_date.minute = 8;
  // The first pass saves because hour 123 differs from the default of 0. Both meters go out in
  // that pass, packed from the hours and minutes set just above.
  global_time.slow_calc(&global_time);
  EXPECT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 123u * 64u + 45u);

  global_time = GLOBAL_TIME_DEFAULTS;
  global_time.init(&global_time);
  // One millisecond is too short to move a minute, but it runs ms_calc once before the packed and
  // plain-minute values are checked.
  millisecond();
  EXPECT_EQ(power_set().relative_date.hour, 123);
  EXPECT_EQ(power_set().relative_date.minute, 45);
  EXPECT_EQ(oper_set().relative_date.hour, 67);
  EXPECT_EQ(oper_set().relative_date.minute, 8);
  EXPECT_EQ(oper_packed(), 67 * 64 + 8);
  EXPECT_EQ(oper_min(), 67 * 60 + 8);
}

TEST_F(GlobalTime, OperatingMeterCountsOnlyWhereTheImageSwitchesItOn) {
  global_time.init(&global_time);
#if FW_IMAGE_TRACTION_DRIVE
  fake_time_sources::drive_operating = true;
#elif FW_IMAGE_CONVERTER_BRAKE
  fake_time_sources::ic_operating = true;  // the brake chopper stays off
#endif
  // ms_calc switches the operating set on after the first millisecond's steps: 60001 ms hold
  // 60000 counted ones.
  milliseconds(60001);
  // On the other images nothing switches the operating set on, so it must stay at 0 while the
  // power-on meter runs.
  const bool counts = FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_CONVERTER_BRAKE;
  EXPECT_EQ(oper_set().relative_date.minute, counts ? 1 : 0);
  EXPECT_EQ(power_set().relative_date.minute, 1);
#if FW_IMAGE_CONVERTER_BRAKE
  EXPECT_EQ(global_time.brOperTimeStr.relative_date.minute, 0);
  fake_time_sources::ic_operating = false;
  fake_time_sources::br_operating = true;
  // The first of these milliseconds is still counted by the converter set, because its switch-off
  // acts only afterwards. That set ends at 60001 counted milliseconds, still minute 1, and the
  // brake set counts the remaining 60000, its first full minute.
  milliseconds(60001);
  EXPECT_EQ(global_time.icOperTimeStr.relative_date.minute, 1);
  EXPECT_EQ(global_time.brOperTimeStr.relative_date.minute, 1);
  EXPECT_EQ(global_time.br_operational_time, 1);
#endif
#if FW_IMAGE_TRACTION_DRIVE
  fake_time_sources::drive_operating = false;
  // The operating set may still count the first millisecond here, which is far from a second
  // minute, so it stays at 1 while the power-on meter reaches 2.
  milliseconds(60000);
  EXPECT_EQ(oper_set().relative_date.minute, 1);
  EXPECT_EQ(power_set().relative_date.minute, 2);
#endif
}

#if FW_IMAGE_CONVERTER_BRAKE
TEST_F(GlobalTime, BothOperatingMetersHaveTheirOwnCells) {
  // The two hours differ, so a meter loaded from the other one's cell would show at once.
  store_u32(GLOBAL_TIME_IC_OPERATIONAL_TIME_ADDR, 10 * 64 + 1);
  store_u32(GLOBAL_TIME_BR_OPERATIONAL_TIME_ADDR, 20 * 64 + 2);
  global_time.init(&global_time);
  EXPECT_EQ(global_time.icOperTimeStr.relative_date.hour, 10);
  EXPECT_EQ(global_time.brOperTimeStr.relative_date.hour, 20);
  EXPECT_EQ(global_time.brOperTimeStr.relative_date.minute, 2);
}
#endif

#if !FW_IMAGE_TRACTION_DRIVE
TEST_F(GlobalTime, EraseRequestZeroesEveryMeterInRamAndMemory) {
  store_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR, 9 * 64 + 9);
  store_u32(6504, 8 * 64 + 8);
  global_time.init(&global_time);
  // 1500 ms gives second 1 and millisecond 500, so the checks below can tell the cleared second
  // from the millisecond that the erase leaves alone.
  milliseconds(1500);
  global_time.eraseTimeFlg = 1;
  global_time.slow_calc(&global_time);
  EXPECT_EQ(global_time.eraseTimeFlg, 0);
  EXPECT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 0u);
  EXPECT_EQ(stored_u32(6504), 0u);
#if FW_IMAGE_CONVERTER_BRAKE
  EXPECT_EQ(stored_u32(GLOBAL_TIME_BR_OPERATIONAL_TIME_ADDR), 0u);
#endif
  EXPECT_EQ(power_set().relative_date.hour, 0);
  EXPECT_EQ(power_set().relative_date.second, 0);
  EXPECT_EQ(power_set().relative_date.millisecond, 500);  // left as it was
  EXPECT_EQ(global_time.PowerOn_time, 0);
  EXPECT_EQ(oper_packed(), 0);
  // Another millisecond and background pass must not bring the old meter back. They repack and
  // save from the hour and minute that the erase has cleared.
  millisecond();
  global_time.slow_calc(&global_time);
  EXPECT_EQ(stored_u32(GLOBAL_TIME_POWER_ON_TIME_ADDR), 0u);
}
#endif

#if FW_IMAGE_TRACTION_MASTER
TEST_F(GlobalTime, MasterMirrorsTheRealTimeClockWhileTimeTypeIsOne) {
  // The clock is set before init() because init() already copies it, without waiting for the first
  // millisecond. time_type needs no setting, since its default is 1.
  fake_time_sources::rtc_packed = pack({.second = 30, .minute = 20, .hour = 10, .year = 24, .month = 3, .day = 15});
  global_time.init(&global_time);
  EXPECT_EQ(global_time.absolute_time.day, 15);
  EXPECT_EQ(global_time.absolute_time.hour, 10);
  EXPECT_EQ(global_time.absolute_time.year, 24);
  fake_time_sources::rtc_packed = pack({.second = 31, .minute = 20, .hour = 10, .year = 24, .month = 3, .day = 15});
  millisecond();
  EXPECT_EQ(global_time.absolute_time.second, 31);
  // With the mirroring off, the clock going to 0 must not reach absolute_time. The second stays at
  // the last copied 31.
  global_time.time_type = 0;
  fake_time_sources::rtc_packed = 0;
  millisecond();
  EXPECT_EQ(global_time.absolute_time.second, 31);
}
#endif

#if FW_IMAGE_DIO
// Gathers the running calendar in the field order second, minute, hour, year, month, day. Packing
// the result lets a whole date and time be compared as one number.
Fields calendar() {
  const RELATIVE_DATE& d = global_time.absoluteTimeStr.relative_date;
  return Fields{static_cast<uint16_t>(d.second), static_cast<uint16_t>(d.minute), static_cast<uint16_t>(d.hour),
                static_cast<uint16_t>(d.year),   static_cast<uint16_t>(d.month),  static_cast<uint16_t>(d.day)};
}

// One millisecond from hh:mm:ss.999 of the start date.
TEST_F(GlobalTime, CalendarRolloverTable) {
  struct Row {
    const char* name;
    Fields from, to;
  };
  // The fields are second, minute, hour, year, month, day, so {59, 59, 23, 24, 2, 28} is 23:59:59
  // on 28 February 2024. Year 0 stands for 2000, which is a leap year although it ends a century.
  const Row rows[] = {
      {"no rollover within the hour", {59, 10, 10, 23, 5, 5}, {0, 11, 10, 23, 5, 5}},
      {"to the next hour", {59, 59, 10, 23, 5, 5}, {0, 0, 11, 23, 5, 5}},
      {"to the next day", {59, 59, 23, 23, 5, 5}, {0, 0, 0, 23, 5, 6}},
      {"31 January", {59, 59, 23, 23, 1, 31}, {0, 0, 0, 23, 2, 1}},
      {"28 February, leap year", {59, 59, 23, 24, 2, 28}, {0, 0, 0, 24, 2, 29}},
      {"29 February, leap year", {59, 59, 23, 24, 2, 29}, {0, 0, 0, 24, 3, 1}},
      {"28 February, common year", {59, 59, 23, 23, 2, 28}, {0, 0, 0, 23, 3, 1}},
      {"28 February 2000", {59, 59, 23, 0, 2, 28}, {0, 0, 0, 0, 2, 29}},
      {"30 April", {59, 59, 23, 23, 4, 30}, {0, 0, 0, 23, 5, 1}},
      {"30 June", {59, 59, 23, 23, 6, 30}, {0, 0, 0, 23, 7, 1}},
      {"31 July", {59, 59, 23, 23, 7, 31}, {0, 0, 0, 23, 8, 1}},
      {"30 November", {59, 59, 23, 23, 11, 30}, {0, 0, 0, 23, 12, 1}},
      {"year end", {59, 59, 23, 23, 12, 31}, {0, 0, 0, 24, 1, 1}},
  };
  for (const auto& r : rows) {
    global_time = GLOBAL_TIME_DEFAULTS;
    global_time.init(&global_time);
    ASSERT_TRUE(global_time.loadPackedTime(pack(r.from), &global_time.absoluteTimeStr)) << r.name;
    // The calendar counts only while ON is set, and this test sets it by hand instead of going
    // through the clock or an unpack request. The millisecond is placed at 999 after the load, so
    // that a single step carries through all the fields.
    global_time.absoluteTimeStr.ON = 1;
    global_time.absoluteTimeStr.relative_date.millisecond = 999;
    millisecond();
    const Fields got = calendar();
    EXPECT_EQ(pack(got), pack(r.to)) << r.name << ": day " << got.day << " month " << got.month << " year "
                                     << got.year << " " << got.hour << ":" << got.minute << ":" << got.second;
    EXPECT_EQ(global_time.packedAbsoluteTime, pack(r.to)) << r.name;
  }
}

TEST_F(GlobalTime, CalendarFromAValidClockRollsOverWithoutAnUnpack) {
  fake_time_sources::rtc_ok = true;
  fake_time_sources::rtc_packed = pack({.second = 59, .minute = 59, .hour = 23, .year = 25, .month = 4, .day = 30});
  global_time.init(&global_time);
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 1);
  // init() has to set the length of the month along with the date. The rollover below depends on
  // it: 30 April has to be recognised as the last day although no unpack request was made.
  EXPECT_EQ(global_time.absoluteTimeStr.daysInMonth, 30);
  fake_time_sources::rtc_ok = false;  // whatever the clock does later, the calendar runs
  milliseconds(1000);
  EXPECT_EQ(global_time.packedAbsoluteTime, pack({.second = 0, .minute = 0, .hour = 0, .year = 25, .month = 5, .day = 1}));
}

TEST_F(GlobalTime, CalendarWaitsForTheClockToBecomeValid) {
  global_time.init(&global_time);
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 0);
  // With no valid clock the calendar stands still, not even counting milliseconds, rather than
  // running from an arbitrary date.
  milliseconds(5);
  EXPECT_EQ(global_time.absoluteTimeStr.relative_date.millisecond, 0);
  fake_time_sources::rtc_ok = true;
  fake_time_sources::rtc_packed = pack({.second = 1, .minute = 2, .hour = 3, .year = 24, .month = 6, .day = 7});
  millisecond();
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 1);
  // The millisecond that finds the clock valid takes over its time without also adding a second to
  // it.
  EXPECT_EQ(global_time.packedAbsoluteTime, fake_time_sources::rtc_packed);
}

// Times that do not exist, from the clock or the network: the calendar keeps its date and the
// day table is never indexed by them.
TEST_F(GlobalTime, InvalidPackedTimeFromOutsideIsRefused) {
  struct Row {
    const char* name;
    Fields f;
  };
  // The limit for the day depends on month and year together. Day 31 is refused for April, and 29
  // February is refused for 2023 but accepted for 2024 in the rollover table above.
  const Row rows[] = {
      {"month 0", {0, 0, 0, 24, 0, 1}},          {"month 13", {0, 0, 0, 24, 13, 1}},
      {"month 15", {0, 0, 0, 24, 15, 1}},        {"day 0", {0, 0, 0, 24, 5, 0}},
      {"31 April", {0, 0, 0, 24, 4, 31}},        {"29 February 2023", {0, 0, 0, 23, 2, 29}},
      {"hour 24", {0, 0, 24, 24, 5, 5}},         {"minute 60", {0, 60, 0, 24, 5, 5}},
      {"second 63", {63, 0, 0, 24, 5, 5}},
  };
  const Fields good{10, 20, 12, 24, 5, 5};
  for (const auto& r : rows) {
    global_time = GLOBAL_TIME_DEFAULTS;
    global_time.init(&global_time);
    ASSERT_TRUE(global_time.loadPackedTime(pack(good), &global_time.absoluteTimeStr));
    global_time.absoluteTimeStr.ON = 1;
    // A refused time must not be written in part. If the fields were stored before the check, the
    // calendar would be left with a mix of the two dates.
    EXPECT_FALSE(global_time.loadPackedTime(pack(r.f), &global_time.absoluteTimeStr)) << r.name;
    EXPECT_EQ(pack(calendar()), pack(good)) << r.name;

    // The same time arriving as the clock's time after a set request.
    fake_time_sources::rtc_packed = pack(r.f);
    global_time.unpackAbsTimeFlag = 1;
#if FW_IMAGE_DIO_MODULE_EARLY
    // This revision unpacks its own packed time instead of the clock's, so the bad value has to be
    // placed there to reach the check.
    global_time.packedAbsoluteTime = pack(r.f);
#endif
    millisecond();
    // The request is used up even though its time was refused, so the same bad value is not tried
    // again each millisecond.
    EXPECT_EQ(global_time.unpackAbsTimeFlag, 0) << r.name;
    EXPECT_EQ(pack(calendar()), pack(good)) << r.name;
    // The packed time is rebuilt from the calendar that was kept, which also replaces the bad
    // value written to it above.
    EXPECT_EQ(global_time.packedAbsoluteTime, pack(good)) << r.name;
  }
  // A clock that reports OK with an impossible date does not start the calendar.
  global_time = GLOBAL_TIME_DEFAULTS;
  fake_time_sources::rtc_ok = true;
  fake_time_sources::rtc_packed = pack({0, 0, 0, 24, 14, 1});
  global_time.init(&global_time);
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 0);
}

#if FW_IMAGE_DIO_MODULE
TEST_F(GlobalTime, UnpackWaitsUntilTheClockHasTakenItsNewTime) {
  global_time.init(&global_time);
  const uint32_t t = pack({.second = 5, .minute = 6, .hour = 7, .year = 26, .month = 8, .day = 9});
  fake_time_sources::rtc_packed = t;
  fake_time_sources::rtc_set_pending = true;
  global_time.unpackAbsTimeFlag = 1;
  millisecond();
  // While the clock still has a new time pending, the request stays set and the calendar stays
  // off. Unpacking now could pick up the time from before the change.
  EXPECT_EQ(global_time.unpackAbsTimeFlag, 1);
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 0);
  fake_time_sources::rtc_set_pending = false;
  millisecond();
  EXPECT_EQ(global_time.unpackAbsTimeFlag, 0);
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 1);
  EXPECT_EQ(global_time.packedAbsoluteTime, t);
}
#else
TEST_F(GlobalTime, EarlierRevisionUnpacksItsOwnPackedTime) {
  global_time.init(&global_time);
  const uint32_t t = pack({.second = 5, .minute = 6, .hour = 7, .year = 26, .month = 8, .day = 9});
  // Here the time to load comes from packedAbsoluteTime itself. The clock's packed value is left
  // alone, so the result cannot have come from there.
  global_time.packedAbsoluteTime = t;
  global_time.unpackAbsTimeFlag = 1;
  fake_time_sources::rtc_set_pending = true;  // not waited for on this revision
  millisecond();
  EXPECT_EQ(global_time.absoluteTimeStr.ON, 1);
  EXPECT_EQ(global_time.packedAbsoluteTime, t);
}
#endif

TEST_F(GlobalTime, OperatingMeterOfTheIoModuleStaysAtItsLoadedValue) {
  store_u32(6504, 77 * 64 + 7);
  global_time.init(&global_time);
  global_time.operTimeStr.ON = 1;  // whoever sets it, the next millisecond clears it
  // 61 s is more than a minute, so a set that kept counting would reach 77 h 8 min, packed 4936
  // instead of 4935.
  milliseconds(61000);
  EXPECT_EQ(global_time.operational_time, 77 * 64 + 7);
}
#endif

}  // namespace
