#pragma once
// Brake-chopper PWM on module PWM7, output B: on while the counter is below CMPB, so the duty
// cycle is CMPB / period.
#include <cstdint>

struct SbrPwm;
using TbrPwm = SbrPwm;
void BR_PWM_Init(SbrPwm* p);
void BR_PWM_Slow(SbrPwm* p);
void BR_PWM_Calc(SbrPwm* p, int32_t gamma);
void BR_PWM_On(SbrPwm* p);
void BR_PWM_Off(SbrPwm* p);
void BR_PWM_UpdateFreq(SbrPwm* p);

struct SbrPwm {
  int32_t freqNew;  // IQ10 kHz, requested
  int32_t freqkHz;  // IQ10 kHz, applied
  uint16_t CMPB;
  void (*init)(SbrPwm*);
  void (*slow)(SbrPwm*);
  void (*calc)(SbrPwm*, int32_t);
  void (*on)(SbrPwm*);
  void (*off)(SbrPwm*);
};
inline constexpr int32_t BR_PWM_FREQ_MIN_KHZ = 512;    // IQ10(0.5)
inline constexpr int32_t BR_PWM_FREQ_MAX_KHZ = 10240;  // IQ10(10.0)
inline constexpr unsigned BR_PWM_MODULE = 7;

inline constexpr SbrPwm BR_PWM_DEFAULTS = {.freqNew = 1024, .freqkHz = 0, .CMPB = 0, .init = BR_PWM_Init,
                                           .slow = BR_PWM_Slow, .calc = BR_PWM_Calc, .on = BR_PWM_On,
                                           .off = BR_PWM_Off};
extern TbrPwm brPwm;
