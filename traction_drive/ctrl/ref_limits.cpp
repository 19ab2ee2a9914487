// Reference processing and limiters. Band limiters multiply by background reciprocals, so
// neither interrupt divides.
#include "traction_drive/ctrl/ref_limits.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/temper_convert.h"
#include "traction_drive/ctrl/thermal_model.h"

// Turns torque or speed references into q, d and field current references and cuts them back near
// the drive's limits. The millisecond step SM_CTRL_ms_Calc picks a branch by state and leaves the
// q demand in cur_par.IqRef_ms. SM_CTRL_FastLimiters then scales that demand by voltage and
// current factors into cur_par.IqRef. The two steps also share RecuperationFlag and CurSpeedLatch,
// set by the millisecond step and read by the fast one. SM_CTRL_Slow_Calc has to run after a band
// width changes, because the limiters use its stored reciprocals.
constinit TPidReg3 pid_spd = PIDREG3_DEFAULTS;
// Read in both directions: forward on the torque reference, and through calc_inv when the torque
// is worked back from the measured current.
constinit TLookUpXY TrqCorrectionCurve = LOOKUP_DEFAULTS;
constinit TLookUpXY Iq_n_Curve = LOOKUP_DEFAULTS;
constinit TLookUpXY If_IsCurve = LOOKUP_DEFAULTS;
constinit TLookUpXY AngleOffsetCurveAcc = LOOKUP_DEFAULTS;
constinit TLookUpXY AngleOffsetCurveBrk = LOOKUP_DEFAULTS;
constinit int32_t torque_ref_temp = 0;
constinit int32_t RefPrev = 0;

