// Open-loop and service modes of the control: magnetising at a fixed angle, voltage and
// current vectors turning at a ramped frequency, the excitation alone, the output test of
// single switches and the automatic offset tuning of the position sensor.
#include "common/iq_math.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/ref_limits.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/transforms.h"
#include "traction_drive/ctrl/vhz_prof.h"
#include "traction_drive/drive_words.h"

namespace {

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

// Runs one control period of the modes that hold or turn a vector without using the rotor
// position. On the entry flag E a mode switches the PWM on or off and resets what it needs, then
// goes on to its periodic work in the same call. The current modes take the phase currents through
// Clarke and Park to the two regulators and back through inverse Park to the PWM references. Angle
// and ramp live in the shared refs and rmp_add, so they carry over between calls. The output test
// bypasses this path and writes the timer registers directly.
constexpr int32_t kSectorLast = 13981013;  // 5/6 turn

// Travel of the angle in one fast period at nominal frequency, as a fraction of a turn in IQ24.
// With fastcalc_prd 1677 (0.0001 s) and freq_nom 50 it is 83850, about 0.005 turn. freq_nom is a
// plain integer, so an ordinary product keeps the scale.
int32_t angle_step() { return drv_params.fastcalc_prd * static_cast<int32_t>(drv_params.freq_nom); }

void clarke_step() { clarke = clarke_of(adc.Iu, adc.Iv); }

void excite() {
  Exitation.Ifref = Exitation.IfMax;
  Exitation.calc(&Exitation);
}

void park_at(int32_t angle) {
  park.ds = clarke.ds;
  park.qs = clarke.qs;
  park.ang = angle;
  park.calc(&park);
}

// Takes the regulator outputs as they stand, so regulate() must run first in the same period. The
// angle has to be the one given to park_at(), otherwise the voltage is applied in a different
// frame from the measured current.
void to_pwm(int32_t angle, bool injection) {
  ipark.de = pid_id.pid_out_reg3;
  ipark.qe = pid_iq.pid_out_reg3;
  ipark.ang = angle;
  ipark.calc(&ipark);
  pwm.UalphaRef = ipark.ds;
  pwm.UbetaRef = ipark.qs;
  if (injection && HFInjection.Enabled) {
    pwm.UalphaRef = wrap_add(pwm.UalphaRef, HFInjection.Ualpha);
    pwm.UbetaRef = wrap_add(pwm.UbetaRef, HFInjection.Ubeta);
  }
  pwm.update(&pwm);
}

// The q reference is held at 0, so the whole current is aligned with the angle passed to
// park_at(). The feedbacks come from park, which must already be calculated for this period.
void regulate(int32_t id_ref) {
  pid_id.pid_fdb_reg3 = park.de;
  pid_id.pid_ref_reg3 = id_ref;
  pid_iq.pid_fdb_reg3 = park.qe;
  pid_iq.pid_ref_reg3 = 0;
  pid_id.calc(&pid_id);
  pid_iq.calc(&pid_iq);
}

// The rotating current vector of the I2F mode and of the tuning: ramped frequency, angle by
// frequency x period, d current regulated to the magnitude reference.
void current_vector(bool show_ref) {
  rmp_add.input = refs.speed_ref;
  clarke_step();
  cur_par.Is = pid_id.pid_fdb_reg3;  // the d current of the previous period
  cur_par.speed = rmp_add.output;
  rmp_add.Ts = drv_params.fastcalc_prd;
  rmp_add.calc(&rmp_add);
  // Uses the ramp output just calculated, scaled by the nominal step: at an output of 0.5 and a
  // step of 83850 the angle advances by 41925. ThetaRefCurr keeps this sum as it is, while
  // theta_elec keeps it after turn().
  const int32_t theta = wrap_add(refs.theta_elec, _IQmpy(angle_step(), rmp_add.output));
  cur_par.ThetaRefCurr = theta;
  refs.theta_elec = fw::iq::turn(theta);
  park_at(refs.theta_elec);
  regulate(refs.Iq_ref);
  if (show_ref) cur_par.IqRef = refs.Iq_ref;
}

// Clears the two-bit software force field of one output, bits 0-1 for A or bits 2-3 for B, and
// leaves the other output's field as it was. The compare value goes to CMPA for either output.
void release(k1921::PwmBlock* t, bool output_b, uint32_t compare) {
  const uint32_t field = output_b ? (3u << 2) : 3u;
  t->AQCSFRC = static_cast<uint32_t>(t->AQCSFRC) & ~field;
  t->CMPA = k1921::CMPA_CMPA::val(compare);
}

}  // namespace

