#include "common/global_time.h"

#include "common/param_memory.h"
#include "common/time_sources.h"
#include "platform/core/fw_irq.h"

constinit TGlobalTime global_time = GLOBAL_TIME_DEFAULTS;

namespace {

// One hour meter: its counter set, its packed and minute copies and its memory cell.
struct Meter {
  SRELATIVE_TIME* set;
  int32_t* packed;
  int32_t* minutes;
  uint16_t address;
};

#if FW_IMAGE_DIO
constexpr int kMeters = 2;
void meters(SGlobalTime* p, Meter (&m)[kMeters]) {
  m[0] = {&p->powerOnTimeStr, &p->PowerOn_time, &p->PowerOn_time_min, GLOBAL_TIME_POWER_ON_TIME_ADDR};
  m[1] = {&p->operTimeStr, &p->operational_time, &p->operational_time_min, GLOBAL_TIME_OPERATIONAL_TIME_ADDR};
}
#elif FW_IMAGE_TRACTION_DRIVE
constexpr int kMeters = 2;
void meters(SGlobalTime* p, Meter (&m)[kMeters]) {
  m[0] = {&p->relative_time1, &p->PowerOn_time, &p->PowerOn_time_min, GLOBAL_TIME_POWER_ON_TIME_ADDR};
  m[1] = {&p->relative_time2, &p->operational_time, &p->operational_time_min, GLOBAL_TIME_OPERATIONAL_TIME_ADDR};
}
#elif FW_IMAGE_TRACTION_MASTER
constexpr int kMeters = 2;
void meters(SGlobalTime* p, Meter (&m)[kMeters]) {
  m[0] = {&p->powerOnTimeStr, &p->PowerOn_time, &p->PowerOn_time_min, GLOBAL_TIME_POWER_ON_TIME_ADDR};
  m[1] = {&p->operationalTimeStr, &p->operationalTime, &p->operationalTimeMin, GLOBAL_TIME_OPERATIONAL_TIME_ADDR};
}
#else
constexpr int kMeters = 3;
void meters(SGlobalTime* p, Meter (&m)[kMeters]) {
  m[0] = {&p->powerOnTimeStr, &p->PowerOn_time, &p->PowerOn_time_min, GLOBAL_TIME_POWER_ON_TIME_ADDR};
  m[1] = {&p->icOperTimeStr, &p->ic_operational_time, &p->ic_operational_time_min,
          GLOBAL_TIME_IC_OPERATIONAL_TIME_ADDR};
  m[2] = {&p->brOperTimeStr, &p->br_operational_time, &p->br_operational_time_min,
          GLOBAL_TIME_BR_OPERATIONAL_TIME_ADDR};
}
#endif

SRELATIVE_TIME* power_on_set(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  return m[0].set;
}

int32_t wrap_int(uint32_t v) { return static_cast<int32_t>(v); }

// Steps a set by one call; true when this call rolled the minute over from 59 to 0. Each
// rollover tests with >=, so a field loaded out of range (a minute of 63) still rolls over.
bool step_to_hour(SRELATIVE_TIME* t) {
  if (t->ON == 0) return false;
  if (t->tic_isr > 0) t->tic_isr -= 1;
  t->delta_millisecond = 0;
  t->delta_second = 0;
  if (t->tic_isr > 0) return false;
  t->tic_isr = GLOBAL_TIME_CALC_FREQ;
  t->millisecond_counter += 1;
  t->delta_millisecond = 1;
  RELATIVE_DATE& d = t->relative_date;
  if (d.millisecond < 999) {
    d.millisecond += 1;
    return false;
  }
  d.millisecond = 0;
  t->second_counter += 1;
  t->delta_second = 1;
  if (d.second < 59) {
    d.second += 1;
    return false;
  }
  d.second = 0;
  if (d.minute < 59) {
    d.minute += 1;
    return false;
  }
  d.minute = 0;
  return true;
}

void step_meter(SRELATIVE_TIME* t) {
  if (step_to_hour(t)) t->relative_date.hour = wrap_int(static_cast<uint32_t>(t->relative_date.hour) + 1u);
}

// Hour and minute of a set as one pair: the counting interrupt (which runs to completion and
// zeroes the minute before it advances the hour) may roll them over between the two loads, so
// the pair is taken again when the hour moved. An hour moves once per 60000 ms, so the second
// try always holds; the third is only a bound.
void read_hour_minute(const SRELATIVE_TIME* t, int32_t& hour, int32_t& minute) {
  const volatile RELATIVE_DATE& d = t->relative_date;
  for (int attempt = 0; attempt < 3; ++attempt) {
    hour = d.hour;
    minute = d.minute;
    if (d.hour == hour) return;
  }
}

// Packed hour meter: hours << 6 | minutes; the minute total: hours * 60 + minutes.
void publish(const Meter& m) {
  int32_t hour, minute;
  read_hour_minute(m.set, hour, minute);
  *m.packed = wrap_int(static_cast<uint32_t>(hour) * 64u + (static_cast<uint32_t>(minute) & 0x3Fu));
  *m.minutes = wrap_int(static_cast<uint32_t>(hour) * 60u + static_cast<uint32_t>(minute));
}

// A cell that was never written (all ones) is a meter at 0; a failed read leaves the RAM value.
void read_meter(const Meter& m) {
  uint8_t b[4];
  if (fw::param_memory::read(m.address, b, sizeof b) != 0) return;
  const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  *m.packed = (v == 0xFFFFFFFFu) ? 0 : wrap_int(v);
}

// Packs from the counters at the time of writing, so a reset of the counters (drive-interface
// command, erase) is what gets stored, not the packed value of the last millisecond.
void write_meter(const Meter& m) {
  publish(m);
  const uint32_t v = static_cast<uint32_t>(*m.packed);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  (void)fw::param_memory::write(m.address, b, sizeof b);  // a failed save is retried at the next hour
}

void unpack_meter(const Meter& m) {
  m.set->relative_date.hour = *m.packed >> 6;
  m.set->relative_date.minute = static_cast<int16_t>(*m.packed & 0x3F);
}

#if FW_IMAGE_DIO
void set_calendar(SRELATIVE_TIME* t, const fw::packed_time::Fields& f) {
  RELATIVE_DATE& d = t->relative_date;
  d.second = static_cast<int16_t>(f.second);
  d.minute = static_cast<int16_t>(f.minute);
  d.hour = f.hour;
  d.year = static_cast<int16_t>(f.year);
  d.month = static_cast<int16_t>(f.month);
  d.day = static_cast<int16_t>(f.day);
  t->recalcDaysInMonth = 1;
  GlobalTime_RecalcDaysInMonth(t);
}

// The calendar follows the real-time clock once that holds a valid time.
void calendar_from_rtc(SGlobalTime* p) {
  SRELATIVE_TIME* t = &p->absoluteTimeStr;
  if (fw::time_sources::rtc_clock_ok()) {
    const fw::packed_time::Fields f = fw::packed_time::unpack(fw::time_sources::rtc_packed_time());
    if (fw::packed_time::valid(f)) {
      set_calendar(t, f);
      t->ON = 1;
      return;
    }
  }
  t->ON = 0;
}
#endif

#if FW_IMAGE_TRACTION_MASTER
void absolute_from_rtc(SGlobalTime* p) {
  const fw::packed_time::Fields f = fw::packed_time::unpack(fw::time_sources::rtc_packed_time());
  p->absolute_time.day = static_cast<int16_t>(f.day);
  p->absolute_time.hour = static_cast<int16_t>(f.hour);
  p->absolute_time.minute = static_cast<int16_t>(f.minute);
  p->absolute_time.second = static_cast<int16_t>(f.second);
  p->absolute_time.year = static_cast<int16_t>(f.year);
}
#endif

}  // namespace

