// Angle estimators.
#include "traction_drive/ctrl/estimators.h"

#include "common/iq_math.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "common/sat.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/iq_trig.h"

constinit TRotorObserver RotorObserver = ROTOR_OBSERVER_DEFAULTS;
constinit TThetaFilter ThetaFilter = THETA_FILTER_DEFAULTS;
constinit THFInjection HFInjection = SHFINJECTION_DEFAULTS;
constinit TPhaseShiftObs pso = PHASE_SHIFT_OBS_DEFAULTS;
constinit TFilterSinCos fsc = FILTER_SIN_COS_DEFAULTS;
constinit int16_t sinArray[HF_ARR_SIZE] = {};
constinit int16_t cosArray[HF_ARR_SIZE] = {};
constinit int16_t IexArray[HF_ARR_SIZE] = {};
constinit int16_t IexSinMagFourierArray[HF_ARR_SIZE] = {};
constinit int16_t IexCosMagFourierArray[HF_ARR_SIZE] = {};

void RotorObserver_slow_calc(SRotorObserver* p) {
  p->Ks = p->Tr == 0 ? 0 : fw::sat_f32_to_i32(1677.0f / static_cast<float>(p->Tr) * 16777216.0f);
}

void RotorObserver_calc(SRotorObserver* p) {
  p->psi_d = fw::iq::wrap_add(p->psi_d, _IQmpy(p->Ks, fw::iq::wrap_sub(p->id, p->psi_d)));
  p->psi_q = fw::iq::wrap_add(p->psi_q, _IQmpy(p->Ks, fw::iq::wrap_sub(p->iq, p->psi_q)));
  p->theta_psi_elec = _IQ24atan2PU(p->psi_q, p->psi_d);
}

void ThetaFilter_fast_calc(SThetaFilter* p) {
  const int32_t a = static_cast<int32_t>(drv_params.freq_nom) * drv_params.fastcalc_prd;
  p->KThetaToSpeed = _IQdiv(_IQ(1.0), fw::iq::wrap_add(0, a * 8));
  const int32_t s = p->SpeedByOutput != 0 ? p->output : p->input;
  const int32_t d = fw::iq::signed_turn(fw::iq::wrap_sub(s, p->theta_finish));
  p->theta_finish = fw::iq::turn(fw::iq::wrap_add(p->theta_finish, _IQmpy(d, _IQ(0.5))));
  p->d_fi = fw::iq::signed_turn(fw::iq::wrap_sub(p->theta_finish, p->theta_start));
  p->theta_start = p->theta_finish;
  p->speed_elec_temp = _IQmpy(8 * p->d_fi, p->KThetaToSpeed);
  p->speed_elec = fw::iq::wrap_add(p->speed_elec,
                                   _IQmpy(p->KTspeed_temp, fw::iq::wrap_sub(p->speed_elec_temp, p->speed_elec) >> 9));
  p->output = fw::iq::turn(fw::iq::wrap_add(p->output, _IQmpy(a, fw::iq::wrap_sub(p->speed_elec, p->SpeedCorrection))));
  p->SpeedCorrection = _IQmpy(p->KTtheta_temp, fw::iq::signed_turn(fw::iq::wrap_sub(p->output, p->input)));
}

void ThetaFilter_slow_calc(SThetaFilter*) {}

void ThetaFilter_fast_reset(SThetaFilter* p) {
  p->speed_elec = 0;
  p->output = 0;
}

void HFInjection_init(SHFInjection* p) {
  for (uint16_t i = 0; i < HF_ARR_SIZE; ++i) {  // start-up only
    const int32_t angle = static_cast<int32_t>(i) << 20;  // i / 16 turn
    sinArray[i] = static_cast<int16_t>(sinTable16384[static_cast<uint32_t>(angle >> 10) & (kSinTableSize - 1)] >> 1);
    cosArray[i] =
        static_cast<int16_t>(sinTable16384[static_cast<uint32_t>((angle + 0x400000) >> 10) & (kSinTableSize - 1)] >> 1);
    IexArray[i] = IexSinMagFourierArray[i] = IexCosMagFourierArray[i] = 0;
  }
  // 625 Hz in per unit of the nominal frequency; single precision holds the ratio's 24 bits.
  p->Freq = drv_params.freq_nom == 0
                ? 0
                : fw::sat_f32_to_i32(625.0f / static_cast<float>(drv_params.freq_nom) * 16777216.0f);
  p->ArrNorm = 0x100000;
}

