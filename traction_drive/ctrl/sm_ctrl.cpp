// Control state machine. The fast step decides per carrier period what the inverter does; a
// state written during the step (by a branch, the command logic or the dictionary) is entered
// at the next step with its entry flag set. The open-loop and service modes are in
// sm_ctrl_modes.cpp.
#include "traction_drive/ctrl/sm_ctrl.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/posspeed_eqep.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/ref_limits.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/transforms.h"
#include "traction_drive/drive_words.h"

// 255 matches no state, so the first fast step that gets past the readiness check sees a change
// and runs the entry actions of the current state.
constinit TSM_Ctrl sm_ctrl = {
    .state_prev = 255,
    .state_prev_safe = 255,
    .state2_prev = 255,
    .decouplingFilter_d2q = FILTER_DEFAULTS,
    .decouplingFilter_q2d = FILTER_DEFAULTS,
    .init = SM_CTRL_Init,
    .slow_calc = SM_CTRL_Slow_Calc,
    .fast_calc = SM_CTRL_Fast_Calc,
    .ms_calc = SM_CTRL_ms_Calc,
    .PIdq_Sat = SM_CTRL_PIdq_Sat,
};
constinit TTestVars test_vars = {};

namespace {

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

constexpr int32_t kOne = 1 << 24;
constexpr int32_t kSpeedDisagree = 1258291;  // _IQ(0.075)

// Runs once per entry into the stop state, before the first stop_step. The inverter is switched
// off first; the counter cleared here also restarts the delay of the current sensor check.
void stop_entry(SSM_Ctrl* p) {
  pwm.off(&pwm);
  p->ctrl_counter = 0;
  p->flux_counter = 0;
  cmd.bit.start = 0;
  p->catchCounter = 0;
  test_vars.test_mode = 0;
  test_vars.test_mode_select = 0;
  Limits.IqLimitU_Filter.output = kOne;
  Limits.FluxWeakingRefFilter.output = kOne;
  p->OverVoltageSlowLimiter = p->UnderVoltageSlowLimiter = p->OverCurrentSlowLimiter = kOne;
  td::port::request_hour_meter_save();
  ThetaFilter.fast_reset(&ThetaFilter);
  // state_prev_safe holds the state just left. The value 255 means the first entry after
  // initialisation, when no run has preceded and the log is not finished.
  if (p->state_prev_safe != 255 && td::port::protection_fail()) td::port::dlog_finish_after_trip();
  td::port::dlog_on_state_entry(5, 1);
}

void stop_step(SSM_Ctrl* p) {
  if (p->ctrl_counter < kStopCounterHold) ++p->ctrl_counter;
  // The zero-current check starts at the 10001st step after entry, which leaves time for the
  // currents to die away. The counter holds at 20000, above this threshold, so the check then
  // stays active for as long as the drive is stopped.
  if (p->ctrl_counter > kStopSensorCheckFrom) {
    if (fw::iq::abs_sat(adc.Iu) > kCurrSensorZeroMax || fw::iq::abs_sat(adc.Iv) > kCurrSensorZeroMax || fw::iq::abs_sat(adc.Iw) > kCurrSensorZeroMax ||
        fw::iq::abs_sat(adc.Iflux) > kFluxSensorZeroMax) {
      td::port::raise_fault2(td::port::kF2CurrSensors);
    }
  }
  // Repeated at every stopped step, so nothing written meanwhile to the regulators or references
  // survives into the next run.
  pid_id.reset(&pid_id);
  pid_iq.reset(&pid_iq);
  pid_spd.reset(&pid_spd);
  rmpTrqRef.set(&rmpTrqRef, 0);
  pwm.UalphaRef = 0;
  pwm.UbetaRef = 0;
  cur_par.Is = 0;
  Exitation.Ifref = 0;
  pwm.update(&pwm);
  torque_ref_temp = 0;
  cur_par.torque_percent = 0;
  p->OverVoltageSlowLimiter = p->UnderVoltageSlowLimiter = p->OverJunctionTempSlowLimiter = kOne;
  Limits.TorqueAfterAllLim = 0;
  Exitation.calc(&Exitation);
  cur_par.IqRef = 0;
  cur_par.IqRef_ms = 0;
  drv_status.bit.testing = 0;
  test_vars.test_code = 0;
  test_vars.test_error_code = 0;
  // The feedback types that keep the last angle therefore begin a torque run from angle 0.
  refs.theta_elec = 0;
  // In the two sensor modes speed and angle keep following the sensor while stopped; in the other
  // modes they read 0.
  if (p->run_mode == CTRL_RUN_TRQ || p->run_mode == CTRL_RUN_FDB_SENSOR_SPD) {
    cur_par.speed = DPReCAP.speed;
    cur_par.ThetaRefCurr = fw::iq::turn(wrap_add(DPReCAP.Angle, p->DPR_offset_SignedFiltered));
  } else {
    cur_par.speed = 0;
    cur_par.ThetaRefCurr = 0;
  }
}

// A hand-over state: it waits until the protection is ready, then writes the state for run_mode.
// That state is entered at the next fast step with E set. Run modes 2 and 4 go through fluxing
// first.
void run_step(SSM_Ctrl* p) {
  if (p->E) {
    drv_status.bit.running = 1;
    td::port::dlog_on_state_entry(0, 1);
  }
  pwm.MinGammaLimitTmpOff = 0;
  if (!td::port::protection_ok()) return;
  switch (p->run_mode) {
    case 2:
    case 4: p->state = CTRL_FLUXING; break;
    case 3:
    case 5:
    case 7:
    case 13:
    case 15:
    case 18:
    case 29:
    case 55: p->state = static_cast<int16_t>(p->run_mode); break;
    default: break;  // stays in CTRL_RUN with the PWM blocked
  }
}

// Park of the measured back-EMF at the entry angle presets the current regulators, so that
// they start from the voltage the turning machine already induces.
void preset_from_emf(int32_t angle, bool filters) {
  park.ds = adc.EsaMeas;
  park.qs = adc.EsbMeas;
  park.ang = fw::iq::turn(angle);
  park.calc(&park);
  pid_id.ui_reg3 = park.de;
  pid_iq.ui_reg3 = park.qe;
  // The decoupling filters get the same start values as the regulators, so they do not have to
  // climb from 0. The induction mode leaves them as they are.
  if (filters) {
    sm_ctrl.decouplingFilter_d2q.output = park.de;
    sm_ctrl.decouplingFilter_q2d.output = park.qe;
  }
  pid_spd.ui_reg3 = 0;
}

void clear_current_refs() {
  cur_par.IqRef = cur_par.IdRef = cur_par.IqRef_ms = cur_par.IqRef_ms_Filtered = 0;
  // Stop entry leaves this filter at 1.0; a run entry restarts it from 0.
  Limits.FluxWeakingRefFilter.output = 0;
}

// Angle source of the sensor modes by sw.ThetaFeedbackType; returns the angle to use. Types 1
// and above 3 keep the last angle (refs.theta_elec) and speed.
int32_t sensor_angle(SSM_Ctrl* p) {
  int32_t last_angle = refs.theta_elec;
  const int32_t offset = p->DPR_offset_SignedFiltered;
  switch (sw.ThetaFeedbackType) {
    case 0:
      last_angle = wrap_add(DPReCAP.Angle, offset);
      cur_par.speed = DPReCAP.speed;
      break;
    case 2:
    case 3:
      ThetaFilter.input = DPReCAP.Angle;
      ThetaFilter.fast_calc(&ThetaFilter);
      // During steps 1 to 199 the filter is pinned to the sensor so that it starts locked. Up to
      // step 1999 it runs on its own while the raw angle is still used, and from step 2000 its
      // output takes over.
      if (p->ctrl_counter < 200) {
        ThetaFilter.output = ThetaFilter.input;
        ThetaFilter.speed_elec = DPReCAP.speed;
      }
      last_angle = wrap_add(p->ctrl_counter < 2000 ? DPReCAP.Angle : ThetaFilter.output, offset);
      // Counts the steps on which the filter's speed and the sensor's differ by more than 0.075;
      // the count does not change the angle or speed in use.
      if (fw::iq::abs_sat(wrap_sub(ThetaFilter.speed_elec, DPReCAP.speed)) > kSpeedDisagree) {
        ++DPReCAP.ErrorExternalSpeedEstimatorCounter;
      }
      cur_par.speed = sw.ThetaFeedbackType == 2 ? ThetaFilter.speed_elec : DPReCAP.speed;
      break;
    default:
      break;
  }
  return last_angle;
}

// Order matters: the counter advances before sensor_angle, which times its start-up by it, and
// sensor_angle sets cur_par.speed before the limiters and the current loop run.
void torque_modes(SSM_Ctrl* p) {
  if (p->E) {
    pwm.on(&pwm);
    // The speed ramp starts from the measured speed, so entering with the machine turning causes
    // no step in the reference.
    rmp.set(&rmp, DPReCAP.speed);
    rmpTrqRef.set(&rmpTrqRef, 0);
    p->ctrl_counter = 0;
    Exitation.NeedLinkingToUdcTimer = 1000;
    ThetaFilter.speed_elec = 0;
    clear_current_refs();
    preset_from_emf(wrap_sub(wrap_add(DPReCAP.Angle, p->elAngleDelta_Park), p->elAngleDelta_iPark), true);
    td::port::dlog_on_state_entry(7, 1);
  }
  SM_CTRL_CurrentMeasure(p);
  if (p->ctrl_counter < kRunCounterHold) ++p->ctrl_counter;
  const int32_t angle = fw::iq::turn(sensor_angle(p));
  refs.theta_elec = angle;
  cur_par.ThetaRefCurr = angle;
  SM_CTRL_FastLimiters(p);
  SM_CTRL_CurrentLoop(p, angle);
  Exitation.calc(&Exitation);
}

void induction_mode(SSM_Ctrl* p) {
  // Angle in turns covered in one fast step at speed 1.0: a period of 0.0001 s at 50 Hz gives
  // 0.005.
  const int32_t step = drv_params.fastcalc_prd * static_cast<int32_t>(drv_params.freq_nom);
  if (p->E) {
    pwm.on(&pwm);
    rmp.set(&rmp, DPReCAP.speed);
    RotorObserver.psi_d = RotorObserver.psi_q = 0;
    p->ctrl_counter = 0;
    posspeedEqep.RevolutionCounter = 0;
    ThetaFilter.speed_elec = 0;
    Exitation.NeedLinkingToUdcTimer = 1000;
    clear_current_refs();
    preset_from_emf(wrap_sub(DPReCAP.Angle, 2 * _IQmpy(step, DPReCAP.speed)), false);
    td::port::dlog_on_state_entry(7, 1);
  }
  SM_CTRL_CurrentMeasure(p);
  if (p->ctrl_counter < kRunCounterHold) ++p->ctrl_counter;
  // The observer is the rotor's current model, so it takes the currents in the rotor's frame
  // (the encoder's angle). Fed the flux frame's own components it would see a frame turning
  // with its answer and settle on a constant angle: no slip, no steady torque.
  TPark rotor = PARK_DEFAULTS;
  rotor.ds = clarke.ds;
  rotor.qs = clarke.qs;
  rotor.ang = posspeedEqep.theta_elec;
  rotor.calc(&rotor);
  RotorObserver.id = rotor.de;
  RotorObserver.iq = rotor.qe;
  cur_par.speed = posspeedEqep.speed_elec;
  RotorObserver.calc(&RotorObserver);
  // The observer's flux angle is relative to the rotor, so adding the encoder angle brings it into
  // the stator frame.
  const int32_t theta = fw::iq::turn(wrap_add(RotorObserver.theta_psi_elec, posspeedEqep.theta_elec));
  cur_par.ThetaRefCurr = refs.theta_elec = theta;
  SM_CTRL_FastLimiters(p);
  park.ds = clarke.ds;
  park.qs = clarke.qs;
  // The measured currents are transformed at an angle set back by AngleRate steps of travel, while
  // the inverse transform below uses the unshifted theta.
  park.ang = wrap_sub(theta, _IQmpy(step, _IQmpy(cur_par.speed, AngleRate)));
  park.calc(&park);
  pid_iq.pid_fdb_reg3 = park.qe;
  pid_iq.pid_ref_reg3 = cur_par.IqRef;
  pid_id.pid_fdb_reg3 = park.de;
  // The magnetising reference follows the magnitude of IqRef, so both torque directions get flux,
  // with a floor. With ratio 0.5 and minimum 0.2, an IqRef of -0.6 gives 0.3 and 0.2 gives 0.2.
  int32_t idref = _IQmpy(RotorObserver.FluxCurrentRatio, fw::iq::abs_sat(cur_par.IqRef));
  if (idref < RotorObserver.FluxCurrentMin) idref = RotorObserver.FluxCurrentMin;
  pid_id.pid_ref_reg3 = idref;
  pid_id.calc(&pid_id);
  pid_iq.calc(&pid_iq);
  // Has to come after both regulators and before their outputs are read for the inverse transform.
  p->PIdq_Sat(p);
  ipark.de = pid_id.pid_out_reg3;
  ipark.qe = pid_iq.pid_out_reg3;
  ipark.ang = refs.theta_elec;
  ipark.calc(&ipark);
  pwm.UalphaRef = ipark.ds;
  pwm.UbetaRef = ipark.qs;
  pwm.update(&pwm);
  Exitation.calc(&Exitation);
}

}  // namespace

