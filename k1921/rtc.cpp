#include "k1921/rtc.h"

#include "common/packed_time.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/rtc.h"
#include "platform/k1921/timer.h"

#if FW_IMAGE_TRACTION_DRIVE
constinit SRTCClock RTCclock = RTC_CLOCK_DEFAULTS;
#elif FW_IMAGE_TRACTION_MASTER
constinit SRTCClock spiclock = RTC_CLOCK_DEFAULTS;
#endif

namespace {
using namespace k1921;

// Fields shared between the 1 ms or CAN interrupt and the background: single volatile accesses.
template <typename T>
T shared_load(const T& v) {
  return *static_cast<const volatile T*>(&v);
}
template <typename T>
void shared_store(T& v, T x) {
  *static_cast<volatile T*>(&v) = x;
}

using CalendarTime = fw::packed_time::Fields;
using fw::packed_time::pack;
using fw::packed_time::unpack;

// A date and time that exists, within the years the packed form can carry (a time set from
// integer fields may hold any year).
bool settable(const CalendarTime& t) { return t.year <= 63 && fw::packed_time::valid(t); }

// Day of the week, 0 = Sunday, of a valid date in 2000 + year.
uint16_t day_of_week(uint16_t day, uint16_t month, uint16_t year) {
  // January and February count as months 11 and 12 of the year before, so the full year
  // (not the two digits) must go in, or 2000's first two months come out wrong.
  const int32_t a = (14 - static_cast<int32_t>(month)) / 12;
  const int32_t y = 2000 + static_cast<int32_t>(year) - a;
  const int32_t m = static_cast<int32_t>(month) + 12 * a - 2;
  return static_cast<uint16_t>((day + y + y / 4 - y / 100 + y / 400 + (31 * m) / 12) % 7);
}

uint16_t ms_in_day(uint16_t hour, uint16_t minute, uint16_t second) {
  return static_cast<uint16_t>((hour * 3600000u + minute * 60000u + second * 1000u) & 0xFFFFu);
}

template <typename Tens>
uint16_t from_bcd(uint32_t reg, bool* ok) {
  const uint32_t units = RTC_UNITS::get(reg);
  if (units > 9) *ok = false;
  return static_cast<uint16_t>(Tens::get(reg) * 10u + units);
}
template <typename Tens>
uint32_t to_bcd(uint16_t v) {
  return Tens::val(v / 10u) | RTC_UNITS::val(v % 10u);
}

#if !FW_IMAGE_TRACTION_DRIVE
uint32_t read_subseconds(RtcBlock* r) {
  r->SHDW = 0;
  const uint32_t v = r->PSECONDS;
  r->SHDW = RTC_SHDW_FOLLOW;
  return v;
}

// Starts the free-running timer 2 if nobody has yet and waits `ticks` of it. Besides the
// timer's count, the passes are bounded, so a timer that does not count cannot hold the
// start-up.
void wait_timer2(uint32_t ticks) {
  TimerBlock* t2 = NT_TIMER2();
  if (!(t2->CTRL & TIMER_CTRL_ON)) {
    t2->RELOAD = 0xFFFFFFFFu;
    t2->CTRL |= TIMER_CTRL_ON;
  }
  constexpr uint32_t kMaxPasses = 10000000;
  const uint32_t start = t2->VALUE;
  for (uint32_t pass = 0; pass < kMaxPasses; ++pass) {
    if (static_cast<uint32_t>(start - t2->VALUE) >= ticks) return;  // a down-counter
  }
}
#endif

// The ClockOk of a clock that the 1 ms step has not judged yet: just read, with a good time.
void judge_after_read(SRTCClock* p, bool oscillator_runs) {
  p->secondPrev = p->second;
  p->stoppedCounter = 0;
  p->ClockOk = (oscillator_runs && !p->error && p->year <= RTC_CLOCK_MAX_YEAR) ? 1 : 0;
}

}  // namespace

// Reads the RTC before the global time and the event log start, so that ClockOk is 1 only
// with a real time in packed_time (those read both at once).
void RTC_Clock_Init(SRTCClock* p) {
#if FW_IMAGE_TRACTION_DRIVE
  RTC_Clock_Read_Time(p);
  judge_after_read(p, true);
#else
  RtcBlock* r = NT_RTC();
  const uint32_t before = read_subseconds(r);
  wait_timer2(RTC_CLOCK_OSC_TEST_TICKS);
  const uint32_t after = read_subseconds(r);
  const bool oscillator_runs = ((before ^ after) & 0x3FFu) != 0;
  RTC_Clock_Read_Time(p);
  judge_after_read(p, oscillator_runs);
  // A failed oscillator test counts as 10 s without a new second, so that the 1 ms step keeps
  // ClockOk at 0 until it sees the seconds move.
  if (!oscillator_runs) p->stoppedCounter = RTC_CLOCK_STOPPED_MS;
#endif
}