namespace {

int16_t sat16(int32_t v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v); }

// One sample's share of a 16-point Fourier sum: sample x table entry x 1/16.
int32_t share(int32_t sample, int16_t entry, int32_t norm) { return _IQmpy(sample * entry, norm); }

// A phase current's component at the injection frequency: sine and cosine parts averaged over
// about 16 steps, and the amplitude they give.
void demodulate(int32_t& s, int32_t& c, int32_t& mag, int32_t current, int32_t sin_k, int32_t cos_k) {
  s = fw::iq::wrap_add(s, fw::iq::wrap_sub(_IQmpy(current, sin_k), s) >> 4);
  c = fw::iq::wrap_add(c, fw::iq::wrap_sub(_IQmpy(current, cos_k), c) >> 4);
  mag = 2 * _IQ24mag(s, c);
}

constexpr int32_t kOneThird = 5592405;  // _IQ(1/3)
constexpr int32_t k1Sqrt3 = 9686330;    // _IQ(1/sqrt(3))

}  // namespace

// Sliding 16-point Fourier transform of the field-current part that the excitation observer
// does not explain, at the injection frequency, and its 16-step moving sums (kept 2^12 smaller
// in the int16 arrays) whose angle is the rotor angle seen by the injection. The phase
// currents are demodulated at the same frequency through a first-order average of 1/16 per
// step, which needs no sample history.
void HFInjection_10k_calc(SHFInjection* p) {
  const uint16_t k = static_cast<uint16_t>(p->ArrayPointer & (HF_ARR_SIZE - 1));
  const int32_t sin_k = static_cast<int32_t>(sinArray[k]) * 1024, cos_k = static_cast<int32_t>(cosArray[k]) * 1024;
  p->Ualpha = _IQmpy(sin_k, p->Umag);
  p->Ubeta = _IQmpy(cos_k, p->Umag);
  demodulate(p->IaSinMagFourier, p->IaCosMagFourier, p->IaMagFourier, adc.Iu, sin_k, cos_k);
  demodulate(p->IbSinMagFourier, p->IbCosMagFourier, p->IbMagFourier, adc.Iv, sin_k, cos_k);
  demodulate(p->IcSinMagFourier, p->IcCosMagFourier, p->IcMagFourier, adc.Iw, sin_k, cos_k);
  const int32_t sample = sat16(Exitation.If_EMF_Part / 4096);
  const int32_t old = IexArray[k];
  IexArray[k] = static_cast<int16_t>(sample);
  p->IexSinMagFourier = fw::iq::wrap_add(p->IexSinMagFourier,
                                         share(sample, sinArray[k], p->ArrNorm) - share(old, sinArray[k], p->ArrNorm));
  p->IexCosMagFourier = fw::iq::wrap_add(p->IexCosMagFourier,
                                         share(sample, cosArray[k], p->ArrNorm) - share(old, cosArray[k], p->ArrNorm));
  const int16_t s8 = sat16(p->IexSinMagFourier >> 12), c8 = sat16(p->IexCosMagFourier >> 12);
  p->IexSinMagFourierFiltered += s8 - IexSinMagFourierArray[k];
  p->IexCosMagFourierFiltered += c8 - IexCosMagFourierArray[k];
  IexSinMagFourierArray[k] = s8;
  IexCosMagFourierArray[k] = c8;
  p->sumBias = fw::iq::wrap_add(_IQmpy(cur_par.speed, p->SpeedBiasK), p->IexPhaseFourierBias);
  p->IexAngleFourier = _IQ24atan2PU(p->IexCosMagFourier, p->IexSinMagFourier);
  p->IexAngleFourierFiltered =
      fw::iq::turn(fw::iq::wrap_add(_IQ24atan2PU(p->IexCosMagFourierFiltered, p->IexSinMagFourierFiltered),
                              fw::iq::wrap_add(p->sumBias, p->IexPhaseFourierBias_PWM_Delay_comp)));
  const int32_t e = fw::iq::signed_turn(fw::iq::wrap_sub(p->IexAngleFourierFiltered, p->IexAngleFourierFilteredPrev));
  p->IexAngleFourierFilteredPrev = p->IexAngleFourierFiltered;
  p->IexAngleVariance = fw::iq::wrap_add(p->IexAngleVariance, fw::iq::wrap_sub(32 * _IQmpy(e, e), p->IexAngleVariance) >> 7);
  p->ArrayPointer = static_cast<uint16_t>((k + 1) & (HF_ARR_SIZE - 1));
}

