// Current loop. Everything on the fast path is table sines, IQ products and the fixed-step
// square root; no division, no loop.
#include "traction_drive/ctrl/current_reg.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/transforms.h"

// Turns the measured phase currents into a voltage reference for the PWM. A measuring step fills
// the Clarke result first, since the loop reads it; the loop then rotates it into dq, runs the q
// regulator before the d regulator, sets the voltage limits and rotates the outputs back. Angle
// advances and the injected q current are prepared by separate steps and only picked up here. The
// two regulator records carry feedbacks, outputs and limits from one period to the next.
constinit TPidReg3 pid_id = PIDREG3_DEFAULTS;
constinit TPidReg3 pid_iq = PIDREG3_DEFAULTS;
// Field-current regulator: configured through the dictionary; no step of this image runs it.
constinit TPidReg3 pid_flux = PIDREG3_DEFAULTS;

namespace {

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

constexpr int32_t kReserveMax = 1677721;  // _IQ(0.1)

// Voltage left for one axis when the other uses u: sqrt(U^2 - u^2), 0 when negative.
int32_t remaining(int32_t U, int32_t u) {
  const int32_t d = wrap_sub(_IQmpy(U, U), _IQmpy(u, u));
  return d < 0 ? 0 : _IQsqrt(d);
}

void limit(TPidReg3& pid, int32_t max) {
  pid.pid_out_max = max;
  pid.pid_out_min = -max;
}

// Returns -1 when the sum of squares wraps negative in IQ24, whose range ends just below 128: 9
// and 9 give 81 + 81 = 162, which wraps to -94. Callers turn that mark into a magnitude of 0.
int32_t magnitude_or_zero(int32_t a, int32_t b) {
  const int32_t s = wrap_add(_IQmpy(a, a), _IQmpy(b, b));
  return s < 0 ? -1 : _IQsqrt(s);
}

}  // namespace

void SM_CTRL_CurrentMeasure(SSM_Ctrl*) {
  clarke = clarke_of(adc.Iu, adc.Iv);
  int32_t m = fw::iq::abs_sat(adc.Iu);
  if (fw::iq::abs_sat(adc.Iv) > m) m = fw::iq::abs_sat(adc.Iv);
  if (fw::iq::abs_sat(adc.Iw) > m) m = fw::iq::abs_sat(adc.Iw);
  // The largest phase current is stored before the dq magnitude is known, so it still stands when
  // that magnitude overflows; otherwise the larger of the two is kept.
  Limits.IsmaxCurr = m;
  const int32_t is = magnitude_or_zero(pid_iq.pid_fdb_reg3, pid_id.pid_fdb_reg3);
  if (is < 0) {
    cur_par.Is = 0;
  } else {
    cur_par.Is = is;
    if (is > Limits.IsmaxCurr) Limits.IsmaxCurr = is;
  }
}

void SM_CTRL_CurrentMeasure_U2F(SSM_Ctrl* p) {
  SM_CTRL_CurrentMeasure(p);
  // Replaces the dq magnitude just stored by the shared step; Iu serves directly as the alpha
  // part.
  const int32_t is = magnitude_or_zero(adc.Iu, clarke.qs);
  cur_par.Is = is < 0 ? 0 : is;
}

void SM_Ctrl_ParkTurnPrepare(SSM_Ctrl* p) {
  // Turns travelled in one fast period at speed 1.0: a period of 1677 and a nominal frequency of
  // 50 give 83850, about 0.005 turn in IQ24. The speed and the two turn factors then scale it.
  const int32_t step = drv_params.fastcalc_prd * static_cast<int32_t>(drv_params.freq_nom);
  const int32_t delta = _IQmpy(step, cur_par.speed);
  p->elAngleDelta_Park = _IQmpy(p->ParkTurn, delta);
  p->elAngleDelta_iPark = _IQmpy(p->iParkTurn, delta);
}

void SM_Ctrl_IqInjection_Calc(SSM_Ctrl* p) {
  if (p->IqInjectionMag == 0) {
    p->IqInjectionOutput = 0;
    return;
  }
  p->IqInjectionCounter += 1;
  // The counter runs from 0 to the period inclusive, so a period of 9 gives ten calls: five with
  // the negative magnitude (0 to 4), then five with the positive one.
  if (p->IqInjectionCounter > p->IqInjectionPeriod) p->IqInjectionCounter = 0;
  p->IqInjectionOutput = p->IqInjectionCounter <= (p->IqInjectionPeriod >> 1) ? -p->IqInjectionMag : p->IqInjectionMag;
}

