// Running quantities. The snapshot of currents and EMF is a hand-over between the fast and the
// 1 ms context through Latch_enabled: the 1 ms step sets it when it has finished with the
// last snapshot, the fast step writes one snapshot and clears it.
#include "traction_drive/ctrl/cur_par.h"

#include "common/iq_math.h"
#include "common/sat.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "platform/core/fw_preempt.h"

constinit TCurPar cur_par = TCUR_PAR_DEFAULTS;
constinit TClarke clarkeCurPar = {};
constinit TClarke clarke_ms = {};

namespace {

constexpr int32_t kThird = 5592405;

// Base coefficients at the nominal 0.1 ms carrier period.
constexpr int32_t kTPower = _IQ(0.005);     // 83886
constexpr int32_t kTPower1 = _IQ(0.1);      // 1677721
constexpr int32_t kTUdc = _IQ(0.1);         // 1677721
constexpr int32_t kTUdcT1ms = 5592405;      // 1/3
constexpr int32_t kTIs = _IQ(0.05);         // 838860
constexpr int32_t kTIq = _IQ(0.05);
constexpr int32_t kTCosFi = _IQ(0.002);     // 33554
constexpr int32_t kTSquared = _IQ(0.01);    // 167772

int32_t iq_abs_sat(int64_t v) {
  if (v < 0) v = -v;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

void set_base_constants(SCurPar* p) {
  p->fPower.T = kTPower;
  p->fPower1.T = kTPower1;
  p->fUdc.T = kTUdc;
  p->fUdc_T1ms.T = kTUdcT1ms;
  p->fIs.T = kTIs;
  p->fIq.T = kTIq;
  p->fcos_fi.T = kTCosFi;
  p->fIaSquared.T = kTSquared;
  p->fIbSquared.T = kTSquared;
  p->fIcSquared.T = kTSquared;
}

}  // namespace

void CurPar_init(SCurPar* p) { set_base_constants(p); }

void CurPar_PowerCalcUf(SCurPar* p) {
  const int32_t ia = adc.Iu, ib = adc.Iv;
  p->UalphaRefPrev = pwm.UalphaRef;
  p->UbetaRefPrev = pwm.UbetaRef;
  clarkeCurPar = clarke_of(ia, ib);
  const int32_t ibeta = clarkeCurPar.qs;
  const int32_t pw = fw::iq::wrap_add(_IQmpy(pwm.UbetaRef, ibeta), _IQmpy(pwm.UalphaRef, ia));
  p->fPower1.input = _IQmpy(p->PowerK, pw);
  FILTER_Calc(&p->fPower1);
  p->power = p->fPower1.output;
}

void CurPar_calc(SCurPar* p) {
  CurPar_PowerCalcUf(p);
  if (p->Latch_enabled != 0) {
    p->Ia_latch = adc.Iu;
    p->Ib_latch = adc.Iv;
    p->Ic_latch = adc.Iw;
    if (sw.EsEnabled & 1) {
      p->EsaMeas_latch = adc.EsaMeas;
      p->EsbMeas_latch = adc.EsbMeas;
    } else {
      p->EsaMeas_latch = pwm.UalphaRef;
      p->EsbMeas_latch = pwm.UbetaRef;
    }
    p->Latch_enabled = 0;
  }
  p->fUdc.input = adc.Udc;
  FILTER_Calc(&p->fUdc);
  p->fUdc_T1ms.input = AutoUdCalibration.UdcCal;
  FILTER_Calc(&p->fUdc_T1ms);
}

void CurPar_ms_calc(SCurPar* p) {
  if (p->Latch_enabled == 0) {
    p->Ialpha = p->Ia_latch;
    FW_PREEMPT_POINT("cur_par.ms_calc.snapshot");
    clarke_ms = clarke_of(p->Ia_latch, p->Ib_latch);
    p->Ibeta = clarke_ms.qs;
    // Alpha goes first in both angles; only their difference is used.
    p->CurrTheta = _IQ24atan2PU(p->Ialpha, p->Ibeta);
    p->UTheta = _IQ24atan2PU(p->EsaMeas_latch, p->EsbMeas_latch);
    p->cos_fi = _IQ24cosPU(fw::iq::wrap_sub(p->CurrTheta, p->UTheta));
  }
  p->fIaSquared.input = _IQmpy(p->Ia_latch, p->Ia_latch);
  FILTER_Calc(&p->fIaSquared);
  p->fIbSquared.input = _IQmpy(p->Ib_latch, p->Ib_latch);
  FILTER_Calc(&p->fIbSquared);
  p->fIcSquared.input = _IQmpy(p->Ic_latch, p->Ic_latch);
  FILTER_Calc(&p->fIcSquared);
  p->fIs.input = p->Is;
  FILTER_Calc(&p->fIs);
  p->fIq.input = pid_iq.pid_fdb_reg3;
  FILTER_Calc(&p->fIq);
  p->fcos_fi.input = p->cos_fi;
  FILTER_Calc(&p->fcos_fi);
  p->dUdc = iq_abs_sat((static_cast<int64_t>(p->fUdc.output) - p->Udc_prev) * 32);
  p->Udc_prev = p->fUdc.output;
  p->Latch_enabled = 1;
  p->Iexc = Exitation.IfCurr;
}

void CurPar_slow_calc(SCurPar* p) {
  p->IaRMS = _IQ24sqrt(p->fIaSquared.output);
  p->IbRMS = _IQ24sqrt(p->fIbSquared.output);
  p->IcRMS = _IQ24sqrt(p->fIcSquared.output);
  // The filters stepped once per carrier period follow the carrier; those stepped every
  // millisecond keep their base constants, so the read-outs' time constants do not depend on
  // the carrier frequency.
  const int32_t k = fw::sat_f32_to_i32(drv_params.Tk_pwm_freq * 16777216.0f);
  p->fPower.T = _IQmpy(k, kTPower);
  p->fPower1.T = _IQmpy(k, kTPower1);
  p->fUdc.T = _IQmpy(k, kTUdc);
  p->fUdc_T1ms.T = _IQmpy(k, kTUdcT1ms);
  p->fIs.T = kTIs;
  p->fIq.T = kTIq;
  p->fcos_fi.T = kTCosFi;
  p->fIaSquared.T = p->fIbSquared.T = p->fIcSquared.T = kTSquared;
  p->ImeanRMS = _IQmpy(fw::iq::wrap_add(p->IaRMS, fw::iq::wrap_add(p->IbRMS, p->IcRMS)), kThird);
  // Nominal apparent over nominal power (power holds kW x 64); 1.5 of the amplitude-invariant
  // fixed-frame transform. A zero nominal power leaves the power at 0 instead of dividing.
  const float nominal_kw = static_cast<float>(drv_params.power) / 64.0f;
  const float a = nominal_kw == 0.0f ? 0.0f
                                     : static_cast<float>(drv_params.I_nom) * static_cast<float>(drv_params.U_nom) *
                                           0.001f / nominal_kw * 16777216.0f;
  p->PowerK = _IQmpy(fw::sat_f32_to_i32(a), _IQ(1.5));
}