// Delay compensation over the carrier frequency; with the injection on, the phase-current
// bias (the part of the three injection-frequency amplitudes common to all phases) and the
// angle of what remains, taken as a fixed-frame vector (Angle2); the injection amplitude from
// the angle variance, and the difference of the filtered angle from the sensor's.
void HFInjection_ms_calc(SHFInjection* p) {
  TLookUpXY& curve = p->IexPhaseFourierBias_PWM_Delay_compCurve;
  p->IexPhaseFourierBias_PWM_Delay_comp = curve.calc_NoExtrapolation(pwm.Frequency << 14, &curve);
  p->IaMagFiltered = fw::iq::wrap_add(p->IaMagFiltered, fw::iq::wrap_sub(p->IaMagFourier, p->IaMagFiltered) >> 3);
  p->IbMagFiltered = fw::iq::wrap_add(p->IbMagFiltered, fw::iq::wrap_sub(p->IbMagFourier, p->IbMagFiltered) >> 3);
  p->IcMagFiltered = fw::iq::wrap_add(p->IcMagFiltered, fw::iq::wrap_sub(p->IcMagFourier, p->IcMagFiltered) >> 3);
  if (p->Enabled != 0) {
    const int32_t sum = fw::iq::wrap_add(fw::iq::wrap_add(p->IaMagFiltered, p->IbMagFiltered), p->IcMagFiltered);
    p->Ibias = _IQmpy(sum, kOneThird);
    p->IalphaMag = fw::iq::wrap_sub(p->IaMagFiltered, p->Ibias);
    p->IbetaMag = _IQmpy(fw::iq::wrap_sub(p->IbMagFiltered, p->IcMagFiltered), k1Sqrt3);
    p->Angle2 = _IQ24atan2PU(p->IbetaMag, p->IalphaMag);
  }
  if (p->Umag_deriv_K != 0) {
    int32_t u = fw::iq::wrap_add(p->Umag_min, _IQmpy(p->IexAngleVariance, p->Umag_deriv_K));
    if (u > p->Umag_max) u = p->Umag_max;
    p->Umag = u;
  }
  p->diff_from_sensor = fw::iq::signed_turn(fw::iq::wrap_sub(ThetaFilter.output, DPReCAP.Angle));
}

// ---------------------------------------------------------------------------------------------
// Phase-shift observer.

namespace {

constexpr int32_t kPsoAngleStep = 0x199999;  // 0.1 turn per ADC period
constexpr int32_t kPsoTenth = 0x199999;      // each of up to ten points weighs 0.1

// Phase loads of timers 4 and 5 (phases B and C), taken at timer 3's sync; 1 is no shift.
void load_phases(uint32_t phase_b, uint32_t phase_c) {
  using namespace k1921;
  NT_PWM(4)->TBPHS = phase_b << 16;
  NT_PWM(5)->TBPHS = phase_c << 16;
}

// The sequence says which of the two timers takes the shift: abc phase B, bca phase C, cab both.
void shifted_phases(const SPhaseShiftObs* p) {
  const uint32_t s = static_cast<uint32_t>(p->shift_in_ticks < 0 ? 0 : p->shift_in_ticks) + 1u;
  switch (p->current_sequence) {
    case PSO_SEQ_BCA:
      load_phases(1u, s);
      break;
    case PSO_SEQ_CAB:
      load_phases(s, s);
      break;
    default:
      load_phases(s, 1u);
      break;
  }
}

}  // namespace

