// Angle estimators.
#include "traction_drive/ctrl/estimators.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "traction_drive/ctrl/drive_params.h"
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
