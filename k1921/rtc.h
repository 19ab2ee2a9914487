#pragma once
// Calendar clock of the traction boards on the K1921's battery-backed RTC. The clock object
// mirrors the RTC into integer fields and the packed calendar time once per second (the 1 ms
// step asks, the background reads), tells whether the RTC runs and holds a plausible time
// (ClockOk), and writes a new time that the service tool put into packed_time.
// traction_drive calls its object RTCclock, traction_master spiclock; converter_brake keeps
// no calendar clock.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_image.h"

struct SRTCClock;
using TRTCClock = SRTCClock;

// Years after 2000 above this one are taken for an unset or failed clock.
inline constexpr uint16_t RTC_CLOCK_MAX_YEAR = 47;
// Milliseconds without a new second after which the clock counts as stopped.
inline constexpr uint16_t RTC_CLOCK_STOPPED_MS = 10000;
// Ticks of the 100 MHz free-running timer 2 that the oscillator test of init waits (10 ms).
inline constexpr uint32_t RTC_CLOCK_OSC_TEST_TICKS = 1000000;

void RTC_Clock_Init(SRTCClock* p);
void RTC_Clock_Read_Time(SRTCClock* p);
void RTC_Clock_Set_Time(SRTCClock* p);
void RTC_Clock_Ms_Calc(SRTCClock* p);
void RTC_Clock_Slow_Calc(SRTCClock* p);
// A new time was written into packed_time (the dictionary callback's part, in the CAN
// interrupt): takes it as the time to set before a background read can overwrite it, and asks
// the next background pass to write it.
void RTC_Clock_Time_Written(SRTCClock* p);

// Field order is fixed; the dictionaries address packed_time.
struct SRTCClock {
  uint16_t ms;          // milliseconds since the last read request (0-999)
  uint16_t msInDay;     // milliseconds of the day modulo 65536
  uint16_t error;       // 1 while the last read of the RTC gave no valid time (and before the first)
  uint16_t tryCounter;  // 0 after the clock was set
  uint16_t second;
  uint16_t minute;
  uint16_t hour;
  uint16_t DOW;  // 0-6, 0 = Sunday
  uint16_t day;
  uint16_t month;
  uint16_t year;  // two digits, after 2000
  uint32_t packed_time;  // the time as packed calendar time
  uint32_t timeToSet;    // packed time to be written (0: write the integer fields)
  uint16_t setTimeFlag;   // 1 = write timeToSet at the next background pass
  uint16_t readTimeFlag;  // 1 = read the RTC at the next background pass
  uint16_t secondPrev;    // second at the previous millisecond
  uint16_t stoppedCounter;  // milliseconds without a change of second (held at 10000)
  uint16_t ClockOk;         // 1 = the RTC runs and holds a plausible time
  void (*init)(SRTCClock*);
  void (*read)(SRTCClock*);
  void (*set)(SRTCClock*);
  void (*msCalc)(SRTCClock*);
  void (*slowCalc)(SRTCClock*);
};

inline constexpr SRTCClock RTC_CLOCK_DEFAULTS = {
    .error = 1,
    .init = RTC_Clock_Init,
    .read = RTC_Clock_Read_Time,
    .set = RTC_Clock_Set_Time,
    .msCalc = RTC_Clock_Ms_Calc,
    .slowCalc = RTC_Clock_Slow_Calc,
};

static_assert(offsetof(SRTCClock, year) == 20 && offsetof(SRTCClock, packed_time) == 24 &&
              offsetof(SRTCClock, timeToSet) == 28 && offsetof(SRTCClock, setTimeFlag) == 32 &&
              offsetof(SRTCClock, ClockOk) == 40 && offsetof(SRTCClock, init) % alignof(void*) == 0);

#if FW_IMAGE_TRACTION_DRIVE
extern constinit SRTCClock RTCclock;
#elif FW_IMAGE_TRACTION_MASTER
extern constinit SRTCClock spiclock;
#endif

#if FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER
// Dictionary callback of the clock-setting entry (packed_time): after an SDO write (par 1)
// the written time is taken for setting; other codes do nothing.
void callback_RTC(uint16_t par, uint16_t tag);
#endif