namespace {

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

constexpr int32_t kOne = 1 << 24;

int32_t clamp01(int32_t v) { return v < 0 ? 0 : v > kOne ? kOne : v; }

void bit(uint16_t& word, uint16_t n, bool on) {
  if (on) {
    word = static_cast<uint16_t>(word | (1u << n));
  } else {
    word = static_cast<uint16_t>(word & ~(1u << n));
  }
}

// Torque and speed of equal sign mean motoring; everything else above the minimum speed counts as
// recuperation, including zero torque. Near standstill the flag is held at 0, so a speed sign that
// flickers around zero cannot toggle it. The speed is latched in both cases for the braking test
// in the fast step.
void recuperation_flag(SSM_Ctrl* p, int32_t T, int32_t s) {
  if (fw::iq::abs_sat(s) < kRecuperationMinSpeed) {
    p->RecuperationFlag = 0;
  } else {
    p->RecuperationFlag = ((T > 0 && s > 0) || (T < 0 && s < 0)) ? 0 : 1;
  }
  p->CurSpeedLatch = s;
}

// Torque scaled down across the band below a limit: 1 at the band's start, 0 at the limit.
int32_t band_scale(int32_t T, int32_t to_limit, int32_t reciprocal) {
  // With a band of 0.1 and 0.05 left to the limit, the reciprocal 10 gives a factor of 0.5. At or
  // past the limit the result is 0, so the torque never changes sign.
  return to_limit > 0 ? _IQmpy(T, _IQmpy(to_limit, reciprocal)) : 0;
}

// The curve gives the largest current magnitude at the present speed magnitude, and the sign of
// the demand is kept: a limit of 0.6 turns -0.8 into -0.6.
int32_t current_curve(int32_t iq, int32_t s) {
  if (!sw.Iq_n_Curve_Ena) return iq;
  const int32_t lim = fw::iq::abs_sat(Iq_n_Curve.calc(fw::iq::abs_sat(s), &Iq_n_Curve));
  const bool over = fw::iq::abs_sat(iq) > lim;
  bit(Limits.LimitBits_1k, LIMIT_BY_MAX_I_ON_CURVE, over);
  if (!over) return iq;
  return iq > 0 ? lim : -lim;
}

void field_weakening() {
  if (refs.Id_ref == 0) {
    cur_par.IdRef = 0;
    // Emptying the filter makes field weakening build up from zero when Id_ref is set again.
    Limits.FluxWeakingRefFilter.output = 0;
    return;
  }
  // In 64 bits and saturated: at the deepest modulation the product leaves the int32 range,
  // and a wrapped demand would relax the field weakening exactly when it is needed most.
  int64_t over = static_cast<int64_t>(pwm.GammaMag) - Limits.FluxWeakingU_Level;
  if (over > INT32_MAX) over = INT32_MAX;  // keeps the product below 2^62
  if (over < INT32_MIN) over = INT32_MIN;
  // The band runs from the level to 1.0. With a level of 0.9 and GammaMag at 0.95 this is 0.05 x
  // 10 = 0.5, which settles at half of Id_ref, applied negative. Below the level the negative
  // result becomes a demand of 0.
  const int64_t d = (over * Limits._1_FluxWeakingU_delta) >> 24;
  const int32_t demand = d < 0 ? 0 : d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
  Limits.FluxWeakingRefFilter.input = demand;
  FILTER_Calc(&Limits.FluxWeakingRefFilter);
  cur_par.IdRef = -_IQmpy(Limits.FluxWeakingRefFilter.output, refs.Id_ref);
}

void field_current_reference() {
  // The smaller of the measured and the demanded current selects the field current, so neither a
  // lagging measurement nor a demand not yet followed raises it alone.
  int32_t x = fw::iq::abs_sat(cur_par.fIs.output);
  if (fw::iq::abs_sat(cur_par.IqRef) < x) x = fw::iq::abs_sat(cur_par.IqRef);
  const int32_t r = If_IsCurve.calc(x, &If_IsCurve);
  Exitation.Ifref = r > 0 ? r : 0;
}

void torque_branch(SSM_Ctrl* p, int32_t s) {
  rmpTrqRef.input = refs.torque_ref_percent;
  rmpTrqRef.calc(&rmpTrqRef);
  const int32_t o = rmpTrqRef.output;
  // The curve is read with the magnitude and the sign is put back, so both torque directions are
  // corrected alike.
  int32_t T = o > 0 ? TrqCorrectionCurve.calc(o, &TrqCorrectionCurve) : -TrqCorrectionCurve.calc(-o, &TrqCorrectionCurve);
  torque_ref_temp = T;
  recuperation_flag(p, T, s);
  const bool recup = p->RecuperationFlag != 0;
  uint16_t& bits = Limits.LimitBits_1k;
  // Speed limit.
  const int32_t as = fw::iq::abs_sat(s);
  if (as > fw::iq::abs_sat(wrap_sub(Limits.w_max, Limits.w_delta))) {
    bit(bits, LIMIT_BY_MAX_SPEED, true);
    // Recuperating torque slows the machine, so it is not reduced at overspeed. The scalings that
    // follow work on the T left by the one before, so they multiply: half from speed and half from
    // temperature leave a quarter.
    if (!recup) T = band_scale(T, wrap_sub(Limits.w_max, as), Limits._1_w_delta);
  } else {
    bit(bits, LIMIT_BY_MAX_SPEED, false);
  }
  Limits.TorqueAfter1Lim = T;
  const td::port::ProtectLimits prot = td::port::protect_limits();
  // Motor and inverter temperatures.
  if (Limits.T_MotorDelta != 0 && !recup) {
    // The band ends a reserve below the protection threshold, so torque has already reached 0
    // before that threshold is met.
    const int32_t L = wrap_sub(prot.TemprMotorWindings_protect, DELTA_T_MOTOR_PROTECT_RESERVE);
    const bool in_band = TemperConvert.TempMotorMax > wrap_sub(L, Limits.T_MotorDelta);
    bit(bits, LIMIT_BY_TEMP_DRIVE, in_band);
    if (in_band) T = band_scale(T, wrap_sub(L, TemperConvert.TempMotorMax), Limits._1_T_MotorDelta);
  }
  if (Limits.T_inv_delta != 0 && !recup) {
    const int32_t L = wrap_sub(prot.TemprInvertSW_protect, DELTA_T_INV_PROTECT_RESERVE);
    const bool in_band = TemperConvert.TempInvMax > wrap_sub(L, Limits.T_inv_delta);
    bit(bits, LIMIT_BY_TEMP_INV, in_band);
    if (in_band) T = band_scale(T, wrap_sub(L, TemperConvert.TempInvMax), Limits._1_T_inv_delta);
  }
  // Thermal model.
  if (Limits.T_MotorModel_delta != 0 && !recup) {
    const bool in_band = ThermalModel.tau > wrap_sub(kThermalModelLimit, Limits.T_MotorModel_delta);
    bit(bits, LIMIT_BY_TEMP_DRV_MODEL, in_band);
    if (in_band) T = band_scale(T, wrap_sub(kThermalModelLimit, ThermalModel.tau), Limits._1_T_MotorModel_delta);
  }
  torque_ref_temp = T;
  Limits.TorqueAfterAllLim = T;
  int32_t iq = SM_CTRL_IqFromTorque(T);
  // Braking current: braking is current against speed, in either direction of rotation.
  if (_IQmpy(s, iq) < 0 && Limits.ImaxWhenBrake != 0) {
    const bool over = fw::iq::abs_sat(iq) >= Limits.ImaxWhenBrake;
    bit(bits, LIMIT_BY_MAX_BRAKE_I, over);
    if (over) iq = iq > 0 ? Limits.ImaxWhenBrake : -Limits.ImaxWhenBrake;
  }
  iq = current_curve(iq, s);
  // Modulation depth: fade the q current out above IqLimitU_Level.
  const bool deep = pwm.GammaMag > Limits.IqLimitU_Level;
  bit(bits, LIMIT_BY_MAX_INV_GAMMA, deep);
  // Only the filter's target switches between 0 and 1.0; the current follows the filtered value,
  // so it fades out and returns without a step.
  Limits.IqLimitU_Filter.input = deep ? 0 : kOne;
  FILTER_Calc(&Limits.IqLimitU_Filter);
  cur_par.IqRef_ms = _IQmpy(Limits.IqLimitU_Filter.output, iq);
  field_weakening();
  // Works back from current to torque. Current follows the square root of torque, so the ratio to
  // Iq_ref is squared (0.5 gives 0.25), and the inverse curve then undoes the correction made at
  // the start of the branch.
  const int32_t x = _IQmpy(cur_par.fIq.output, refs._1_Iq_ref);
  const int32_t y = fw::iq::abs_sat(_IQmpy(x, x));
  const int32_t t = TrqCorrectionCurve.calc_inv(y, &TrqCorrectionCurve);
  cur_par.torque_percent = x > 0 ? t : -t;
  field_current_reference();
}

void speed_branch(SSM_Ctrl* p, int32_t s) {
  rmp.Ts = drv_params.fastcalc_prd;
  rmp.input = refs.speed_ref;
  rmp.calc(&rmp);
  pid_spd.pid_ref_reg3 = rmp.output;
  // The torque reference acts here as the bound of the speed regulator. Without bit 0 of
  // recuperation_ena the lower bound is 0, so the regulator cannot ask for negative torque.
  pid_spd.pid_out_max = refs.torque_ref_percent;
  pid_spd.pid_out_min = (sw.recuperation_ena & 1) ? -refs.torque_ref_percent : 0;
  pid_spd.pid_fdb_reg3 = s;
  // Without an integral gain the regulator is a plain proportional one, worked out and bounded
  // here instead of in pid_spd.calc.
  if (pid_spd.Ki_reg3 == 0) {
    int32_t out = _IQmpy(pid_spd.Kp_reg3, wrap_sub(pid_spd.pid_ref_reg3, pid_spd.pid_fdb_reg3));
    if (out > pid_spd.pid_out_max) out = pid_spd.pid_out_max;
    if (out < pid_spd.pid_out_min) out = pid_spd.pid_out_min;
    pid_spd.e_reg3 = pid_spd.pid_out_reg3 = out;
  } else {
    pid_spd.calc(&pid_spd);
  }
  const int32_t T = pid_spd.pid_out_reg3;
  torque_ref_temp = T;
  recuperation_flag(p, T, s);
  Limits.TorqueAfterAllLim = T;
  int32_t iq = SM_CTRL_IqFromTorque(T);
  iq = current_curve(iq, s);
  cur_par.IqRef_ms = iq;
  field_weakening();
  const int32_t x = _IQmpy(cur_par.fIq.output, refs._1_Iq_ref);
  // Multiplying by the magnitude squares the ratio but keeps its sign: -0.5 gives -0.25. No
  // inverse curve is needed, as this branch applies no torque correction.
  cur_par.torque_percent = _IQmpy(x, fw::iq::abs_sat(x));
  field_current_reference();
}

// A zero width yields 0 instead of a division by zero; the voltage and speed limiters then act as
// a plain step at their limit.
int32_t reciprocal(int32_t d) { return d == 0 ? 0 : _IQdiv(kOne, d); }

// Product of an IQ24 value kept in 64 bits with a factor of at most 1.0.
int64_t scale64(int64_t q, int32_t k) { return (q * k) >> 24; }

}  // namespace