void SM_CTRL_CurrentLoop(SSM_Ctrl* p, int32_t angle) {
  const int32_t w = cur_par.speed;
  // 1. Park of the measured currents, advanced by the travel of the PWM delay.
  park.ds = clarke.ds;
  park.qs = clarke.qs;
  if (p->ParkTurn == kParkTurnAlternative) {
    // Here ParkTurn is a marker, not a factor: the angle is set back by two 0.1 ms periods of
    // travel, and the prepared advance is not used.
    park.ang = wrap_sub(angle, _IQmpy(static_cast<int32_t>(drv_params.freq_nom) * FAST_CALC_TS, _IQmpy(w, AngleRate)));
  } else {
    // The mask keeps the fraction of a turn, so a sum of -0.25 becomes 0.75.
    park.ang = wrap_add(angle, p->elAngleDelta_Park) & 0xFFFFFF;
  }
  park.calc(&park);
  // 2. Regulator inputs.
  pid_id.pid_fdb_reg3 = park.de;
  pid_id.pid_ref_reg3 = cur_par.IdRef;
  pid_iq.pid_fdb_reg3 = park.qe;
  pid_iq.pid_ref_reg3 = wrap_add(cur_par.IqRef, p->IqInjectionOutput);
  // 3. Decoupling ahead of the q regulator.
  if (p->DecouplingType == DECOUPLING_TYPE_REGULAR) {
    const int32_t wk = _IQmpy(w, p->decouplingK);
    // Each axis is fed forward with the speed voltage caused by the other axis's measured current,
    // with opposite signs. Both terms must be in place before either regulator runs.
    pid_id.extra_add = -_IQmpy(wk, park.qe);
    pid_iq.extra_add = _IQmpy(wk, park.de);
  } else if (p->DecouplingType == DECOUPLING_TYPE_COMPLEX_VECTOR) {
    const int32_t ed = wrap_sub(cur_par.IdRef, park.de);
    const int32_t eq = wrap_sub(pid_iq.pid_ref_reg3, park.qe);
    const int32_t X = _IQmpy(p->decouplingK, _IQmpy(w, _IQmpy(ed, pid_iq.Kp_reg3)));
    const int32_t Y = _IQmpy(p->decouplingK, _IQmpy(w, _IQmpy(eq, pid_id.Kp_reg3)));
    pid_id.ui_reg3 = wrap_add(pid_id.ui_reg3, 2 * _IQmpy(pid_id.Ki_reg3, X));
    // decouplingRa multiplies as a plain integer, not as an IQ24 value; the unsigned product wraps
    // on overflow, where a signed one would be undefined.
    pid_iq.extra_add = static_cast<int32_t>(static_cast<uint32_t>(p->decouplingRa) *
                                            static_cast<uint32_t>(-_IQmpy(w, park.qe)));
    pid_id.extra_add = static_cast<int32_t>(static_cast<uint32_t>(p->decouplingRa) *
                                            static_cast<uint32_t>(-_IQmpy(w, park.de)));
    p->decouplingVal_q2d = X;
    p->decouplingVal_d2q = Y;
  }
  // 4. q regulator.
  pid_iq.calc(&pid_iq);
  // 5. Half complex vector: the high-pass part of the q voltage, turned by the speed, into
  // the d integrator.
  if (p->DecouplingType == DECOUPLING_TYPE_HALF_COMPLEX_VECTOR) {
    // Needs this period's q output, and must change the d integrator before the d regulator runs.
    // Subtracting the low-pass output leaves only the changing part, so a steady q voltage adds
    // nothing once the filter has settled.
    p->decouplingFilter_q2d.input = pid_iq.pid_out_reg3;
    FILTER_Calc(&p->decouplingFilter_q2d);
    const int32_t V =
        _IQmpy(_IQmpy(wrap_sub(pid_iq.pid_out_reg3, p->decouplingFilter_q2d.output), w), -p->decouplingK);
    pid_id.ui_reg3 = wrap_add(pid_id.ui_reg3, _IQmpy(pid_id.Ki_reg3, V));
    p->decouplingVal_q2d = V;
  }
  // 6. d regulator and the voltage limit.
  pid_id.calc(&pid_id);
  p->PIdq_Sat(p);
  // 7. Inverse Park input.
  if (p->DecouplingType == DECOUPLING_TYPE_OLD) {
    // The cross terms use both finished outputs and go only to the inverse Park, leaving the
    // regulator outputs unchanged. At speed 1.0, a d output of 0.4 raises the q voltage by 0.02.
    ipark.qe = wrap_add(pid_iq.pid_out_reg3, _IQmpy(w, _IQmpy(Kq1_temp, pid_id.pid_out_reg3)));
    ipark.de = wrap_add(pid_id.pid_out_reg3, _IQmpy(w, _IQmpy(Kd1_temp, pid_iq.pid_out_reg3)));
    pid_iq.pid_out_test = ipark.qe;
    pid_id.pid_out_test = ipark.de;
  } else {
    ipark.qe = pid_iq.pid_out_reg3;
    ipark.de = pid_id.pid_out_reg3;
  }
  // 8., 9. Inverse Park and the PWM.
  ipark.ang = wrap_add(angle, p->elAngleDelta_iPark) & 0xFFFFFF;
  ipark.calc(&ipark);
  pwm.UalphaRef = ipark.ds;
  pwm.UbetaRef = ipark.qs;
  if (HFInjection.Enabled) {
    pwm.UalphaRef = wrap_add(pwm.UalphaRef, HFInjection.Ualpha);
    pwm.UbetaRef = wrap_add(pwm.UbetaRef, HFInjection.Ubeta);
  }
  if (pwm.update != nullptr) pwm.update(&pwm);
}

