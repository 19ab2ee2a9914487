#pragma once
// The I/O module's calendar in the GD32F405's battery-backed real-time clock (32.768 kHz
// crystal): configured only when its backup domain has lost power, read once a second into
// numeric fields and the packed calendar time, set on request from the background.
#include <cstdint>

inline constexpr uint16_t RTC_WRITE_ERROR = 1;
inline constexpr uint16_t RTC_READ_ERROR = 2;
inline constexpr uint16_t RTC_TIMEOUT_ERROR = 3;  // defined, never set
inline constexpr uint16_t RTC_TIMEOUT = 1000;
inline constexpr uint16_t RTC_SECOND_WAITING_TIMEOUT = 10000;
// Validity marker of a configured clock in backup registers 0-3, fixed for the product.
inline constexpr uint32_t RTC_BKP0_CV = 0x44494F4Du;
inline constexpr uint32_t RTC_BKP1_CV = 0x52544331u;
inline constexpr uint32_t RTC_BKP2_CV = 0xA5C3F00Fu;
inline constexpr uint32_t RTC_BKP3_CV = 0x0FF03C5Au;

struct SRTCClock {
  uint16_t ms;          // 0 ... 999, counted by the clock interrupt
  uint16_t error;       // RTC_WRITE_ERROR, RTC_READ_ERROR
  uint16_t tryCounter;  // no code uses it
  uint16_t second, minute, hour;
  uint16_t DOW;         // weekday read from the clock; no code uses it
  uint16_t day, month;
  uint16_t year;        // year - 2000
  uint32_t packed_time;  // day << 27 | month << 23 | year << 17 | hour << 12 | minute << 6 | second
  uint32_t timeToSet;    // packed time to set; 0 sets the numeric fields as they stand
  uint16_t setTimeFlag, readTimeFlag;
  uint16_t secondPrev, stoppedCounter;  // no code uses them
  uint16_t ClockOk;      // 1 after a successful read, 0 after a failed read or set
  void (*init)(SRTCClock* p);
  void (*read)(SRTCClock* p);
  void (*set)(SRTCClock* p);
  void (*msCalc)(SRTCClock* p);
  void (*slowCalc)(SRTCClock* p);
};
using TRTCClock = SRTCClock;

void RTC_Clock_Init(TRTCClock* p);
void RTC_Clock_Read_Time(TRTCClock* p);
void RTC_Clock_Set_Time(TRTCClock* p);
void RTC_Clock_Ms_Calc(TRTCClock* p);
void RTC_Clock_Slow_Calc(TRTCClock* p);

constexpr uint32_t rtc_pack_time(uint32_t day, uint32_t month, uint32_t year, uint32_t hour, uint32_t minute,
                                 uint32_t second) {
  return day << 27 | month << 23 | year << 17 | hour << 12 | minute << 6 | second;
}

#define RTC_CLOCK_DEFAULTS                                                                       \
  {.ms = 0, .error = 0, .tryCounter = 0, .second = 0, .minute = 0, .hour = 0, .DOW = 0, .day = 1, \
   .month = 1, .year = 0, .packed_time = 0, .timeToSet = 0, .setTimeFlag = 0, .readTimeFlag = 0, \
   .secondPrev = 0, .stoppedCounter = 0, .ClockOk = 0, .init = RTC_Clock_Init,                  \
   .read = RTC_Clock_Read_Time, .set = RTC_Clock_Set_Time, .msCalc = RTC_Clock_Ms_Calc,          \
   .slowCalc = RTC_Clock_Slow_Calc}

extern TRTCClock rtc;
