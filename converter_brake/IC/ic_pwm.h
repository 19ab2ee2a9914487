#pragma once
// Input-converter PWM on module PWM3 (outputs A and B): set-up, background update of carrier
// frequency, dead time and trip source, and the switching operations of the stage.
#include <cstdint>

#include "common/iq_math.h"

struct SicPwm;
using TicPwm = SicPwm;

void IC_PWM_Init(SicPwm* p);
void IC_PWM_Slow(SicPwm* p);
void IC_PWM_Switching(SicPwm* p);
void IC_PWM_Short(SicPwm* p);
void IC_PWM_On(SicPwm* p);
void IC_PWM_Off(SicPwm* p);
void IC_PWM_UpdateFreq(SicPwm* p);
void IC_PWM_UpdateDeadTime(SicPwm* p);

struct SicPwm {
  int32_t freqNew;        // IQ10 Hz, the requested setting
  int32_t freqkHz;        // IQ10 Hz (despite the name), the setting applied
  int32_t deadTimeUsNew;  // IQ24 us, requested
  int32_t deadTimeUs;     // IQ24 us, applied
  uint16_t deadTimeTicks; // counts of the 12.5 MHz time base
  uint16_t CMPA;
  uint16_t CMPB;
  uint16_t useFPGAasTz;   // 1: the external trip signal trips the stage
  uint16_t fpgaTzState;   // level of the external trip signal
  void (*init)(SicPwm*);
  void (*slow)(SicPwm*);
  void (*swithcing)(SicPwm*);
  void (*shortSwitches)(SicPwm*);
  void (*on)(SicPwm*);
  void (*off)(SicPwm*);
};

inline constexpr int32_t IC_PWM_FREQ_MIN_HZ = 102400;   // IQ10(100.0)
inline constexpr int32_t IC_PWM_FREQ_MAX_HZ = 5120000;  // IQ10(5000.0)
inline constexpr int32_t IC_PWM_DB_MIN_US = 33554432;   // IQ24(2.0)
inline constexpr int32_t IC_PWM_DB_MAX_US = 838860800;  // IQ24(50.0)
inline constexpr unsigned IC_PWM_MODULE = 3;

inline constexpr SicPwm IC_PWM_DEFAULTS = {
    .freqNew = 200,
    .freqkHz = 0,
    .deadTimeUsNew = _IQ24(3.2),
    .deadTimeUs = 0,
    .deadTimeTicks = 0,
    .CMPA = 0,
    .CMPB = 0,
    .useFPGAasTz = 0,
    .fpgaTzState = 0,
    .init = IC_PWM_Init,
    .slow = IC_PWM_Slow,
    .swithcing = IC_PWM_Switching,
    .shortSwitches = IC_PWM_Short,
    .on = IC_PWM_On,
    .off = IC_PWM_Off,
};

extern TicPwm icPwm;
