#pragma once
// Alarms: warnings that do not stop the board (module temperatures near their limits, a line
// step, the external trip signal, lost PDOs of the master or the DC/DC converter), each held
// visible for a window and masked for the report.
#include <cstdint>

#include "common/iq_math.h"

inline constexpr uint16_t NUM_OF_ALARM_WORDS = 2;
inline constexpr uint16_t CAN_OFFLINE_TIMEOUT_MS = 10000;
inline constexpr uint16_t UPL_STEP_ALARM_MS = 2000;

struct SSmAlarm;
using TSmAlarm = SSmAlarm;
void SM_ALARM_Init(SSmAlarm* p);
void SM_ALARM_Slow_Calc(SSmAlarm* p);
void SM_ALARM_ms_Calc(SSmAlarm* p);
void SM_ALARM_Fast_Calc(SSmAlarm* p);

struct SSmAlarm {
  int16_t state;
  int16_t state_prev;
  int16_t code_alarm;
  int16_t last_code_alarm;
  int16_t alarm_present;
  uint16_t bit_alarm_dropping[NUM_OF_ALARM_WORDS];
  uint16_t bit_alarm[NUM_OF_ALARM_WORDS];
  uint16_t masked_bit_alarm[NUM_OF_ALARM_WORDS];
  uint16_t mask_alarm[NUM_OF_ALARM_WORDS];
  uint32_t alarmDroppingCounter;
  uint32_t alarmKeepTime;
  int16_t E;
  uint16_t zhtkCan1OfflineTimer;
  uint16_t zhtkCan2OfflineTimer;
  uint16_t plrwCan1OfflineTimer;
  uint16_t plrwCan2OfflineTimer;
  int32_t alarmToFaultTempDelta;
  int32_t temperatureHyst;
  int32_t modelTempOverheat;  // not used
  uint16_t uplStepTimer;
  uint16_t NumOfRWAlarm;
  uint16_t RWAlarmState;
  uint16_t NumOfRWAlarmPrev;
  uint16_t RWAlarmStatePrev;
  void (*init)(SSmAlarm*);
  void (*slow_calc)(SSmAlarm*);
  void (*ms_calc)(SSmAlarm*);
  void (*fast_calc)(SSmAlarm*);
};
inline constexpr SSmAlarm SM_ALARM_DEFAULTS = {
    .state = 0, .state_prev = 255, .code_alarm = 0, .last_code_alarm = 0, .alarm_present = 0,
    .bit_alarm_dropping = {}, .bit_alarm = {}, .masked_bit_alarm = {}, .mask_alarm = {}, .alarmDroppingCounter = 0,
    .alarmKeepTime = 2000, .E = 0, .zhtkCan1OfflineTimer = 0, .zhtkCan2OfflineTimer = 0, .plrwCan1OfflineTimer = 0,
    .plrwCan2OfflineTimer = 0, .alarmToFaultTempDelta = _IQ24(0.5), .temperatureHyst = _IQ24(0.25),
    .modelTempOverheat = 0, .uplStepTimer = 0, .NumOfRWAlarm = 0, .RWAlarmState = 0, .NumOfRWAlarmPrev = 0,
    .RWAlarmStatePrev = 0, .init = SM_ALARM_Init, .slow_calc = SM_ALARM_Slow_Calc, .ms_calc = SM_ALARM_ms_Calc,
    .fast_calc = SM_ALARM_Fast_Calc};

extern TSmAlarm smAlarm;