void PhaseShiftObs_init(SPhaseShiftObs* p) {
  using namespace k1921;
  PwmSyncBlock* sync = NT_PWM_SYNC();
  sync->PWM_SYNC = sync->PWM_SYNC & ~PWM_SYNC_ALL;  // time bases stopped while re-linked
  NT_PWM(3)->TBCTL.modify(TBCTL_SYNCOSEL::mask, TBCTL_SYNCOSEL::val(TB_CTR_ZERO));
  for (unsigned t : {4u, 5u}) NT_PWM(t)->TBCTL.modify(TBCTL_PHSEN::mask, TBCTL_PHSEN::val(1));
  if (p->change_sequence != 0) {
    // The sequence whose angle lies closest to zero gives the cleanest harmonic.
    const int32_t a[3] = {fw::iq::signed_turn(p->angle_abc), fw::iq::signed_turn(p->angle_bca), fw::iq::signed_turn(p->angle_cab)};
    int16_t best = PSO_SEQ_ABC;
    for (int16_t s = 1; s < 3; ++s) {  // start-up only
      if ((a[s] < 0 ? -a[s] : a[s]) < (a[best] < 0 ? -a[best] : a[best])) best = s;
    }
    p->current_sequence = best;
    p->change_sequence = 0;
  }
  shifted_phases(p);
  sync->PWM_SYNC = PWM_SYNC_ALL;
}

void PhaseShiftObs_pwm_init(SPhaseShiftObs*) { load_phases(1u, 1u); }

void PhaseShiftObs_adc_calc(SPhaseShiftObs* p) {
  using namespace k1921;
  p->integrated_angle = fw::iq::turn(fw::iq::wrap_add(p->integrated_angle, kPsoAngleStep));
  adc.Iflux = AdcDrv_Iflux(&adc);
  const uint16_t k = p->point < PSO_POINTS ? p->point : 0;
  p->ia[k] = _IQmpy(adc.Iflux, _IQ24sinPU(p->integrated_angle));
  p->ib[k] = _IQmpy(adc.Iflux, _IQ24cosPU(p->integrated_angle));
  const uint16_t n = p->num_of_points == 0 || p->num_of_points > PSO_POINTS ? PSO_POINTS : p->num_of_points;
  p->point = static_cast<uint16_t>(k + 1u >= n ? 0u : k + 1u);
  const int32_t ca = static_cast<int32_t>(NT_PWM(3)->TBCTR), cb = static_cast<int32_t>(NT_PWM(4)->TBCTR);
  const int32_t cc = static_cast<int32_t>(NT_PWM(5)->TBCTR);
  p->shift_AB = cb - ca;
  p->shift_BC = cc - cb;
}

void PhaseShiftObs_pwm_calc(SPhaseShiftObs* p) {
  p->E_on = static_cast<int16_t>(p->obs_on != 0 && p->obs_on_prev == 0);
  p->E_off = static_cast<int16_t>(p->obs_on == 0 && p->obs_on_prev != 0);
  p->obs_on_prev = p->obs_on;
  if (p->E_on) shifted_phases(p);
  if (p->E_off) PhaseShiftObs_pwm_init(p);
  // First harmonic over the points of one carrier period (ten at most, a fixed sum).
  int32_t alpha = 0, beta = 0;
  for (uint16_t i = 0; i < PSO_POINTS; ++i) {
    alpha = fw::iq::wrap_add(alpha, _IQmpy(p->ia[i], kPsoTenth));
    beta = fw::iq::wrap_add(beta, _IQmpy(p->ib[i], kPsoTenth));
  }
  p->first_harm_alpha = alpha;
  p->first_harm_beta = beta;
  p->angle_obs = _IQ24atan2PU(beta, alpha);
  p->speed_obs = _IQmpy(p->k_angle_to_speed, fw::iq::signed_turn(fw::iq::wrap_sub(p->angle_obs, p->angle_obs_prev)));
  p->angle_obs_prev = p->angle_obs;
}

