/*
 * Each millisecond step moves the bits from bit_alarm_dropping through bit_alarm, which holds
 * them, to masked_bit_alarm. The slow step can alter mask_alarm, and the next millisecond step
 * applies it.
 */
#pragma once
// Warnings of the master itself: one bit per network unit that is offline, held over a 2 s
// window so that a short loss stays visible, masked for the warning lister.
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t NUM_OF_ALARM_WORDS = 2;
// Bit positions follow the order of offline[] in SM_ALARM_ms_Calc, not that of UdevicesPack: td1
// is bit 3 there and bit 4 here. A new unit needs its entry at the same place in both.
inline constexpr uint16_t A1_OFFLINE_ICBR_1 = 0x0001, A1_OFFLINE_ICBR_2 = 0x0002, A1_OFFLINE_DCDC_1 = 0x0004,
                          A1_OFFLINE_DCDC_2 = 0x0008, A1_OFFLINE_TD_1 = 0x0010, A1_OFFLINE_TD_2 = 0x0020,
                          A1_OFFLINE_TD_3 = 0x0040, A1_OFFLINE_TD_4 = 0x0080, A1_OFFLINE_IPS_DCDCIM = 0x0100,
                          A1_OFFLINE_IPS_IMIM = 0x0200, A1_OFFLINE_CB_BMS = 0x0400, A1_OFFLINE_BMS_1 = 0x0800,
                          A1_OFFLINE_BMS_2 = 0x1000;

struct TSmAlarm;
void SM_ALARM_Init(TSmAlarm* p);
void SM_ALARM_Slow_Calc(TSmAlarm* p);
void SM_ALARM_ms_Calc(TSmAlarm* p);
void SM_ALARM_10ms_Calc(TSmAlarm* p);
void SM_ALARM_Fast_Calc(TSmAlarm* p);
void SM_ALARM_MaskEditInterface(TSmAlarm* p);

struct TSmAlarm {
  int32_t state, state_prev;
  uint16_t bit_alarm_dropping[NUM_OF_ALARM_WORDS];
  uint16_t bit_alarm[NUM_OF_ALARM_WORDS];
  uint16_t masked_bit_alarm[NUM_OF_ALARM_WORDS];
  // A set bit lets the warning through; clearing it leaves bit_alarm as it is.
  uint16_t mask_alarm[NUM_OF_ALARM_WORDS];
  uint32_t alarmDroppingCounter;
  // Counted in calls of ms_calc.
  uint32_t alarmKeepTime;
  // Numbers run from 1 to 32; with 0, the default, the mask stays untouched.
  uint16_t NumOfRWAlarm, RWAlarmState, NumOfRWAlarmPrev, RWAlarmStatePrev;
  void (*init)(TSmAlarm*);
  void (*slow_calc)(TSmAlarm*);
  void (*ms_calc)(TSmAlarm*);
  void (*_10ms_calc)(TSmAlarm*);
  void (*fast_calc)(TSmAlarm*);
};
inline constexpr TSmAlarm SM_ALARM_DEFAULTS = {
    .state = 0, .state_prev = 255, .bit_alarm_dropping = {}, .bit_alarm = {}, .masked_bit_alarm = {},
    .mask_alarm = {0xFFFF, 0xFFFF}, .alarmDroppingCounter = 0, .alarmKeepTime = 2000, .NumOfRWAlarm = 0,
    .RWAlarmState = 0, .NumOfRWAlarmPrev = 0, .RWAlarmStatePrev = 0, .init = SM_ALARM_Init,
    .slow_calc = SM_ALARM_Slow_Calc, .ms_calc = SM_ALARM_ms_Calc, ._10ms_calc = SM_ALARM_10ms_Calc,
    .fast_calc = SM_ALARM_Fast_Calc};

extern constinit TSmAlarm smAlarm;