// Shares the circle of radius U between the axes: one gets priority and the other what remains, so
// U = 1.0 with 0.6 on d leaves 0.8 for q. In the loop this follows both regulators, so new limits
// are there for their next run, while an output set to 0 reaches the inverse Park in the same
// period.
void SM_CTRL_PIdq_Sat(SSM_Ctrl* p) {
  // A calibrated DC-link voltage below zero (offset at an empty link) counts as 0, so that no
  // limit pair has its maximum below its minimum.
  const int32_t U = AutoUdCalibration.UdcCal < 0 ? 0 : AutoUdCalibration.UdcCal;
  const int32_t ud = pid_id.pid_out_reg3, uq = pid_iq.pid_out_reg3;
  switch (sw.PID_AutoLimiter) {
    case 1:
      // The sign of the filtered power picks the priority: d goes first when it is positive, q
      // when it is zero or negative.
      if (cur_par.power > 0) {
        limit(pid_id, U);
        if (fw::iq::abs_sat(ud) >= U) {
          pid_iq.pid_out_reg3 = 0;
          limit(pid_iq, 0);
        } else {
          limit(pid_iq, remaining(U, ud));
        }
      } else {
        limit(pid_iq, U);
        if (fw::iq::abs_sat(uq) >= U) {
          pid_id.pid_out_reg3 = 0;
          limit(pid_id, 0);
        } else {
          limit(pid_id, remaining(U, uq));
        }
      }
      break;
    case 2:
      // Priority stays with d, whatever the direction of power.
      limit(pid_id, U);
      limit(pid_iq, U);
      if (fw::iq::abs_sat(ud) >= U) {
        pid_iq.pid_out_reg3 = 0;
      } else {
        limit(pid_iq, remaining(U, ud));
      }
      break;
    case 3: {
      int32_t r = p->commonVoltageReserve;
      // The reserve is held between 0 and 0.1 and written back, so the stored setting shows the
      // value in use.
      if (r < 0) r = p->commonVoltageReserve = 0;
      if (r > kReserveMax) r = p->commonVoltageReserve = kReserveMax;
      const int32_t f = wrap_sub(_IQ(1.0), r);
      const int32_t w = cur_par.speed;
      const bool motoring = _IQmpy(w, pid_iq.pid_ref_reg3) > 0;
      // d goes first when the q voltage has the sign of the speed while motoring, or the opposite
      // sign otherwise. A zero q voltage gives q the priority in both cases.
      const bool d_first = motoring ? _IQmpy(w, uq) > 0 : _IQmpy(w, uq) < 0;
      if (d_first) {
        // With U = 0.5 and a reserve of 0.1, the first axis may use 0.45; should its output still
        // reach U, the other axis keeps 0.05 instead of nothing.
        limit(pid_id, _IQmpy(U, f));
        limit(pid_iq, fw::iq::abs_sat(ud) < U ? remaining(U, ud) : _IQmpy(U, r));
      } else {
        limit(pid_iq, _IQmpy(U, f));
        limit(pid_id, fw::iq::abs_sat(uq) < U ? remaining(U, uq) : _IQmpy(U, r));
      }
      break;
    }
    default:
      break;  // limits as configured
  }
}

void SM_CTRL_CurrentLoop_Slow(SSM_Ctrl* p) {
  p->PIdq_Sat(p);
  // The filter constant follows the d integral gain, so a retuned regulator also moves the corner
  // of the high-pass in the half complex variant.
  p->decouplingFilter_q2d.T = pid_id.Ki_reg3;
  p->decouplingFilter_d2q.T = pid_iq.Ki_reg3;
}
