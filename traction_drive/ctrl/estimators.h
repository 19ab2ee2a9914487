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

// Phase-shift observer: the carriers of phases B and C shifted against phase A, so that the
// field current carries the rotor position at the carrier's harmonics; demodulated at each ADC
// start and reduced once per carrier period. The image carries it configured but runs none of
// its steps.
inline constexpr uint16_t PSO_POINTS = 10;  // ADC samples per carrier period at most
inline constexpr int16_t PSO_SEQ_ABC = 0, PSO_SEQ_BCA = 1, PSO_SEQ_CAB = 2;
struct SPhaseShiftObs;
using TPhaseShiftObs = SPhaseShiftObs;
void PhaseShiftObs_init(SPhaseShiftObs* p);      // start-up: phase loading of timers 4 and 5
void PhaseShiftObs_pwm_init(SPhaseShiftObs* p);  // both shifted timers back to phase 1
void PhaseShiftObs_adc_calc(SPhaseShiftObs* p);  // every ADC start
void PhaseShiftObs_pwm_calc(SPhaseShiftObs* p);  // every carrier period
void PhaseShiftObs_slow_calc(SPhaseShiftObs* p);
struct SPhaseShiftObs {
  int32_t shift_in_ticks;    // phase of timers 4 and 5 against timer 3, timer ticks
  int32_t shift_in_percent;  // the same per unit of the carrier period (setting)
  int32_t shift_in_rad;      // the same as an angle of the carrier, turns
  int16_t current_sequence;  // PSO_SEQ_ABC, PSO_SEQ_BCA or PSO_SEQ_CAB
  int16_t change_sequence;   // request: take the sequence with the smallest angle
  int32_t angle_abc, angle_bca, angle_cab;
  int32_t integrated_angle;  // demodulation angle, 0.1 turn per ADC period
  int32_t Asin, Acos, Bsin, Bcos;  // reference coefficients of the demodulation
  int32_t ia[PSO_POINTS], ib[PSO_POINTS];
  uint16_t point, num_of_points;
  int32_t shift_AB, shift_BC;  // counter differences of the timers, ticks
  int16_t obs_on, obs_on_prev, E_on, E_off;
  int32_t first_harm_alpha, first_harm_beta;
  int32_t angle_obs, angle_obs_prev, speed_obs, k_angle_to_speed;
  void (*init)(SPhaseShiftObs*);
  void (*pwm_init)(SPhaseShiftObs*);
  void (*adc_calc)(SPhaseShiftObs*);
  void (*pwm_calc)(SPhaseShiftObs*);
  void (*slow_calc)(SPhaseShiftObs*);
};
inline constexpr SPhaseShiftObs PHASE_SHIFT_OBS_DEFAULTS = {
    .num_of_points = 1,
    .init = PhaseShiftObs_init,
    .pwm_init = PhaseShiftObs_pwm_init,
    .adc_calc = PhaseShiftObs_adc_calc,
    .pwm_calc = PhaseShiftObs_pwm_calc,
    .slow_calc = PhaseShiftObs_slow_calc,
};

// Sin/cos tracking filter: follows a rotating vector (x_alfa, x_beta) with a rotated estimate
// corrected toward it, and estimates its angle and frequency. Not run by this image.
struct SFilterSinCos;
using TFilterSinCos = SFilterSinCos;
void FilterSinCos_init(SFilterSinCos* p);
void FilterSinCos_calc(SFilterSinCos* p);  // once per fast period
struct SFilterSinCos {
  int32_t x_alfa, x_beta;                  // measured vector
  int32_t x_alfa_e, x_beta_e;              // estimate
  int32_t x_alfa_e_next, x_beta_e_next;    // estimate one period ahead
  int32_t FreqEst;                         // frequency, per unit of freq_nom
  int32_t theta_elec;                      // angle, turns
  int32_t thetae_offset;                   // offset subtracted from the angle (setting)
  int32_t speed_elec_temp;                 // frequency from the last angle change
  int32_t theta_prev;
  int32_t FilterA_par;                     // correction gain; 0 switches the filter off
  int32_t FilterW_par;                     // frequency gain
  int32_t FilterNoisePar;                  // noise level of the measurement (setting)
  int32_t _1_FilterNoisePar;
  void (*init)(SFilterSinCos*);
  void (*calc)(SFilterSinCos*);
};
inline constexpr SFilterSinCos FILTER_SIN_COS_DEFAULTS = {
    .init = FilterSinCos_init,
    .calc = FilterSinCos_calc,
};

extern constinit TRotorObserver RotorObserver;
extern constinit TPhaseShiftObs pso;
extern constinit TFilterSinCos fsc;
extern constinit TThetaFilter ThetaFilter;
extern constinit THFInjection HFInjection;
