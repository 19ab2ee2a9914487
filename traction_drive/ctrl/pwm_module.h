#pragma once
// The stator PWM: three phase-leg timers (3, 4, 5) with complementary outputs and hardware
// dead time, timer 8 pacing the ADC, the carrier frequency with its optional current curve,
// blocking and trip zones, and the modulators that turn the fixed-frame voltage reference
// into compare values once per carrier period.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

namespace k1921 {
struct PwmBlock;
}

struct SPWM_Module;
using TPWM_Module = SPWM_Module;

// Modulators (called from `update` by PWM_type 1, 3, 7, 8); each normalises first.
void PWM_Module_NORM_INPUT(SPWM_Module* p);
void PWM_Module_12_No_SV_Update(SPWM_Module* p);
void PWM_Module_6_No_SV_Update(SPWM_Module* p);
void PWM_Module_Fly_Update(SPWM_Module* p);
void PWM_Module_Sin_Update(SPWM_Module* p);

inline constexpr int32_t PWM_FREQ_MIN = 0x400;   // 1.0 kHz, IQ10
inline constexpr int32_t PWM_FREQ_MAX = 0x2C00;  // 11.0 kHz, IQ10

// Field order is fixed: the dictionary addresses the settings in place.
struct SPWM_Module {
  int32_t UalphaRef, UbetaRef;  // voltage reference, fixed frame
  int32_t k_pwm;                // period in ticks; full scale of the compare values
  int32_t k_pwmTmp;
  int32_t U_mag;
  int32_t GammaMag;
  int32_t GammaMagFiltered;
  int32_t U_lim;
  int32_t GammaA, GammaB, GammaC;  // compare values, 0 .. k_pwm + 1
  int32_t CMPR1, CMPR2, CMPR3, CMPR4, CMPR5, CMPR6;  // not used
  int16_t DTinTicks;
  uint16_t DTCompEnable;
  int32_t IadcNoise;
  int16_t PWM_type;
  int16_t PWM_typeOld;  // not used
  int16_t sector;
  int16_t MinGammaLimit;
  int16_t MinGammaLimitTmpOff;
  int32_t UalfaNorm, UbetaNorm;
  int32_t UdCorTmp;
  int32_t UdCompK;
  int32_t UdCompEnable;
  int16_t ULimitation;
  int32_t Frequency;  // IQ10 kHz
  int32_t FreqPrev;
  int16_t initType, initTypeOld;  // not used
  int16_t Last_PDP_vector, PDP_vector;
  TFilter f_PWM_filter;
  uint16_t SeparateUpdatePolarity;  // not used
  int32_t TimersDiff;               // not used
  uint16_t T1CNT_Cap, T3CNT_Cap;    // not used
  uint16_t GPIO_PWMA_View, GPIO_PWMB_View;
  int32_t dfi;
  uint16_t k_adc_int;
  k1921::PwmBlock* PWM_A;
  k1921::PwmBlock* PWM_B;
  k1921::PwmBlock* PWM_C;
  void (*init)(SPWM_Module*);
  void (*update)(SPWM_Module*);
  void (*slow_calc)(SPWM_Module*);
  void (*ms_calc)(SPWM_Module*);
  void (*off)(SPWM_Module*);
  void (*on)(SPWM_Module*);
  void (*GPIO_view)(SPWM_Module*);
  void (*TZ_reset)(SPWM_Module*);
};
static_assert(offsetof(SPWM_Module, GammaA) == 32 && offsetof(SPWM_Module, DTinTicks) == 68 &&
              offsetof(SPWM_Module, UalfaNorm) == 88 && offsetof(SPWM_Module, Frequency) == 112 &&
              offsetof(SPWM_Module, f_PWM_filter) == 128 && offsetof(SPWM_Module, dfi) == 156);

extern constinit TPWM_Module pwm;
