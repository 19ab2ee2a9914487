// Reference ramp. The inertial stage is stepped once per ramp step with the coefficient that
// the background prepares (0.008 / S_InertTs), so a nonzero S_InertTs smooths the output
// instead of freezing it.
#include "traction_drive/ctrl/rmp_ctrl.h"

#include "common/sat.h"

constinit TRMPCtrl rmp = V_RMP_CTRL_DEFAULTS;
constinit TRMPCtrl rmp_add = V_RMP_CTRL_DEFAULTS;
constinit TRMPCtrl rmpTrqRef = V_RMP_CTRL_DEFAULTS;

namespace {

constexpr int32_t kSnap = _IQ(0.001);          // 16777
constexpr int32_t kInertSnap = _IQ(0.003);     // 50331
constexpr int32_t kMinTime = _IQ(0.01);        // 167772

int32_t rate(int32_t ts, int32_t tx) { return _IQdiv(ts, tx); }  // 0 for a zero time

int32_t iq_abs(int32_t v) { return v < 0 ? (v == INT32_MIN ? INT32_MAX : -v) : v; }

}  // namespace

void V_RMP_CTRL_FastCalc(SRMPCtrl* p) {
  if (p->Disabled & 1) {
    p->output = p->input;
    return;
  }
  if (p->T != 0) {
    p->T1up = p->T1dn = p->T2up = p->T2dn = p->T;
  }
  int32_t L = p->linear_output;
  const int32_t I = p->input;
  const int32_t F = iq_abs(p->FreqLevel);
  // A step that would pass the target ends on it; otherwise, once a step is longer than the
  // snap window, the ramp would stop short of the target (the falling step undoing the rise).
  if (L < I) {
    // Rising: above zero the up times by the level; a negative value moving toward zero takes
    // T1dn at any magnitude (the level does not divide this direction, unlike the positive
    // side moving toward zero).
    const int32_t tx = L > F ? p->T2up : L > 0 ? p->T1up : p->T1dn;
    const int64_t next = static_cast<int64_t>(L) + rate(p->Ts, tx);
    L = next > I ? I : static_cast<int32_t>(next);
  }
  if (I < L) {
    const int32_t tx = L > F ? p->T2dn : L > 0 ? p->T1dn : (-static_cast<int64_t>(L) > F ? p->T2up : p->T1up);
    const int64_t next = static_cast<int64_t>(L) - rate(p->Ts, tx);
    L = next < I ? I : static_cast<int32_t>(next);
  }
  p->linear_output = L;
  if (static_cast<int64_t>(L) - I <= kSnap && static_cast<int64_t>(I) - L <= kSnap) {
    p->linear_output = L = I;
    const int64_t d = static_cast<int64_t>(p->rmp_inert.output) - I;
    if (d <= kInertSnap && d >= -kInertSnap) p->rmp_inert.output = p->rmp_inert.input;
  }
  p->rmp_inert.input = L;
  FILTER_Calc(&p->rmp_inert);
  const int32_t r = p->S_InertTs == 0 ? L : p->rmp_inert.output;
  p->output_prev = r;
  p->output = iq_abs(r) < p->f_min ? 0 : r;
}

void V_RMP_CTRL_Set(SRMPCtrl* p, int32_t value) {
  p->output = value;
  p->linear_output = value;
  p->rmp_inert.output = value;
}

void V_RMP_CTRL_msCalc(SRMPCtrl*) {}

void V_RMP_CTRL_SlowCalc(SRMPCtrl* p) {
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(p->S_InertTs) & 0x7FFFFFFFu);
  if (b != p->S_InertTsPrev) p->rmp_inert.output = p->linear_output;
  p->S_InertTs = b;
  p->S_InertTsPrev = b;
  // 0.008 / S_InertTs in IQ24: (2^30 / 1000 / b) * 2^21. The stage steps at its owner's call
  // rate, so its time constant is S_InertTs / 0.008 calls (37.5 at 0.3). Below 0.008 the
  // factor would exceed 1.0 and the stage overshoot each step (oscillate from 0.004 down): it
  // is held at 1.0, the output following the ramp without smoothing.
  const int32_t t = b == 0 ? 0 : fw::sat_f32_to_i32(1073741.0f / static_cast<float>(b) * 2097152.0f);
  p->rmp_inert.T = t > _IQ(1.0) ? _IQ(1.0) : t;
  if (p->T1dn < kMinTime) p->T1dn = kMinTime;
  if (p->T1up < kMinTime) p->T1up = kMinTime;
  if (p->T2dn < kMinTime) p->T2dn = kMinTime;
  if (p->T2up < kMinTime) p->T2up = kMinTime;
}
