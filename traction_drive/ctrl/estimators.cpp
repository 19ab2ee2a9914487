// Angle estimators.
#include "traction_drive/ctrl/estimators.h"

#include "common/iq_math.h"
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
constinit int16_t sinArray[HF_ARR_SIZE] = {};
constinit int16_t cosArray[HF_ARR_SIZE] = {};
constinit int16_t IexArray[HF_ARR_SIZE] = {};
constinit int16_t IexSinMagFourierArray[HF_ARR_SIZE] = {};
constinit int16_t IexCosMagFourierArray[HF_ARR_SIZE] = {};

namespace {

// An angle difference as a signed fraction of a turn, -0.5 .. 0.5 (sign-extended 24 bits).
int32_t signed24(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; }
int32_t wrap24(int32_t v) { return v & 0xFFFFFF; }

}  // namespace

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
  const int32_t d = signed24(fw::iq::wrap_sub(s, p->theta_finish));
  p->theta_finish = wrap24(fw::iq::wrap_add(p->theta_finish, _IQmpy(d, _IQ(0.5))));
  p->d_fi = signed24(fw::iq::wrap_sub(p->theta_finish, p->theta_start));
  p->theta_start = p->theta_finish;
  p->speed_elec_temp = _IQmpy(8 * p->d_fi, p->KThetaToSpeed);
  p->speed_elec = fw::iq::wrap_add(p->speed_elec,
                                   _IQmpy(p->KTspeed_temp, fw::iq::wrap_sub(p->speed_elec_temp, p->speed_elec) >> 9));
  p->output = wrap24(fw::iq::wrap_add(p->output, _IQmpy(a, fw::iq::wrap_sub(p->speed_elec, p->SpeedCorrection))));
  p->SpeedCorrection = _IQmpy(p->KTtheta_temp, signed24(fw::iq::wrap_sub(p->output, p->input)));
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

}  // namespace

// Sliding 16-point Fourier transform of the field-current part that the excitation observer
// does not explain, at the injection frequency, and its 16-step moving sums (kept 2^12 smaller
// in the int16 arrays) whose angle is the rotor angle seen by the injection.
void HFInjection_10k_calc(SHFInjection* p) {
  const uint16_t k = static_cast<uint16_t>(p->ArrayPointer & (HF_ARR_SIZE - 1));
  p->Ualpha = _IQmpy(static_cast<int32_t>(sinArray[k]) * 1024, p->Umag);
  p->Ubeta = _IQmpy(static_cast<int32_t>(cosArray[k]) * 1024, p->Umag);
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
      wrap24(fw::iq::wrap_add(_IQ24atan2PU(p->IexCosMagFourierFiltered, p->IexSinMagFourierFiltered),
                              fw::iq::wrap_add(p->sumBias, p->IexPhaseFourierBias_PWM_Delay_comp)));
  const int32_t e = signed24(fw::iq::wrap_sub(p->IexAngleFourierFiltered, p->IexAngleFourierFilteredPrev));
  p->IexAngleFourierFilteredPrev = p->IexAngleFourierFiltered;
  p->IexAngleVariance = fw::iq::wrap_add(p->IexAngleVariance, fw::iq::wrap_sub(32 * _IQmpy(e, e), p->IexAngleVariance) >> 7);
  p->ArrayPointer = static_cast<uint16_t>((k + 1) & (HF_ARR_SIZE - 1));
}

// Delay compensation over the carrier frequency, injection amplitude from the angle variance,
// and the difference of the filtered angle from the sensor's. The phase-current bias and the
// fixed-frame magnitude angle of the outline are not built: the image never runs this step.
void HFInjection_ms_calc(SHFInjection* p) {
  TLookUpXY& curve = p->IexPhaseFourierBias_PWM_Delay_compCurve;
  p->IexPhaseFourierBias_PWM_Delay_comp = curve.calc_NoExtrapolation(pwm.Frequency << 14, &curve);
  if (p->Umag_deriv_K != 0) {
    int32_t u = fw::iq::wrap_add(p->Umag_min, _IQmpy(p->IexAngleVariance, p->Umag_deriv_K));
    if (u > p->Umag_max) u = p->Umag_max;
    p->Umag = u;
  }
  p->diff_from_sensor = signed24(fw::iq::wrap_sub(ThetaFilter.output, DPReCAP.Angle));
}