void PhaseShiftObs_slow_calc(SPhaseShiftObs* p) {
  // The shift is set in per unit of the carrier period; ticks and angle follow from it.
  p->shift_in_ticks = _IQmpy(p->shift_in_percent, pwm.k_pwm);
  p->shift_in_rad = p->shift_in_percent;
  const uint16_t n = pwm.k_adc_int == 0 ? 1u : pwm.k_adc_int > PSO_POINTS ? PSO_POINTS : pwm.k_adc_int;
  p->num_of_points = n;
  const int32_t step = fw::sat_f32_to_i32(16777216.0f / static_cast<float>(n));
  p->Asin = _IQ24sinPU(step);
  p->Acos = _IQ24cosPU(step);
  p->Bsin = _IQ24sinPU(fw::iq::wrap_add(step, p->shift_in_rad));
  p->Bcos = _IQ24cosPU(fw::iq::wrap_add(step, p->shift_in_rad));
  const int32_t a = static_cast<int32_t>(drv_params.freq_nom) * drv_params.fastcalc_prd;
  p->k_angle_to_speed = a == 0 ? 0 : _IQdiv(_IQ(1.0), a);
}

// ---------------------------------------------------------------------------------------------
// Sin/cos tracking filter.

void FilterSinCos_init(SFilterSinCos* p) {
  p->x_alfa_e = p->x_beta_e = p->x_alfa_e_next = p->x_beta_e_next = 0;
  p->FreqEst = p->theta_elec = p->speed_elec_temp = p->theta_prev = 0;
  const float noise = static_cast<float>(p->FilterNoisePar) * (4096.0f / 16777216.0f);
  p->_1_FilterNoisePar = noise == 0.0f ? 0 : fw::sat_f32_to_i32(16777216.0f / noise);
}

void FilterSinCos_calc(SFilterSinCos* p) {
  if (p->FilterA_par == 0) {
    p->x_alfa_e = p->x_beta_e = p->x_alfa_e_next = p->x_beta_e_next = 0;
    p->FreqEst = p->speed_elec_temp = 0;
    return;
  }
  // Angle step of one fast period at the estimated frequency, applied as 1/32 of 32 periods.
  const int32_t a = static_cast<int32_t>(drv_params.freq_nom) * drv_params.fastcalc_prd;
  const int32_t w = _IQmpy(p->FreqEst, 32 * a) >> 5;
  const int32_t s = _IQ24sinPU(w), c = _IQ24cosPU(w);
  auto rot = [s, c](int32_t x, int32_t y, int32_t& xo, int32_t& yo) {
    xo = fw::iq::wrap_sub(_IQmpy(x, c), _IQmpy(y, s));
    yo = fw::iq::wrap_add(_IQmpy(x, s), _IQmpy(y, c));
  };
  int32_t xa, xb;
  rot(p->x_alfa_e, p->x_beta_e, xa, xb);
  xa = fw::iq::wrap_add(xa, _IQmpy(p->FilterA_par, fw::iq::wrap_sub(p->x_alfa, xa)));
  xb = fw::iq::wrap_add(xb, _IQmpy(p->FilterA_par, fw::iq::wrap_sub(p->x_beta, xb)));
  p->x_alfa_e = xa;
  p->x_beta_e = xb;
  rot(xa, xb, p->x_alfa_e_next, p->x_beta_e_next);
  p->theta_elec = fw::iq::turn(fw::iq::wrap_sub(fw::iq::wrap_sub(_IQ(1.0), _IQ24atan2PU(p->x_beta_e_next, p->x_alfa_e_next)),
                                          p->thetae_offset));
  const int32_t d = fw::iq::signed_turn(fw::iq::wrap_sub(p->theta_prev, p->theta_elec));
  p->theta_prev = p->theta_elec;
  p->speed_elec_temp = a == 0 ? 0 : _IQdiv(d, a);
  p->FreqEst = fw::iq::wrap_add(p->FreqEst, _IQmpy(p->FilterW_par, fw::iq::wrap_sub(p->speed_elec_temp, p->FreqEst) >> 9));
}