#if FW_IMAGE_K1921
void GlobalTime_REL_TIME_calc(SRELATIVE_TIME* t) { step_meter(t); }

void GlobalTime_calc(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  for (const Meter& x : m) GlobalTime_REL_TIME_calc(x.set);
}
#else
void GlobalTime_REL_TIME_calc_noDate(SRELATIVE_TIME* t) { step_meter(t); }

void GlobalTime_REL_TIME_calc_withDate(SRELATIVE_TIME* t) {
  if (!step_to_hour(t)) return;
  RELATIVE_DATE& d = t->relative_date;
  if (d.hour < 23) {
    d.hour += 1;
    return;
  }
  d.hour = 0;
  if (d.day < t->daysInMonth) {
    d.day += 1;
    return;
  }
  d.day = 1;
  t->recalcDaysInMonth = 1;
  if (d.month >= 12) {
    d.month = 1;
    d.year += 1;
  } else {
    d.month = static_cast<int16_t>(d.month < 1 ? 1 : d.month + 1);
  }
}

void GlobalTime_RecalcDaysInMonth(SRELATIVE_TIME* t) {
  if (t->recalcDaysInMonth == 0) return;
  t->recalcDaysInMonth = 0;
  const RELATIVE_DATE& d = t->relative_date;
  const uint16_t days = fw::packed_time::days_in_month(static_cast<uint16_t>(d.month), static_cast<uint16_t>(d.year));
  t->daysInMonth = static_cast<int16_t>(days != 0 ? days : 31);  // a month out of range heals at its end
}

bool GlobalTime_load_packed_time(uint32_t packed, SRELATIVE_TIME* t) {
  const fw::packed_time::Fields f = fw::packed_time::unpack(packed);
  if (!fw::packed_time::valid(f)) return false;
  set_calendar(t, f);
  return true;
}

