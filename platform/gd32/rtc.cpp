// RTC and PMU functions of the peripheral library stand-in.
#include "platform/gd32/rtc.h"

#include "platform/gd32/pmu.h"

using namespace gd32;

// Sets and reads the RTC calendar and switches write access to the backup domain. That access has
// to be enabled first; then two keys in WPK open the RTC registers, and the lock key closes them
// again even after a timeout. rtc_init ends with the synchronisation wait, which sends the keys
// anew because rtc_init has locked by then.
ErrStatus rtc_register_sync_wait() {
  RtcRegs& r = rtc_regs();
  r.WPK = kRtcUnlock1;
  r.WPK = kRtcUnlock2;
  r.STAT &= ~RTC_STAT_RSYNF::mask;
  ErrStatus ok = ERROR;
  for (uint32_t i = 0; i < RTC_RSYNF_TIMEOUT; ++i) {
    if (RTC_STAT_RSYNF::get(r.STAT) != 0) {
      ok = SUCCESS;
      break;
    }
  }
  r.WPK = kRtcLock;
  return ok;
}

ErrStatus rtc_init(const rtc_parameter_struct* p) {
  RtcRegs& r = rtc_regs();
  r.WPK = kRtcUnlock1;
  r.WPK = kRtcUnlock2;
  r.STAT |= RTC_STAT_INITM::mask;
  bool init = false;
  for (uint32_t i = 0; i < RTC_INITM_TIMEOUT; ++i) {
    if (RTC_STAT_INITF::get(r.STAT) != 0) {
      init = true;
      break;
    }
  }
  ErrStatus result = ERROR;
  // Without INITF nothing is written to the calendar, and the function locks and returns ERROR.
  if (init) {
    r.PSC = RTC_PSC_FACTOR_A::val(p->factor_asyn) | RTC_PSC_FACTOR_S::val(p->factor_syn);
    r.TIME = static_cast<uint32_t>(p->second) | static_cast<uint32_t>(p->minute) << 8 |
             static_cast<uint32_t>(p->hour) << 16 | (p->am_pm == RTC_PM ? RTC_TIME_PM::mask : 0u);
    // Saturday 2026-02-28 gives 0x28 | 0x02 << 8 | 6 << 13 | 0x26 << 16 = 0x0026C228.
    r.DATE = static_cast<uint32_t>(p->date) | static_cast<uint32_t>(p->month) << 8 |
             RTC_DATE_DOW::val(p->day_of_week) | static_cast<uint32_t>(p->year) << 16;
    r.CTL.modify(RTC_CTL_CS::mask, p->display_format == RTC_12HOUR ? RTC_CTL_CS::mask : 0u);
    r.STAT &= ~RTC_STAT_INITM::mask;
    result = SUCCESS;
  }
  r.WPK = kRtcLock;
  if (result == SUCCESS) result = rtc_register_sync_wait();
  return result;
}

void rtc_current_time_get(rtc_parameter_struct* p) {
  RtcRegs& r = rtc_regs();
  // One read per register keeps its fields consistent: seconds and minutes cannot come from either
  // side of a carry. The values stay BCD, so 0x59 means 59.
  const uint32_t t = r.TIME;
  const uint32_t d = r.DATE;
  const uint32_t psc = r.PSC;
  const uint32_t ctl = r.CTL;
  p->second = static_cast<uint8_t>(t & 0x7Fu);
  p->minute = static_cast<uint8_t>((t >> 8) & 0x7Fu);
  p->hour = static_cast<uint8_t>((t >> 16) & 0x3Fu);
  p->am_pm = RTC_TIME_PM::get(t) ? RTC_PM : RTC_AM;
  p->date = static_cast<uint8_t>(d & 0x3Fu);
  p->month = static_cast<uint8_t>((d >> 8) & 0x1Fu);
  p->day_of_week = static_cast<uint8_t>(RTC_DATE_DOW::get(d));
  p->year = static_cast<uint8_t>((d >> 16) & 0xFFu);
  p->factor_asyn = static_cast<uint16_t>(RTC_PSC_FACTOR_A::get(psc));
  p->factor_syn = static_cast<uint16_t>(RTC_PSC_FACTOR_S::get(psc));
  p->display_format = RTC_CTL_CS::get(ctl) ? RTC_12HOUR : RTC_24HOUR;
}

void pmu_backup_write_enable() { pmu_regs().CTL |= PMU_CTL_BKPWEN::mask; }
void pmu_backup_write_disable() { pmu_regs().CTL &= ~PMU_CTL_BKPWEN::mask; }
