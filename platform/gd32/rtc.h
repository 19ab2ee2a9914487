#pragma once
// Real-time clock of the GD32F405 (in the backup domain) and the library's RTC functions.
// Calendar values are BCD, as the registers hold them.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

struct RtcRegs {
  fw::Reg32 TIME;   // 0x00
  fw::Reg32 DATE;   // 0x04
  fw::Reg32 CTL;    // 0x08
  fw::Reg32 STAT;   // 0x0C
  fw::Reg32 PSC;    // 0x10
  uint32_t reserved0[4];
  fw::Reg32 WPK;    // 0x24 write protection key
  uint32_t reserved1[10];
  fw::Reg32 BKP[20];  // 0x50 backup registers
};
static_assert(offsetof(RtcRegs, WPK) == 0x24 && offsetof(RtcRegs, BKP) == 0x50);
inline constexpr uint32_t kRtcBlockSize = 0x400u;
inline RtcRegs& rtc_regs() { return *fw::block_at<RtcRegs>(kRTC); }

using RTC_TIME_SCU = fw::Field<0, 4>;
using RTC_TIME_SCT = fw::Field<4, 3>;
using RTC_TIME_MNU = fw::Field<8, 4>;
using RTC_TIME_MNT = fw::Field<12, 3>;
using RTC_TIME_HRU = fw::Field<16, 4>;
using RTC_TIME_HRT = fw::Field<20, 2>;
using RTC_TIME_PM = fw::Field<22, 1>;
using RTC_DATE_DAYU = fw::Field<0, 4>;
using RTC_DATE_DAYT = fw::Field<4, 2>;
using RTC_DATE_MONU = fw::Field<8, 4>;
using RTC_DATE_MONT = fw::Field<12, 1>;
using RTC_DATE_DOW = fw::Field<13, 3>;
using RTC_DATE_YRU = fw::Field<16, 4>;
using RTC_DATE_YRT = fw::Field<20, 4>;
using RTC_CTL_CS = fw::Field<6, 1>;       // 12-hour format
using RTC_STAT_RSYNF = fw::Field<5, 1>;   // shadow registers synchronised
using RTC_STAT_INITF = fw::Field<6, 1>;   // initialisation allowed
using RTC_STAT_INITM = fw::Field<7, 1>;   // initialisation mode request
using RTC_PSC_FACTOR_S = fw::Field<0, 15>;
using RTC_PSC_FACTOR_A = fw::Field<16, 7>;
inline constexpr uint32_t kRtcUnlock1 = 0xCAu, kRtcUnlock2 = 0x53u, kRtcLock = 0xFFu;

}  // namespace gd32

inline constexpr uint32_t RTC_24HOUR = 0, RTC_12HOUR = 1;
inline constexpr uint32_t RTC_AM = 0, RTC_PM = 1;
// Polls of an RTC flag before a function gives up.
inline constexpr uint32_t RTC_INITM_TIMEOUT = 0x4000u;
inline constexpr uint32_t RTC_RSYNF_TIMEOUT = 0x8000u;

struct rtc_parameter_struct {
  uint8_t year;         // BCD 0x00-0x99
  uint8_t month;        // BCD 0x01-0x12
  uint8_t date;         // BCD 0x01-0x31
  uint8_t day_of_week;  // 1 Monday ... 7 Sunday
  uint8_t hour;         // BCD
  uint8_t minute;       // BCD
  uint8_t second;       // BCD
  uint16_t factor_asyn;  // 0-0x7F
  uint16_t factor_syn;   // 0-0x7FFF
  uint32_t am_pm;
  uint32_t display_format;
};

// Enters initialisation mode, writes prescalers, time and date, leaves it and waits for the
// registers to synchronise; ERROR when a step is not confirmed in time.
ErrStatus rtc_init(const rtc_parameter_struct* p);
// Clears the synchronised flag and waits until the shadow registers are refreshed.
ErrStatus rtc_register_sync_wait();
void rtc_current_time_get(rtc_parameter_struct* p);
