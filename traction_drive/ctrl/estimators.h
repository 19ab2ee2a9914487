#pragma once
// Angle estimators of the drive: the rotor-flux observer of the induction-motor mode, the
// angle tracking filter that smooths a noisy sensor angle and derives its speed, and the
// high-frequency injection's tables. All in IQ24 turns and per unit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "k1921/lookup.h"

// Rotor-flux observer.
struct SRotorObserver;
using TRotorObserver = SRotorObserver;
void RotorObserver_calc(SRotorObserver* p);
void RotorObserver_slow_calc(SRotorObserver* p);
struct SRotorObserver {
  int32_t Ks;  // one nominal fast period over the rotor time constant
  int32_t id, iq;
  int32_t psi_d, psi_q;
  int32_t theta_psi_elec;
  int32_t Tr;  // rotor time constant, seconds
  int32_t FluxCurrentRatio, FluxCurrentMin;
  void (*calc)(SRotorObserver*);
  void (*slow_calc)(SRotorObserver*);
};
static_assert(offsetof(SRotorObserver, Tr) == 24);
inline constexpr SRotorObserver ROTOR_OBSERVER_DEFAULTS = {
    .calc = RotorObserver_calc,
    .slow_calc = RotorObserver_slow_calc,
};

// Angle tracking filter.
struct SThetaFilter;
using TThetaFilter = SThetaFilter;
void ThetaFilter_fast_calc(SThetaFilter* p);
void ThetaFilter_slow_calc(SThetaFilter* p);
void ThetaFilter_fast_reset(SThetaFilter* p);
struct SThetaFilter {
  int32_t input;   // angle to follow
  int32_t output;  // filtered angle
  int32_t KTtheta_temp;  // angle-correction gain
  int32_t KTspeed_temp;  // speed smoothing gain
  int32_t SpeedCorrection;
  int32_t speed_elec_temp;
  int32_t speed_elec;  // per unit of the nominal frequency
  int32_t theta_start;
  int32_t theta_finish;
  int32_t d_fi;
  int32_t KThetaToSpeed;
  int SpeedByOutput;  // 0: speed from input, else from output
  void (*fast_calc)(SThetaFilter*);
  void (*slow_calc)(SThetaFilter*);
  void (*fast_reset)(SThetaFilter*);
};
static_assert(offsetof(SThetaFilter, SpeedByOutput) == 44);
inline constexpr SThetaFilter THETA_FILTER_DEFAULTS = {
    .fast_calc = ThetaFilter_fast_calc,
    .slow_calc = ThetaFilter_slow_calc,
    .fast_reset = ThetaFilter_fast_reset,
};

// High-frequency injection: this image prepares its tables at start-up; its Enabled setting
// switches the excitation observer.
inline constexpr uint16_t HF_ARR_SIZE = 16;
inline constexpr uint16_t HF_ARR_NUM_OF_PERIODS = 1;
struct SHFInjection;
using THFInjection = SHFInjection;
void HFInjection_init(SHFInjection* p);
void HFInjection_10k_calc(SHFInjection* p);
void HFInjection_ms_calc(SHFInjection* p);
struct SHFInjection {
  uint16_t Enabled;
  int32_t Freq, Utheta, Umag, Umag_min, Umag_max, Umag_deriv_K, Ualpha, Ubeta;
  uint16_t ArrayPointer;
  int32_t IaSinMagFourier, IbSinMagFourier, IcSinMagFourier, IexSinMagFourier;
  int32_t IaCosMagFourier, IbCosMagFourier, IcCosMagFourier, IexCosMagFourier;
  int32_t IaMagFourier, IbMagFourier, IcMagFourier, IexAngleFourier;
  int32_t IaMagFiltered, IbMagFiltered, IcMagFiltered;
  int32_t IexSinMagFourierFiltered, IexCosMagFourierFiltered, IexAngleFourierFiltered, IexAngleFourierFilteredPrev;
  int32_t IexAngleVariance, ArrNorm, IalphaMag, IbetaMag, Ibias, Angle2, IexPhaseFourierBias, SpeedBiasK, sumBias;
  int32_t IexPhaseFourierBias_PWM_Delay_comp;
  int32_t diff_from_sensor;
  TLookUpXY IexPhaseFourierBias_PWM_Delay_compCurve;
  void (*init)(SHFInjection*);
  void (*calc_10k)(SHFInjection*);
  void (*ms_calc)(SHFInjection*);
};
inline constexpr SHFInjection SHFINJECTION_DEFAULTS = {
    .IexPhaseFourierBias_PWM_Delay_compCurve = LOOKUP_DEFAULTS,
    .init = HFInjection_init,
    .calc_10k = HFInjection_10k_calc,
    .ms_calc = HFInjection_ms_calc,
};
extern int16_t sinArray[HF_ARR_SIZE];
extern int16_t cosArray[HF_ARR_SIZE];
extern int16_t IexArray[HF_ARR_SIZE];
extern int16_t IexSinMagFourierArray[HF_ARR_SIZE];
extern int16_t IexCosMagFourierArray[HF_ARR_SIZE];

extern constinit TRotorObserver RotorObserver;
extern constinit TThetaFilter ThetaFilter;
extern constinit THFInjection HFInjection;