int32_t SM_CTRL_IqFromTorque(int32_t T) {
  const int32_t root = _IQsqrt(fw::iq::abs_sat(T));
  int32_t iq = _IQmpy(refs.Iq_ref, T < 0 ? -root : root);
  // A torque magnitude above 1.0 would give more than Iq_ref, so the magnitude is bounded and the
  // sign kept.
  if (fw::iq::abs_sat(iq) >= refs.Iq_ref) iq = iq > 0 ? refs.Iq_ref : -refs.Iq_ref;
  return iq;
}

void SM_CTRL_ms_Calc(SSM_Ctrl* p) {
  SM_Ctrl_ParkTurnPrepare(p);
  SM_Ctrl_IqInjection_Calc(p);
  // The comparison must come before RefPrev is updated, so that each change is reported once.
  if (refs.torque_ref_percent != RefPrev) td::port::dlog_on_reference_change();
  RefPrev = refs.torque_ref_percent;
  // Load-dependent correction of the sensor angle.
  const int32_t s = cur_par.speed;
  const auto acc = [](int32_t x) { return AngleOffsetCurveAcc.calc(x, &AngleOffsetCurveAcc); };
  const auto brk = [](int32_t x) { return AngleOffsetCurveBrk.calc(x, &AngleOffsetCurveBrk); };
  // The sign of the offset follows the current, and the curve follows the quadrant: current and
  // speed of equal sign use the acceleration curve, opposite signs the braking curve.
  const bool pos = cur_par.IqRef >= 0;
  int32_t off;
  if (sw.DPR_offsetOnlyAccCurve == 0) {
    if (pos) {
      off = s >= 0 ? acc(fw::iq::abs_sat(s)) : brk(fw::iq::abs_sat(s));
    } else {
      off = s < 0 ? -acc(fw::iq::abs_sat(s)) : -brk(s);
    }
  } else {
    off = pos ? acc(fw::iq::abs_sat(s)) : -acc(fw::iq::abs_sat(s));
  }
  p->DPR_offset_Signed = off;
  // First-order filter that moves 1/64 of the difference per call: a step of 640 counts moves it
  // by 10 at first.
  p->DPR_offset_SignedFiltered = wrap_add(p->DPR_offset_SignedFiltered, wrap_sub(off, p->DPR_offset_SignedFiltered) >> 6);
  if (Limits.U_min > wrap_sub(Limits.U_max, Limits.U_max_delta)) td::port::set_setting_error();
  switch (p->state) {
    case CTRL_RUN_TRQ:
      torque_branch(p, s);
      break;
    case CTRL_RUN_FDB_SENSOR_SPD:
    case CTRL_RUN_FDB_IM_ENCODER_SPD:
      speed_branch(p, s);
      break;
    default:
      break;
  }
  // The two words use different bit numbers, so the sum equals a bitwise OR. Keeping them apart
  // means neither step rewrites the other's bits.
  Limits.LimitBits_common = static_cast<uint16_t>(Limits.LimitBits_1k + Limits.LimitBits_10k);
}

