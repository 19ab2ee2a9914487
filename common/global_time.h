#pragma once
// Software clocks of the board: the power-on and operating-time hour meters, which survive
// power cycles in the parameter memory, and on the I/O module a calendar clock. The counter
// sets are stepped GLOBAL_TIME_CALC_FREQ times per millisecond; the background saves the
// meters once per power-on hour and on request.
#include <cstddef>
#include <cstdint>

#include "common/packed_time.h"
#include "platform/core/fw_image.h"

// Counter-set steps per millisecond: the fast context of the K1921 boards runs at 10 kHz; the
// I/O module steps its clocks from a 1 kHz interrupt.
#if FW_IMAGE_K1921
inline constexpr uint32_t GLOBAL_TIME_CALC_FREQ = 10;
#else
inline constexpr uint32_t GLOBAL_TIME_CALC_FREQ = 1;
#endif

// Packed hour meters in the parameter memory (4 bytes each, least significant first).
inline constexpr uint16_t GLOBAL_TIME_SPI_START_ADDR = 6500;
inline constexpr uint16_t GLOBAL_TIME_POWER_ON_TIME_ADDR = 6500;
#if FW_IMAGE_CONVERTER_BRAKE
inline constexpr uint16_t GLOBAL_TIME_IC_OPERATIONAL_TIME_ADDR = 6504;
inline constexpr uint16_t GLOBAL_TIME_BR_OPERATIONAL_TIME_ADDR = 6508;
#else
inline constexpr uint16_t GLOBAL_TIME_OPERATIONAL_TIME_ADDR = 6504;
#endif

struct RELATIVE_DATE {
  int16_t millisecond;  // 0-999
  int16_t second;
  int16_t minute;
  int32_t hour;  // meters: hours do not wrap; calendar: 0-23
#if FW_IMAGE_DIO
  int16_t day;
  int16_t month;
  int16_t year;  // two digits
#endif
};

struct SRELATIVE_TIME {
  int32_t ON;                    // counting enabled
  uint32_t tic_isr;              // calls left until the next millisecond is counted
  uint32_t millisecond_counter;  // free-running since start-up
  uint32_t second_counter;       // free-running since start-up
  int16_t delta_millisecond;     // 1 in the call that counted a millisecond
  int16_t delta_second;          // 1 in the call that counted a second
#if FW_IMAGE_DIO
  int16_t recalcDaysInMonth;  // request to recompute daysInMonth
  int16_t daysInMonth;
#endif
  RELATIVE_DATE relative_date;
};
using RELATIVE_TIME = SRELATIVE_TIME;

// Kept in the records of the K1921 images for their layout; not maintained.
struct SABSOLUTE_TIME {
  int16_t second;
  int16_t minute;
  int16_t hour;
  int16_t day;
  int16_t year;
};

struct SGlobalTime;
using TGlobalTime = SGlobalTime;

void GlobalTime_init(SGlobalTime* p);
void GlobalTime_ms_calc(SGlobalTime* p);
void GlobalTime_slow_calc(SGlobalTime* p);
void GlobalTime_read_PowerOn_time(SGlobalTime* p);
void GlobalTime_write_PowerOn_time(SGlobalTime* p);
// On converter_brake both operating meters, input converter then brake chopper.
void GlobalTime_read_oper_time(SGlobalTime* p);
void GlobalTime_write_oper_time(SGlobalTime* p);
#if !FW_IMAGE_TRACTION_DRIVE
void GlobalTime_erase_time(SGlobalTime* p);
#endif
#if FW_IMAGE_K1921
// Steps every counter set once; GLOBAL_TIME_CALC_FREQ calls per millisecond.
void GlobalTime_calc(SGlobalTime* p);
// One step of a meter set.
void GlobalTime_REL_TIME_calc(SRELATIVE_TIME* t);
#else
void GlobalTime_REL_TIME_calc_noDate(SRELATIVE_TIME* t);
// One step of the calendar set: the day, month and year follow the hour.
void GlobalTime_REL_TIME_calc_withDate(SRELATIVE_TIME* t);
// Serves a pending recalcDaysInMonth request of a calendar set.
void GlobalTime_RecalcDaysInMonth(SRELATIVE_TIME* t);
// Unpacks a packed calendar time into a calendar set. A time that does not exist (month
// outside 1-12, day beyond its month, hour, minute or second out of range) leaves the set
// unchanged and gives false.
bool GlobalTime_load_packed_time(uint32_t packed, SRELATIVE_TIME* t);
// The calendar set as packed calendar time.
uint32_t GlobalTime_pack(const SRELATIVE_TIME* t);
#endif

