// Excitation chopper. Keys: K1 on port G pin 1, K2 on port E pin 11, written through the
// masked byte registers so that the fast step never disturbs the other pins of the ports.
#include "traction_drive/ctrl/exitation.h"

#include "common/iq_math.h"
#include "platform/k1921/gpio.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/sm_ctrl.h"

// Regulates the field current by choosing the state of the two keys from the measured current and
// a limited reference. Exitation_calc is the fast step that sets the keys. Exitation_ms_calc
// supplies its reference, bounds the observer's R and L and watches for an open winding, and
// Exitation_slow_calc supplies the reciprocal inductance. SW_State links them: the fast step
// writes it, the observer and the break detection read it. Exitation_Init_Relay comes first, since
// it turns the two pins into outputs.
constinit TExitation Exitation = EXITATION_DEFAULTS;

namespace {

using namespace k1921;

constexpr unsigned kPortE = 4, kPortG = 6;
constexpr uint32_t kK1 = 1u << 1;         // port G pin 1, low byte
constexpr uint32_t kK2 = 1u << (11 - 8);  // port E pin 11, high byte
constexpr uint32_t kStatusPins = (1u << 8) | (1u << 9);  // port E: driver status

void k1(bool on) { NT_GPIO(kPortG)->MASKLOWBYTE[kK1] = on ? 0xFFu : 0u; }
void k2(bool on) { NT_GPIO(kPortE)->MASKHIGHBYTE[kK2] = on ? 0xFFu : 0u; }

void both_off() {
  k1(false);
  k2(false);
}

// Predicts the current from the previous DC-link voltage less the drop est x R. With a positive
// IntegK1, an estimate above the measurement raises R, which lowers the next prediction.
void observer(SExitation* p) {
  int32_t est = p->If_Estimation;
  int32_t R = p->R_refForCalibration;
  const int32_t v = fw::iq::wrap_sub(p->voltagePrev, _IQmpy(est, R));
  est = fw::iq::wrap_add(est, _IQmpy(v, p->_1_LmK));
  if (est < 0) est = 0;
  p->If_Estimation = est;
  R = fw::iq::wrap_add(R, _IQmpy(_IQmpy(p->IntegK1, fw::iq::wrap_sub(est, p->IfCurr) >> 5), est));
  p->R_refForCalibration = R;
  // LmK adapts only when the key state has changed since the last call; d is the estimated change
  // of current minus the measured one.
  if (p->SW_State != p->KeyStatePrev) {
    const int32_t d = fw::iq::wrap_add(fw::iq::wrap_sub(est, p->If_EstimationPrev), fw::iq::wrap_sub(p->IfCurrPrev, p->IfCurr));
    p->LmK = fw::iq::wrap_add(p->LmK, _IQmpy(p->IntegK2, _IQmpy(d, v)));
  }
  p->If_EstimationPrev = est;
  p->voltagePrev = adc.Udc;
  p->IfCurrPrev = p->IfCurr;
  p->KeyStatePrev = p->SW_State;
  p->If_EMF_Part = fw::iq::wrap_sub(p->IfCurr, est);
  p->If_Estimation = fw::iq::wrap_add(est, _IQmpy(p->K_filter_observer, fw::iq::wrap_sub(p->IfCurr, est)));
}

}  // namespace

void Exitation_K1(bool on) { k1(on); }
void Exitation_K2(bool on) { k2(on); }

void Exitation_Init_Relay(SExitation* p) {
  p->IfFilter.T = 327680;
  NT_GPIO(kPortG)->ALTFUNCCLR = kK1;
  NT_GPIO(kPortG)->OUTENSET = kK1;
  NT_GPIO(kPortE)->ALTFUNCCLR = 1u << 11;
  NT_GPIO(kPortE)->OUTENSET = 1u << 11;
  both_off();
  p->Kestim = 3355;
  both_off();
}

void Exitation_calc(SExitation* p) {
  p->IfCurr = adc.Iflux;
  if ((sw.extern_wind_on & 1) == 0 || !td::port::protection_ok() || sm_ctrl.state == CTRL_STOP) {
    both_off();
    p->IfFilter.output = 0;
    p->IfCurr = 0;
    p->SW_State = 0;
    return;
  }
  if (HFInjection.Enabled) observer(p);
  if ((NT_GPIO(kPortE)->DATA & kStatusPins) == 0) {
    // The driver reports a fault on both status lines: keys off at once. The state shows
    // what the keys do, so the break detection does not count a blocked chopper as closed.
    both_off();
    p->SW_State = -1;
    return;
  }
  const int32_t ref = p->IfrefAfterLim;
  if (ref != 0 && p->IfCurr <= ref) {
    k1(true);
    k2(true);
    p->SW_State = 1;
    return;
  }
  // Upper edge of the band. With ref 0.50 and IfDelta 0.05, both keys close up to 0.50, 0.53 is in
  // the band, and at 0.56 type 3 opens both keys.
  const bool in_band = ref != 0 && ref >= fw::iq::wrap_sub(p->IfCurr, p->IfDelta);
  bool freewheel;
  switch (p->ExControlType) {
    case 0: freewheel = true; break;
    case 2: freewheel = in_band || p->NeedLinkingToUdcTimer != 0; break;
    case 3: freewheel = in_band; break;
    default: freewheel = false; break;
  }
  if (freewheel) {
    k1(false);
    k2(true);
    p->SW_State = 0;
  } else {
    both_off();
    p->SW_State = -1;
  }
}

void Exitation_ms_calc(SExitation* p) {
  if (p->R_refForCalibration < R_LOW_LIM) p->R_refForCalibration = R_LOW_LIM;
  if (p->R_refForCalibration > R_UP_LIM) p->R_refForCalibration = R_UP_LIM;
  if (p->LmK < L_LOW_LIM) p->LmK = L_LOW_LIM;
  if (p->LmK > L_UP_LIM) p->LmK = L_UP_LIM;
  p->IfFilter.input = p->IfCurr;
  FILTER_Calc(&p->IfFilter);
  if (p->NeedLinkingToUdcTimer != 0) --p->NeedLinkingToUdcTimer;
  int32_t r = p->Ifref;
  // IfMin is applied last, so it wins if the limits cross, and a positive IfMin also raises a zero
  // reference.
  if (r > p->IfMax) r = p->IfMax;
  if (r < p->IfMin) r = p->IfMin;
  p->IfrefAfterLimTmp = r;
  p->IfrefAfterLim = r;
  // One call that misses a condition restarts the count, so the fault needs kExBreakMs calls in a
  // row.
  if (p->SW_State == 1 && adc.Udc > kExBreakUdc && p->IfFilter.output <= kExBreakIf) {
    ++p->ExBreakTimeoutCounter;
  } else {
    p->ExBreakTimeoutCounter = 0;
  }
  if (sm_ctrl.state == CTRL_STOP) {
    p->ExBreakTimeoutCounter = 0;
  } else if (p->ExBreakTimeoutCounter >= kExBreakMs) {
    p->ExBreakTimeoutCounter = kExBreakMs;
    td::port::raise_fault1(td::port::kF1CtrlBreakExitation);
  }
}

void Exitation_slow_calc(SExitation* p) {
  if (sm_ctrl.state == CTRL_STOP) p->IfFilter.output = 0;
  // Divided here so that the fast step only has to multiply.
  p->_1_LmK = _IQdiv(_IQ(1.0), p->LmK);
}