void SM_CTRL_Fluxing(SSM_Ctrl* p) {
  if (p->E) {
    pwm.on(&pwm);
    pid_id.ui_reg3 = pid_iq.ui_reg3 = pid_spd.ui_reg3 = 0;
    pid_iq.pid_ref_reg3 = 0;
    p->flux_counter = 0;
    td::port::dlog_on_state_entry(1, 1);
  }
  // The tick is added on each fast call, so the counter measures time and not the number of calls.
  p->flux_counter += td::port::millisecond_tick();
  clarke_step();
  park_at(refs.DPR_offset);
  regulate(refs.i_flux_ref);
  cur_par.IqRef = refs.i_flux_ref;
  to_pwm(refs.DPR_offset, false);
  excite();
  cur_par.Is = pid_id.pid_fdb_reg3;
  // Only a start requested as I2F moves on; with another run_mode the fixed-angle current
  // continues. The comparison is strict, so with time_flux_ref 500 the change comes at 501.
  if (p->run_mode == CTRL_RUN_I2F && p->flux_counter > refs.time_flux_ref) p->state = CTRL_RUN_I2F;
}

void SM_CTRL_RunU2F(SSM_Ctrl* p) {
  if (p->E) {
    pwm.on(&pwm);
    rmp_add.set(&rmp_add, 0);
    refs.theta_elec = 0;
    td::port::dlog_on_state_entry(2, 2);
  }
  rmp_add.input = refs.speed_ref;
  clarke_step();
  const int32_t sq = wrap_add(_IQmpy(clarke.ds, clarke.ds), _IQmpy(clarke.qs, clarke.qs));
  // IQ24 in 32 bits ends at 128, so a magnitude just above 11.3 wraps the sum of squares to a
  // negative number. It is then reported as 0 instead of being passed to the root.
  cur_par.Is = sq < 0 ? 0 : _IQsqrt(sq);
  cur_par.speed = rmp_add.output;
  rmp_add.Ts = drv_params.fastcalc_prd;
  rmp_add.calc(&rmp_add);
  refs.theta_elec = fw::iq::turn(wrap_add(refs.theta_elec, _IQmpy(angle_step(), rmp_add.output)));
  vhz.freq = rmp_add.output;
  vhz.calc(&vhz);
  // The whole V/Hz voltage is put on the d axis, so the vector points along theta_elec.
  ipark.de = vhz.vout;
  ipark.qe = 0;
  ipark.ang = refs.theta_elec;
  ipark.calc(&ipark);
  pwm.UalphaRef = ipark.ds;
  pwm.UbetaRef = ipark.qs;
  if (HFInjection.Enabled) {
    pwm.UalphaRef = wrap_add(pwm.UalphaRef, HFInjection.Ualpha);
    pwm.UbetaRef = wrap_add(pwm.UbetaRef, HFInjection.Ubeta);
  }
  pwm.update(&pwm);
  excite();
  // Exercise the angle filter with a synthetic ripple; this mode does not use its output.
  const int32_t th = refs.theta_elec;
  // The added sawtooth repeats 32 times a turn and stays below 1/8 turn. At th = 262144 (1/64
  // turn) the shift and mask give half a turn, divided by 8 that is 1/16, and the filter input
  // becomes 5/64 turn.
  ThetaFilter.input = fw::iq::turn(wrap_add(th, ((th << 5) & 0xFFFFFF) >> 3));
  ThetaFilter.fast_calc(&ThetaFilter);
}