struct SGlobalTime {
#if FW_IMAGE_DIO
  RELATIVE_TIME powerOnTimeStr;
  RELATIVE_TIME operTimeStr;
  RELATIVE_TIME absoluteTimeStr;  // calendar clock: hour 0-23, day, month, year
  int16_t time_type;              // not read on this image
  int32_t PowerOn_time;           // packed power-on meter: hours << 6 | minutes
  int32_t PowerOn_time_min;       // hours * 60 + minutes
  int32_t operational_time;
  int32_t operational_time_min;
  int16_t WtiteSPI_flag;     // request to save the meters at the next background pass
  int32_t PrevWriteSPIHour;  // power-on hour at the last save
  uint16_t eraseTimeFlg;     // 1 = erase the meters at the next background pass
  uint32_t packedAbsoluteTime;
  uint16_t unpackAbsTimeFlag;  // 1 = reload the calendar from the real-time clock
#if FW_IMAGE_DIO_MODULE
  int16_t delta;  // packedAbsoluteTime minus the base board's last time (kept by the network)
#endif
#elif FW_IMAGE_TRACTION_DRIVE
  RELATIVE_TIME relative_time1;  // power-on
  RELATIVE_TIME relative_time2;  // operating: counts while the control state is not 0
  int32_t PowerOn_time;
  int32_t PowerOn_time_min;
  int32_t operational_time;
  int32_t operational_time_min;
  SABSOLUTE_TIME absolute_time;
  int16_t time_type;
  int16_t WtiteSPI_flag;
  int32_t PrevWriteSPIHour;
#elif FW_IMAGE_TRACTION_MASTER
  RELATIVE_TIME powerOnTimeStr;
  RELATIVE_TIME operationalTimeStr;  // no module switches it on
  int32_t PowerOn_time;
  int32_t PowerOn_time_min;
  int32_t operationalTime;
  int32_t operationalTimeMin;
  SABSOLUTE_TIME absolute_time;  // copy of the real-time clock while time_type is 1
  int16_t time_type;
  int16_t WtiteSPI_flag;
  int32_t PrevWriteSPIHour;
  uint16_t eraseTimeFlg;
#else  // converter_brake
  RELATIVE_TIME powerOnTimeStr;
  RELATIVE_TIME brOperTimeStr;  // counts while the brake chopper's control state is not 0
  RELATIVE_TIME icOperTimeStr;  // counts while the input converter's control state is not 0
  int32_t PowerOn_time;
  int32_t PowerOn_time_min;
  int32_t ic_operational_time;
  int32_t ic_operational_time_min;
  int32_t br_operational_time;
  int32_t br_operational_time_min;
  SABSOLUTE_TIME absolute_time;
  int16_t time_type;
  int16_t WtiteSPI_flag;
  int32_t PrevWriteSPIHour;
  uint16_t eraseTimeFlg;
#endif
  void (*init)(SGlobalTime*);
#if FW_IMAGE_K1921
  void (*calc)(SGlobalTime*);
#endif
  void (*ms_calc)(SGlobalTime*);
  void (*slow_calc)(SGlobalTime*);
  void (*read_PowerOn_time)(SGlobalTime*);
  void (*write_PowerOn_time)(SGlobalTime*);
  void (*read_oper_time)(SGlobalTime*);
  void (*write_oper_time)(SGlobalTime*);
#if !FW_IMAGE_TRACTION_DRIVE
  void (*eraseTime)(SGlobalTime*);
#endif
#if FW_IMAGE_DIO
  bool (*loadPackedTime)(uint32_t, SRELATIVE_TIME*);
#endif
};

inline constexpr SGlobalTime GLOBAL_TIME_DEFAULTS = {
    .time_type = 1,
    .init = GlobalTime_init,
#if FW_IMAGE_K1921
    .calc = GlobalTime_calc,
#endif
    .ms_calc = GlobalTime_ms_calc,
    .slow_calc = GlobalTime_slow_calc,
    .read_PowerOn_time = GlobalTime_read_PowerOn_time,
    .write_PowerOn_time = GlobalTime_write_PowerOn_time,
    .read_oper_time = GlobalTime_read_oper_time,
    .write_oper_time = GlobalTime_write_oper_time,
#if !FW_IMAGE_TRACTION_DRIVE
    .eraseTime = GlobalTime_erase_time,
#endif
#if FW_IMAGE_DIO
    .loadPackedTime = GlobalTime_load_packed_time,
#endif
};

// The board's clocks; stepped by the image's interrupts and background loop.
extern TGlobalTime global_time;

// Layouts the dictionaries address.
#if FW_IMAGE_DIO
static_assert(sizeof(RELATIVE_DATE) == 20 && sizeof(SRELATIVE_TIME) == 44);
static_assert(offsetof(SGlobalTime, time_type) == 132 && offsetof(SGlobalTime, PowerOn_time) == 136 &&
              offsetof(SGlobalTime, packedAbsoluteTime) == 164 && offsetof(SGlobalTime, unpackAbsTimeFlag) == 168);
#else
static_assert(sizeof(RELATIVE_DATE) == 12 && sizeof(SRELATIVE_TIME) == 32);
static_assert(offsetof(SGlobalTime, PowerOn_time) == 32 * (FW_IMAGE_CONVERTER_BRAKE ? 3 : 2));
#endif
static_assert(offsetof(SRELATIVE_TIME, relative_date) == (FW_IMAGE_DIO ? 24 : 20));