void RTC_Clock_Read_Time(SRTCClock* p) {
  RtcBlock* r = NT_RTC();
  r->SHDW = 0;  // one consistent snapshot for the whole sequence
  const uint32_t sec = r->SECOND;
  const uint32_t min = r->MINUTE;
  const uint32_t hour = r->HOUR;
  const uint32_t wday = r->WDAY;
  const uint32_t day = r->DAY;
  const uint32_t month = r->MONTH;
  const uint32_t year = r->YEAR;
  r->SHDW = RTC_SHDW_FOLLOW;
  FW_PREEMPT_POINT("rtc.read");

  bool ok = true;
  CalendarTime t{};
  t.second = from_bcd<RTC_SECOND_TENS>(sec, &ok);
  t.minute = from_bcd<RTC_MINUTE_TENS>(min, &ok);
  t.hour = from_bcd<RTC_HOUR_TENS>(hour, &ok);
  t.day = from_bcd<RTC_DAY_TENS>(day, &ok);
  t.month = from_bcd<RTC_MONTH_TENS>(month, &ok);
  t.year = from_bcd<RTC_YEAR_TENS>(year, &ok);
  p->second = t.second;
  p->minute = t.minute;
  p->hour = t.hour;
  p->DOW = static_cast<uint16_t>(RTC_WDAY::get(wday));
  p->day = t.day;
  p->month = t.month;
  p->year = t.year;
  p->packed_time = pack(t);
  shared_store<uint16_t>(p->error, (ok && settable(t)) ? 0 : 1);
}

void RTC_Clock_Set_Time(SRTCClock* p) {
  p->tryCounter = 0;
  CalendarTime t{.second = p->second, .minute = p->minute, .hour = p->hour, .year = p->year, .month = p->month, .day = p->day};
  const uint32_t to_set = shared_load(p->timeToSet);
  if (to_set != 0) t = unpack(to_set);
  // A time from outside that does not exist would leave the counters in a state they never
  // leave by counting; the RTC keeps its time instead.
  if (!settable(t)) return;
  p->second = t.second;
  p->minute = t.minute;
  p->hour = t.hour;
  p->year = t.year;
  p->month = t.month;
  p->day = t.day;
  p->msInDay = ms_in_day(t.hour, t.minute, t.second);
  p->DOW = day_of_week(t.day, t.month, t.year);

  RtcBlock* r = NT_RTC();
  r->YEAR = to_bcd<RTC_YEAR_TENS>(t.year);
  r->MONTH = to_bcd<RTC_MONTH_TENS>(t.month);
  r->DAY = to_bcd<RTC_DAY_TENS>(t.day);
  r->WDAY = RTC_WDAY::val(p->DOW);
  r->HOUR = to_bcd<RTC_HOUR_TENS>(t.hour);
  r->MINUTE = to_bcd<RTC_MINUTE_TENS>(t.minute);
  r->SECOND = to_bcd<RTC_SECOND_TENS>(t.second);
}

void RTC_Clock_Ms_Calc(SRTCClock* p) {
  ++p->msInDay;
  if (++p->ms > 999) {
    p->ms = 0;
    shared_store<uint16_t>(p->readTimeFlag, 1);
  }
  const uint16_t second = shared_load(p->second);
  if (second == p->secondPrev) {
    ++p->stoppedCounter;
  } else {
    p->stoppedCounter = 0;
  }
  if (p->stoppedCounter > RTC_CLOCK_STOPPED_MS - 1 || shared_load(p->year) > RTC_CLOCK_MAX_YEAR) {
    p->ClockOk = 0;
    p->stoppedCounter = RTC_CLOCK_STOPPED_MS;
  } else {
    p->ClockOk = shared_load(p->error) ? 0 : 1;
  }
  p->secondPrev = second;
}

void RTC_Clock_Slow_Calc(SRTCClock* p) {
  if (shared_load(p->setTimeFlag) == 1) {
    const uint32_t taken = shared_load(p->timeToSet);
    RTC_Clock_Set_Time(p);
    RTC_Clock_Read_Time(p);
    p->msInDay = ms_in_day(p->hour, p->minute, p->second);
    // A newer time written meanwhile keeps the request for the next pass.
    fw::IrqGuard masked;
    if (p->timeToSet == taken) p->setTimeFlag = 0;
  } else if (shared_load(p->readTimeFlag) == 1) {
    RTC_Clock_Read_Time(p);
    shared_store<uint16_t>(p->readTimeFlag, 0);
  }
}

void RTC_Clock_Time_Written(SRTCClock* p) {
  shared_store(p->timeToSet, shared_load(p->packed_time));
  shared_store<uint16_t>(p->setTimeFlag, 1);
}

#if FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER
void callback_RTC(uint16_t par, uint16_t) {
  constexpr uint16_t kAfterSdoWrite = 1;
#if FW_IMAGE_TRACTION_DRIVE
  if (par == kAfterSdoWrite) RTC_Clock_Time_Written(&RTCclock);
#else
  if (par == kAfterSdoWrite) RTC_Clock_Time_Written(&spiclock);
#endif
}
#endif