void SM_CTRL_RunI2F(SSM_Ctrl* p) {
  if (p->E) {
    pwm.on(&pwm);
    // Only the ramp restarts; theta_elec and the regulator integrators are kept, so the vector
    // starts turning from the stored angle.
    rmp_add.set(&rmp_add, 0);
    td::port::dlog_on_state_entry(3, 1);
  }
  current_vector(true);
  to_pwm(refs.theta_elec, false);
  excite();
}

void SM_CTRL_RunExitation(SSM_Ctrl* p) {
  if (p->E) {
    pwm.off(&pwm);
    rmp_add.set(&rmp_add, 0);
    td::port::dlog_on_state_entry(4, 1);
  }
  refs.theta_elec = 0;
  cur_par.ThetaRefCurr = 0;
  cur_par.Is = 0;
  cur_par.speed = 0;
  excite();
}

void SM_CTRL_TestPwm(SSM_Ctrl* p) {
  k1921::PwmBlock* u = PWM_Module_TimerA(&pwm);
  k1921::PwmBlock* v = PWM_Module_TimerB(&pwm);
  k1921::PwmBlock* w = PWM_Module_TimerC(&pwm);
  if (p->E) {
    p->ctrl_counter = 0;
    drv_status.bit.testing = 1;
    pwm.off(&pwm);
    u->CMPA = 0u;
    v->CMPA = 0u;
    w->CMPA = 0u;
    test_vars.test_mode_selectPrev = test_vars.test_mode_select;
  }
  ++p->ctrl_counter;
  const auto prd = static_cast<uint32_t>(pwm.k_pwm);
  u->TBPRD = prd;
  v->TBPRD = prd;
  w->TBPRD = prd;
  if (test_vars.test_mode_select != test_vars.test_mode_selectPrev) {
    // A new test first blocks every output, so that no two tests overlap.
    test_vars.test_mode_selectPrev = test_vars.test_mode_select;
    pwm.off(&pwm);
    Exitation_K1(false);
    Exitation_K2(false);
  }
  const uint32_t half = prd / 2;
  const bool odd = (p->ctrl_counter & 1) != 0;
  switch (test_vars.test_mode_select) {
    case 1: release(u, false, half); break;
    case 2: release(u, true, half); break;
    case 3: release(v, false, half); break;
    case 4: release(v, true, half); break;
    case 5: release(w, false, half); break;
    case 6: release(w, true, half); break;
    case 13: Exitation_K1(odd); break;
    case 14: Exitation_K2(odd); break;
    case 100:
      // Here the compare values are the two ends of the counting range, 0 and the full period,
      // instead of half. All three timers were given the same period above.
      release(u, false, 0);
      release(v, true, static_cast<uint32_t>(w->TBPRD));
      break;
    case 101:
      release(w, false, 0);
      release(v, true, static_cast<uint32_t>(w->TBPRD));
      break;
    default: break;
  }
}

void SM_CTRL_AutoSensorTuning(SSM_Ctrl* p) {
  if (p->E) {
    pwm.on(&pwm);
    rmp_add.set(&rmp_add, 0);
    DPReCAP.AngleOffset = 0;
    td::port::dlog_on_state_entry(3, 1);
  }
  current_vector(false);
  to_pwm(refs.theta_elec, true);
  excite();
  if (DPReCAP.Angle6 != p->AnglePrevAutoSensTuning) {
    const int32_t a = DPReCAP.Angle6, b = p->AnglePrevAutoSensTuning;
    if ((a == 0 && b == kSectorLast) || (a == kSectorLast && b == 0)) {
      // At every crossing of the sensor's zero edge the offset moves half-way toward the
      // commanded angle.
      const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(wrap_sub(refs.theta_elec, DPReCAP.AngleOffset)) << 8) >> 8;
      // The shifts by 8 sign-extend the 24-bit difference, so d is the shorter way round. With the
      // angle at 0.9 turn and the offset at 0.1, 0.8 becomes -0.2 and the offset moves by -0.1 to
      // 0.
      DPReCAP.AngleOffset = fw::iq::turn(wrap_add(DPReCAP.AngleOffset, d >> 1));
    }
    p->AnglePrevAutoSensTuning = DPReCAP.Angle6;
  }
}
