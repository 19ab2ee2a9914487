// The GD32 real-time clock of the I/O module.
#include "dio_module/rtc_gd32.h"

#include "platform/gd32/pmu.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/rtc.h"

constinit TRTCClock rtc = RTC_CLOCK_DEFAULTS;

namespace {

constexpr uint32_t kMarker[4] = {RTC_BKP0_CV, RTC_BKP1_CV, RTC_BKP2_CV, RTC_BKP3_CV};

constexpr uint8_t to_bcd(uint16_t v) { return static_cast<uint8_t>((v / 10u) << 4 | (v % 10u)); }
constexpr uint16_t from_bcd(uint32_t v, unsigned tens_bits) {
  return static_cast<uint16_t>(((v >> 4) & ((1u << tens_bits) - 1u)) * 10u + (v & 0xFu));
}

bool leap(uint16_t year2000) { return year2000 % 4u == 0; }  // 2000-2099
uint16_t days_in(uint16_t year2000, uint16_t month) {
  static const uint8_t d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year2000) ? 29 : d[month - 1];
}

// Weekday 1 Monday ... 7 Sunday of a date of 2000-2099 (2000-01-01 was a Saturday).
uint8_t weekday(uint16_t year2000, uint16_t month, uint16_t day) {
  uint32_t days = day - 1u;
  for (uint16_t y = 0; y < year2000; ++y) days += leap(y) ? 366u : 365u;
  for (uint16_t m = 1; m < month; ++m) days += days_in(year2000, m);
  return static_cast<uint8_t>((days + 5u) % 7u + 1u);
}

bool marker_present() {
  for (unsigned i = 0; i < 4; ++i) {
    if (gd32::rtc_regs().BKP[i] != kMarker[i]) return false;
  }
  return true;
}

}  // namespace

void RTC_Clock_Init(TRTCClock* p) {
  // The power unit's bus clock first: without it the backup-domain write enable is not taken,
  // and neither the first configuration nor a later setting of the time could reach the clock.
  rcu_periph_clock_enable(RCU_PMU);
  if (!marker_present()) {
    pmu_backup_write_enable();
    rcu_osci_on(RCU_LXTAL);
    const ErrStatus osc = rcu_osci_stab_wait(RCU_LXTAL);
    rcu_rtc_clock_config(RCU_RTCSRC_LXTAL);
    rcu_periph_clock_enable(RCU_RTC);
    const ErrStatus sync = rtc_register_sync_wait();
    // Marked only when the clock runs: an unmarked clock is configured again at the next start.
    if (osc == SUCCESS && sync == SUCCESS) {
      for (unsigned i = 0; i < 4; ++i) gd32::rtc_regs().BKP[i] = kMarker[i];
    }
  }
  RTC_Clock_Read_Time(p);
}

void RTC_Clock_Read_Time(TRTCClock* p) {
  if (rtc_register_sync_wait() != SUCCESS) {
    p->error = RTC_READ_ERROR;
    p->ClockOk = 0;
    return;
  }
  rtc_parameter_struct t{};
  rtc_current_time_get(&t);
  p->second = from_bcd(t.second, 3);
  p->minute = from_bcd(t.minute, 3);
  p->hour = from_bcd(t.hour, 2);
  p->DOW = static_cast<uint16_t>(t.day_of_week & 7u);
  p->day = from_bcd(t.date, 2);
  p->month = from_bcd(t.month, 1);
  p->year = from_bcd(t.year, 4);
  p->packed_time = rtc_pack_time(p->day, p->month, p->year, p->hour, p->minute, p->second);
  p->ClockOk = 1;
}

void RTC_Clock_Set_Time(TRTCClock* p) {
  if (p->timeToSet != 0) {
    const uint32_t v = p->timeToSet;
    p->second = static_cast<uint16_t>(v & 0x3Fu);
    p->minute = static_cast<uint16_t>((v >> 6) & 0x3Fu);
    p->hour = static_cast<uint16_t>((v >> 12) & 0x1Fu);
    p->year = static_cast<uint16_t>((v >> 17) & 0x3Fu);
    p->month = static_cast<uint16_t>((v >> 23) & 0x0Fu);
    p->day = static_cast<uint16_t>((v >> 27) & 0x1Fu);
  }
  // A packed word carries fields wider than the calendar (month 13-15, day 0, hour 24-31,
  // minute or second 60-63): such a time would leave the clock holding an impossible date.
  const bool valid = p->second < 60 && p->minute < 60 && p->hour < 24 && p->year <= 99 && p->month >= 1 &&
                     p->month <= 12 && p->day >= 1 && p->day <= days_in(p->year, p->month);
  if (!valid) {
    p->error = RTC_WRITE_ERROR;
    p->ClockOk = 0;
    return;
  }
  rtc_parameter_struct t{};
  t.second = to_bcd(p->second);
  t.minute = to_bcd(p->minute);
  t.hour = to_bcd(p->hour);
  t.date = to_bcd(p->day);
  t.month = to_bcd(p->month);
  t.year = to_bcd(p->year);
  t.day_of_week = weekday(p->year, p->month, p->day);
  t.factor_asyn = 127;
  t.factor_syn = 255;
  t.am_pm = RTC_AM;
  t.display_format = RTC_24HOUR;
  pmu_backup_write_enable();
  if (rtc_init(&t) != SUCCESS) {
    p->error = RTC_WRITE_ERROR;
    p->ClockOk = 0;
  }
}

void RTC_Clock_Ms_Calc(TRTCClock* p) {
  if (++p->ms >= 1000) {
    p->ms = 0;
    p->readTimeFlag = 1;
  }
}

void RTC_Clock_Slow_Calc(TRTCClock* p) {
  if (p->setTimeFlag == 1) {
    p->set(p);
    p->read(p);
    p->setTimeFlag = 0;
  } else if (p->readTimeFlag == 1) {
    p->read(p);
    p->readTimeFlag = 0;
  }
}