void SM_CTRL_Init(SSM_Ctrl* p) {
  p->state = CTRL_STOP;
  p->state2 = 0;
  p->state_prev = p->state_prev_safe = p->state2_prev = 255;
  test_vars.test_code = test_vars.test_mode = test_vars.test_mode_select = test_vars.test_error_code = 0;
}

void SM_CTRL_Fast_Calc(SSM_Ctrl* p) {
  // Returns before the state is compared, so an entry that falls in this time is not lost: E is
  // set at the first step after the system is ready.
  if (!td::port::system_ready()) {
    pwm.off(&pwm);
    return;
  }
  Limits.w_max = refs.speed_ref;
  // Stop and protection override a state requested from elsewhere. They act before the comparison
  // below, so the stop branch and its entry actions run in this same step.
  if (cmd.bit.stop) p->state = CTRL_STOP;
  if (td::port::protection_fail()) p->state = CTRL_STOP;
  // E is 1 for a single step per change. A branch that writes p->state later in this step leaves
  // state_prev behind, which is what makes the next step see the change.
  if (p->state != p->state_prev) {
    p->state_prev_safe = p->state_prev;
    p->E = 1;
  } else {
    p->E = 0;
  }
  p->state_prev = p->state;
  switch (p->state) {
    case CTRL_STOP:
      if (p->E) stop_entry(p);
      stop_step(p);
      break;
    case CTRL_RUN:
      run_step(p);
      break;
    case CTRL_RUN_TRQ:
    case CTRL_RUN_FDB_SENSOR_SPD:
      torque_modes(p);
      break;
    case CTRL_RUN_FDB_IM_ENCODER_SPD:
      induction_mode(p);
      break;
    case CTRL_FLUXING:
      SM_CTRL_Fluxing(p);
      break;
    case CTRL_RUN_U2F:
      SM_CTRL_RunU2F(p);
      break;
    case CTRL_RUN_I2F:
      SM_CTRL_RunI2F(p);
      break;
    case CTRL_RUN_EXITATION:
      SM_CTRL_RunExitation(p);
      break;
    case CTRL_TEST_PWM:
      SM_CTRL_TestPwm(p);
      break;
    case CTRL_AUTO_SENSOR_TUNING:
      SM_CTRL_AutoSensorTuning(p);
      break;
    default:
      break;  // no branch: nothing happens until a stop
  }
}