uint32_t GlobalTime_pack(const SRELATIVE_TIME* t) {
  const RELATIVE_DATE& d = t->relative_date;
  return fw::packed_time::pack({.second = static_cast<uint16_t>(d.second),
                                .minute = static_cast<uint16_t>(d.minute),
                                .hour = static_cast<uint16_t>(d.hour),
                                .year = static_cast<uint16_t>(d.year),
                                .month = static_cast<uint16_t>(d.month),
                                .day = static_cast<uint16_t>(d.day)});
}
#endif

void GlobalTime_read_PowerOn_time(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  read_meter(m[0]);
}

void GlobalTime_write_PowerOn_time(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  write_meter(m[0]);
}

void GlobalTime_read_oper_time(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  for (int i = 1; i < kMeters; ++i) read_meter(m[i]);
}

void GlobalTime_write_oper_time(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  for (int i = 1; i < kMeters; ++i) write_meter(m[i]);
}

void GlobalTime_init(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  p->read_PowerOn_time(p);
  p->read_oper_time(p);
#if FW_IMAGE_DIO
  calendar_from_rtc(p);
#endif
  m[0].set->ON = 1;
  for (const Meter& x : m) unpack_meter(x);
#if FW_IMAGE_TRACTION_MASTER
  if (p->time_type == 1) absolute_from_rtc(p);
#endif
}

void GlobalTime_ms_calc(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
#if FW_IMAGE_DIO
  if (p->absoluteTimeStr.ON == 0) calendar_from_rtc(p);
  GlobalTime_REL_TIME_calc_noDate(&p->powerOnTimeStr);
  GlobalTime_REL_TIME_calc_noDate(&p->operTimeStr);
  GlobalTime_REL_TIME_calc_withDate(&p->absoluteTimeStr);
  GlobalTime_RecalcDaysInMonth(&p->absoluteTimeStr);
#if FW_IMAGE_DIO_MODULE
  // Waits until the clock has taken the time it was asked to set, then follows it.
  if (p->unpackAbsTimeFlag == 1 && !fw::time_sources::rtc_set_pending()) {
    p->unpackAbsTimeFlag = 0;
    p->packedAbsoluteTime = fw::time_sources::rtc_packed_time();
    if (GlobalTime_load_packed_time(p->packedAbsoluteTime, &p->absoluteTimeStr)) p->absoluteTimeStr.ON = 1;
  }
#else
  if (p->unpackAbsTimeFlag == 1) {
    p->unpackAbsTimeFlag = 0;
    if (GlobalTime_load_packed_time(p->packedAbsoluteTime, &p->absoluteTimeStr)) p->absoluteTimeStr.ON = 1;
  }
#endif
  p->packedAbsoluteTime = GlobalTime_pack(&p->absoluteTimeStr);
  p->operTimeStr.ON = 0;  // the operating meter of this board never counts
#elif FW_IMAGE_TRACTION_DRIVE
  p->relative_time2.ON = fw::time_sources::drive_operating() ? 1 : 0;
#elif FW_IMAGE_CONVERTER_BRAKE
  p->icOperTimeStr.ON = fw::time_sources::ic_operating() ? 1 : 0;
  p->brOperTimeStr.ON = fw::time_sources::br_operating() ? 1 : 0;
#endif
  for (const Meter& x : m) publish(x);
#if FW_IMAGE_TRACTION_MASTER
  if (p->time_type == 1) absolute_from_rtc(p);
#endif
}

void GlobalTime_slow_calc(SGlobalTime* p) {
  const int32_t hour = power_on_set(p)->relative_date.hour;
  if (p->WtiteSPI_flag != 0 || p->PrevWriteSPIHour != hour) {
    p->write_PowerOn_time(p);
    p->write_oper_time(p);
    p->PrevWriteSPIHour = p->PowerOn_time >> 6;  // the hour that was stored
    p->WtiteSPI_flag = 0;
  }
#if !FW_IMAGE_TRACTION_DRIVE
  if (p->eraseTimeFlg == 1) {
    p->eraseTimeFlg = 0;
    p->eraseTime(p);
  }
#endif
}

#if !FW_IMAGE_TRACTION_DRIVE
// Operating meters first, power-on last. The counters are zeroed first and the cells written
// from them, so the interrupt cannot republish the old value in between.
void GlobalTime_erase_time(SGlobalTime* p) {
  Meter m[kMeters];
  meters(p, m);
  {
    fw::IrqGuard masked;
    for (const Meter& x : m) {
      x.set->relative_date.second = 0;
      x.set->relative_date.minute = 0;
      x.set->relative_date.hour = 0;
    }
  }
  for (int i = 1; i < kMeters; ++i) write_meter(m[i]);
  write_meter(m[0]);
}
#endif