void SM_CTRL_FastLimiters(SSM_Ctrl* p) {
  const int32_t U = Limits.FilteredUdcEna ? cur_par.fUdc_T1ms.output : AutoUdCalibration.UdcCal;
  p->CurUdc_measLatch = U;
  p->U_min_measLatch = Limits.U_min;
  uint16_t& bits = Limits.LimitBits_10k;
  // Under-voltage.
  int32_t k = kOne;
  // Applies only while motoring, since recuperation feeds the DC link. With U_min 0.5, a band of
  // 0.1 and U at 0.55, k is 0.5.
  if (U < wrap_add(Limits.U_min, Limits.U_min_delta) && p->RecuperationFlag == 0) {
    bit(bits, LIMIT_BY_MIN_UDC, true);
    k = U > Limits.U_min ? clamp01(_IQmpy(wrap_sub(U, Limits.U_min), Limits._1_U_min_delta)) : 0;
  } else {
    bit(bits, LIMIT_BY_MIN_UDC, false);
  }
  int64_t q;
  if (Limits.UnderVoltageSlowLimiterUpK == 0) {
    q = scale64(cur_par.IqRef_ms, k);
  } else {
    int32_t& st = p->UnderVoltageSlowLimiter;
    // The factor falls at once but recovers gradually, so a link voltage that rebounds when the
    // load drops does not restore full current immediately. From 0.2 towards 1.0 with a
    // coefficient of 0.01, the next value is 0.208.
    if (k > st) {
      st = wrap_add(st, _IQmpy(k - st, Limits.UnderVoltageSlowLimiterUpK));
      if (st > kOne) st = kOne;
    } else {
      st = k < 0 ? 0 : k;
    }
    q = scale64(cur_par.IqRef_ms, st);
  }
  // Over-voltage while braking, induction-motor mode only.
  if (p->state == CTRL_RUN_FDB_IM_ENCODER_SPD) {
    k = kOne;
    // Braking is judged from the already scaled demand and the speed latched by the last
    // millisecond step; a zero demand is not braking.
    const bool braking = (q < 0 && p->CurSpeedLatch > 0) || (q > 0 && p->CurSpeedLatch < 0);
    if (U > wrap_sub(Limits.U_max, Limits.U_max_delta) && braking) {
      bit(bits, LIMIT_BY_MAX_UDC_WHEN_RECUP_10K, true);
      k = U < Limits.U_max ? clamp01(_IQmpy(wrap_sub(Limits.U_max, U), Limits._1_U_max_delta)) : 0;
    } else {
      bit(bits, LIMIT_BY_MAX_UDC_WHEN_RECUP_10K, false);
    }
    int32_t& st = p->OverVoltageSlowLimiter;
    const int32_t rate = k > st ? Limits.OverVoltageSlowLimiterUpK : Limits.OverVoltageSlowLimiterDownK;
    st = clamp01(wrap_add(st, _IQmpy(wrap_sub(k, st), rate)));
    // A rise coefficient of 0 selects the direct factor, though the slow state is still updated
    // above.
    q = scale64(q, Limits.OverVoltageSlowLimiterUpK == 0 ? k : st);
  }
  // Phase over-current: immediate fall, exponential recovery.
  k = kOne;
  if (Limits.OverCurrentDelta != 0) {
    const int32_t imax = td::port::protect_limits().Imax_protect;
    const bool in_band = Limits.IsmaxCurr > wrap_sub(imax, Limits.OverCurrentDelta);
    bit(bits, LIMIT_BY_MAX_IS, in_band);
    if (in_band) k = Limits.IsmaxCurr < imax ? _IQmpy(wrap_sub(imax, Limits.IsmaxCurr), Limits._1_OverCurrentDelta) : 0;
  }
  // The lower of the present band factor and the recovering one wins, so a new over-current cuts
  // the demand in the same step.
  if (p->OverCurrentSlowLimiter < k) k = p->OverCurrentSlowLimiter;
  const int64_t r = scale64(q, k);
  cur_par.IqRef = r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
  // Stores the ceiling for the next step, moved towards 1.0: with k at 0.5 and a coefficient of
  // 0.1 it is 0.55, then 0.595. The factor rises again only with a non-zero coefficient.
  p->OverCurrentSlowLimiter = wrap_add(k, _IQmpy(p->OverCurrentSlowLimiterUpK, wrap_sub(kOne, k)));
}

void SM_CTRL_Slow_Calc(SSM_Ctrl* p) {
  SM_CTRL_CurrentLoop_Slow(p);  // voltage limit and decoupling filter constants
  ThetaFilter.slow_calc(&ThetaFilter);
  Limits._1_w_delta = reciprocal(Limits.w_delta);
  Limits._1_U_max_delta = reciprocal(Limits.U_max_delta);
  Limits._1_U_min_delta = reciprocal(Limits.U_min_delta);
  // This band has no width setting of its own: it spans from the level to 1.0. A level of exactly
  // 1.0 gives a reciprocal of 0 and so no field-weakening demand.
  Limits._1_FluxWeakingU_delta = reciprocal(wrap_sub(kOne, Limits.FluxWeakingU_Level));
  Limits._1_T_inv_delta = reciprocal(Limits.T_inv_delta);
  Limits._1_T_MotorDelta = reciprocal(Limits.T_MotorDelta);
  Limits._1_T_MotorModel_delta = reciprocal(Limits.T_MotorModel_delta);
  Limits._1_OverCurrentDelta = reciprocal(Limits.OverCurrentDelta);
}
