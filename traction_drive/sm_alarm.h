#pragma once
// Warnings of the traction drive: four 16-bit warning words that follow their conditions every
// millisecond, the drive's warning status bit and the overheat flag of the status PDO, and a
// stall guard that clears the current regulators' integrators.
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t A_CTRL_LOW_UDC = 0x1;
inline constexpr uint16_t A_BRAKE_FAULT = 0x4;
inline constexpr uint16_t A_POS_SENSOR_NOISE = 0x8;
inline constexpr uint16_t A_DEBUG = 0x10;
inline constexpr uint16_t A_SM_PROT_DISABLE = 0x40;
inline constexpr uint16_t A_PDP_DETECTED = 0x80;
inline constexpr uint16_t A_POS_SENSOR_FAULT = 0x100;
inline constexpr uint16_t A_TPIC_VALVES_FAULT = 0x800;
inline constexpr int16_t OVERHAT_TEMP_DELTA = 10;

// Stall guard: counter limit, milliseconds before the integrators are cleared, modulation
// depths (IQ24) that qualify a millisecond and that clear.
inline constexpr int16_t ALARM_ZERO_SPEED_MAX = 10000;
inline constexpr int16_t ALARM_ZERO_SPEED_CLEAR = 1000;
inline constexpr int32_t ALARM_STALL_GAMMA = 0x199999;
inline constexpr int32_t ALARM_STALL_GAMMA_CLEAR = 0x266666;

struct SSmAlarm;
using TSmAlarm = SSmAlarm;

void SM_ALARM_Init(SSmAlarm* p);
void SM_ALARM_Slow_Calc(SSmAlarm* p);
void SM_ALARM_Fast_Calc(SSmAlarm* p);

struct SSmAlarm {
  int16_t state, state_prev;
  int16_t code_alarm;
  int16_t bit_alarm1, bit_alarm2, bit_alarm3, bit_alarm4;
  int16_t alarm_time, E, reset, reset_temp, error;
  int32_t bit_alarm_mix;
  int16_t OverheatFlag;
  void (*init)(SSmAlarm*);
  void (*slow_calc)(SSmAlarm*);
  void (*fast_calc)(SSmAlarm*);
};

inline constexpr SSmAlarm SM_ALARM_DEFAULTS = {
    .init = SM_ALARM_Init,
    .slow_calc = SM_ALARM_Slow_Calc,
    .fast_calc = SM_ALARM_Fast_Calc,
};
static_assert(offsetof(SSmAlarm, bit_alarm1) == 6 && offsetof(SSmAlarm, bit_alarm_mix) == 24 &&
              offsetof(SSmAlarm, OverheatFlag) == 28);

extern TSmAlarm sm_alarm;
extern int16_t ZeroSpeedCounter;
