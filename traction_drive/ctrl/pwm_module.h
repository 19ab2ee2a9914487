#pragma once
// The stator PWM: three phase-leg timers (3, 4, 5) with complementary outputs and hardware
// dead time, timer 8 pacing the ADC, the carrier frequency with its optional current curve,
// blocking and trip zones, and the modulators that turn the fixed-frame voltage reference
// into compare values once per carrier period.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"
#include "k1921/lookup.h"

namespace k1921 {
struct PwmBlock;
}

struct SPWM_Module;
using TPWM_Module = SPWM_Module;

// Timer and pin set-up, fast load and modulation, carrier frequency, block and release,
// trip-zone clear and pin view.
void PWM_Module_Init(SPWM_Module* p);
void PWM_Module_Update(SPWM_Module* p);
void PWM_Module_SlowCalc(SPWM_Module* p);
void PWM_Module_msCalc(SPWM_Module* p);
void PWM_Module_block_PWM(SPWM_Module* p);
void PWM_Module_unblock_PWM(SPWM_Module* p);
void PWM_Module_GPIO_View(SPWM_Module* p);
void PWM_Module_TZ_Reset(SPWM_Module* p);

// Modulators (called from `update` by PWM_type 1, 3, 7, 8); each normalises first.
void PWM_Module_NORM_INPUT(SPWM_Module* p);
void PWM_Module_12_No_SV_Update(SPWM_Module* p);
void PWM_Module_6_No_SV_Update(SPWM_Module* p);
void PWM_Module_Fly_Update(SPWM_Module* p);
void PWM_Module_Sin_Update(SPWM_Module* p);

inline constexpr int32_t PWM_FREQ_MIN = 0x400;   // 1.0 kHz, IQ10
inline constexpr int32_t PWM_FREQ_MAX = 0x2C00;  // 11.0 kHz, IQ10
inline constexpr int16_t PWM_TYPE_12SECT_SV = 0;
inline constexpr int16_t PWM_TYPE_12SECT_NO_SV = 1;
inline constexpr int16_t PWM_TYPE_6SECT_SV = 2;
inline constexpr int16_t PWM_TYPE_6SECT_NO_SV = 3;
inline constexpr int16_t PWM_TYPE_FLY_12SECT = 5;
inline constexpr int16_t PWM_TYPE_FLY_PWM = 7;
inline constexpr int16_t PWM_TYPE_SIN_PWM = 8;
inline constexpr int32_t PWM_GAMMA_LOAD_OFFSET = 100;  // counts after zero before a load is safe
inline constexpr uint32_t kPwmTimerA = 3, kPwmTimerB = 4, kPwmTimerC = 5, kPwmTimerAdc = 8;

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

// The register blocks are not compile-time constants, so the defaults leave PWM_A .. PWM_C
// empty and every operation falls back to timers 3, 4, 5 until init has set them: `off`
// blocks the stage also before the system initialisation.
inline constexpr SPWM_Module PWM_MODULE_DEFAULTS = {
    .f_PWM_filter = FILTER_DEFAULTS,
    .init = PWM_Module_Init,
    .update = PWM_Module_Update,
    .slow_calc = PWM_Module_SlowCalc,
    .ms_calc = PWM_Module_msCalc,
    .off = PWM_Module_block_PWM,
    .on = PWM_Module_unblock_PWM,
    .GPIO_view = PWM_Module_GPIO_View,
    .TZ_reset = PWM_Module_TZ_Reset,
};

extern constinit TPWM_Module pwm;
extern constinit TLookUpXY f_PWM_Iq_Curve;

// The timer blocks of phases A, B and C: the ones init set, or before it timers 3, 4 and 5.
k1921::PwmBlock* PWM_Module_TimerA(const SPWM_Module* p);
k1921::PwmBlock* PWM_Module_TimerB(const SPWM_Module* p);
k1921::PwmBlock* PWM_Module_TimerC(const SPWM_Module* p);
