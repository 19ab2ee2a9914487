#pragma once
// K1921VK01T real-time clock NT_RTC: battery-backed counters of the calendar in BCD (tens in
// bits 4 and up, units in bits 0-3), a sub-second counter and the shadow control. Offsets and
// field widths are the chip's; the meaning of the SHDW bit and the rate of the sub-second
// counter are our choice, named here once for the driver and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct RtcBlock {
  fw::Reg32 PSECONDS;  // +0x00 sub-second counter
  fw::Reg32 SECOND;    // +0x04
  fw::Reg32 MINUTE;    // +0x08
  uint32_t reserved0C;
  fw::Reg32 HOUR;  // +0x10
  uint32_t reserved14;
  fw::Reg32 WDAY;  // +0x18 day of the week, 0-6
  uint32_t reserved1C;
  fw::Reg32 DAY;    // +0x20
  fw::Reg32 MONTH;  // +0x24
  fw::Reg32 YEAR;   // +0x28 two-digit year
  fw::Reg32 SHDW;   // +0x2C shadow control
};
static_assert(sizeof(RtcBlock) == 0x30);
static_assert(__builtin_offsetof(RtcBlock, SECOND) == 0x04 && __builtin_offsetof(RtcBlock, MINUTE) == 0x08 &&
              __builtin_offsetof(RtcBlock, HOUR) == 0x10 && __builtin_offsetof(RtcBlock, WDAY) == 0x18 &&
              __builtin_offsetof(RtcBlock, DAY) == 0x20 && __builtin_offsetof(RtcBlock, MONTH) == 0x24 &&
              __builtin_offsetof(RtcBlock, YEAR) == 0x28 && __builtin_offsetof(RtcBlock, SHDW) == 0x2C);

inline constexpr uint32_t kRtcBase = 0xA0023000u;
inline RtcBlock* NT_RTC() { return fw::block_at<RtcBlock>(kRtcBase); }

// BCD fields: units in bits 0-3 everywhere, tens as wide as the largest value needs.
using RTC_UNITS = fw::Field<0, 4>;
using RTC_SECOND_TENS = fw::Field<4, 3>;
using RTC_MINUTE_TENS = fw::Field<4, 3>;
using RTC_HOUR_TENS = fw::Field<4, 2>;
using RTC_DAY_TENS = fw::Field<4, 2>;
using RTC_MONTH_TENS = fw::Field<4, 1>;
using RTC_YEAR_TENS = fw::Field<4, 4>;
using RTC_WDAY = fw::Field<0, 3>;

// Our choice: the sub-second counter counts the 32768 Hz crystal within the second
// (0-32767), so its low 10 bits change many times in the 10 ms of the oscillator test.
using RTC_PSECONDS_COUNT = fw::Field<0, 15>;
inline constexpr uint32_t kRtcCrystalHz = 32768u;

// Our choice for SHDW: with bit 7 set the time registers read the running counters; writing
// 0 freezes them at that instant, so that one read sequence sees one consistent time (no
// carry between reading the seconds and the minutes). Reset value: bit 7 set. Writes to
// the time registers always reach the counters.
inline constexpr uint32_t RTC_SHDW_FOLLOW = 1u << 7;

}  // namespace k1921
