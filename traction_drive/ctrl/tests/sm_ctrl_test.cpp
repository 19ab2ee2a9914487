// Control state machine on the PWM model, in fast periods: the first entry into CTRL_STOP, the
// supervisor not ready, the move from CTRL_RUN into the run modes, stop and protection faults,
// the current-sensor check while stopped, the regulator preset from the back-EMF, the angle
// source of the sensor modes and the induction-motor mode.
#include "traction_drive/ctrl/sm_ctrl.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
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
#include "traction_drive/ctrl/tests/support/ports_fake.h"
#include "traction_drive/drive_words.h"

namespace {

using k1921::NT_PWM;

struct CtrlTest : ::testing::Test {
  k1921::model::Gpio gpio;
  k1921::model::Pwm pwm_model;
  TSM_Ctrl& c = sm_ctrl;
  void SetUp() override {
    adc = TAdcDrv{};
    cur_par = TCUR_PAR_DEFAULTS;
    sw = TSysSwitches{};
    drv_params = TDrvParams{};
    refs = TRefs{};
    Limits = TLimits_DEFAULTS;
    pid_id = PIDREG3_DEFAULTS;
    pid_iq = PIDREG3_DEFAULTS;
    DPReCAP = DPRECAP_DEFAULTS;
    ThetaFilter = THETA_FILTER_DEFAULTS;
    pwm = PWM_MODULE_DEFAULTS;
    cmd.all = 0;
    drv_status.all = 0;
    td_fake::system_ready = true;
    td_fake::protection_ok = true;
    td_fake::protection_fail = false;
    td_fake::fault2 = 0;
    td_fake::dlog_entries = 0;
    td_fake::dlog_finishes = 0;
    AutoUdCalibration.UdcCal = 1 << 24;
    c.init(&c);
    c.run_mode = 0;
  }
  void fast(int n = 1) {
    for (int i = 0; i < n; ++i) c.fast_calc(&c);
  }
  bool blocked() const { return NT_PWM(3)->AQCSFRC == 9u && NT_PWM(5)->AQCSFRC == 9u; }
};

TEST_F(CtrlTest, FirstStepEntersStopOnceWithoutTouchingTheLogger) {
  NT_PWM(3)->AQCSFRC = 0;
  fast();
  EXPECT_EQ(c.E, 1);
  EXPECT_EQ(c.state_prev_safe, 255);
  EXPECT_TRUE(blocked());
  EXPECT_EQ(td_fake::dlog_finishes, 0);
  EXPECT_EQ(td_fake::dlog_entries, 1u << 5);
  fast();
  EXPECT_EQ(c.E, 0);
}

TEST_F(CtrlTest, SupervisorNotReadyKeepsThePwmOffAndTheMachineStill) {
  td_fake::system_ready = false;
  c.state = CTRL_RUN;
  NT_PWM(4)->AQCSFRC = 0;
  fast(3);
  EXPECT_TRUE(blocked());
  EXPECT_EQ(c.state_prev, 255);  // the state machine did not run
}

TEST_F(CtrlTest, RunWithoutAValidRunModeStaysBlocked) {
  fast();
  c.state = CTRL_RUN;
  fast(5);
  EXPECT_EQ(c.state, CTRL_RUN);
  EXPECT_EQ(drv_status.bit.running, 1);
  EXPECT_TRUE(blocked());
}

TEST_F(CtrlTest, RunMovesIntoTheTorqueModeAndReleasesThePwm) {
  c.run_mode = CTRL_RUN_TRQ;
  fast();
  c.state = CTRL_RUN;
  td_fake::protection_ok = false;
  fast(3);
  EXPECT_EQ(c.state, CTRL_RUN);  // waits for the protection
  td_fake::protection_ok = true;
  fast();
  EXPECT_EQ(c.state, CTRL_RUN_TRQ);
  fast();
  EXPECT_EQ(NT_PWM(3)->AQCSFRC, 0u);
  EXPECT_EQ(Exitation.NeedLinkingToUdcTimer, 1000);
  EXPECT_NE(td_fake::dlog_entries & (1u << 7), 0u);
}

TEST_F(CtrlTest, StopCommandWinsOverAModeEntry) {
  c.run_mode = CTRL_RUN_TRQ;
  fast();
  c.state = CTRL_RUN;
  fast();
  ASSERT_EQ(c.state, CTRL_RUN_TRQ);  // entered at the next step
  cmd.bit.stop = 1;
  fast();
  EXPECT_EQ(c.state, CTRL_STOP);
  EXPECT_TRUE(blocked());
  cmd.bit.stop = 0;
  c.state = CTRL_RUN_TRQ;
  fast();
  td_fake::protection_fail = true;
  fast();
  EXPECT_EQ(c.state, CTRL_STOP);
  EXPECT_EQ(td_fake::dlog_finishes, 1);  // a stop after a trip lets the logger finish
}

TEST_F(CtrlTest, CurrentSensorCheckWhileStopped) {
  // Periods 1-10000 unchecked · from 10001 a phase current above 0.2 faults; exactly 0.2 not.
  adc.Iv = -_IQ(0.3);
  fast(10000);
  EXPECT_EQ(td_fake::fault2, 0);
  adc.Iv = -3355443;
  fast();
  EXPECT_EQ(td_fake::fault2, 0);
  adc.Iv = -3355444;
  fast();
  EXPECT_EQ(td_fake::fault2, td::port::kF2CurrSensors);
  td_fake::fault2 = 0;
  adc.Iv = 0;
  adc.Iflux = _IQ(0.41);
  fast();
  EXPECT_EQ(td_fake::fault2, td::port::kF2CurrSensors);
}

TEST_F(CtrlTest, TorqueModeEntryPresetsTheRegulatorsFromTheBackEmf) {
  c.run_mode = CTRL_RUN_TRQ;
  fast();
  adc.EsaMeas = _IQ(0.3);
  adc.EsbMeas = _IQ(0.4);
  DPReCAP.Angle = 0x400000;  // a quarter turn: d = beta, q = -alpha
  c.state = CTRL_RUN_TRQ;
  pid_id.ui_reg3 = pid_iq.ui_reg3 = 777;
  for (TPidReg3* r : {&pid_id, &pid_iq}) {  // room for the preset: no saturation feedback
    r->Ki_reg3 = _IQ(0.01);  // (a zero integral gain clears the integral part)
    r->pid_out_max = 1 << 24;
    r->pid_out_min = -(1 << 24);
  }
  fast();
  EXPECT_NEAR(pid_id.ui_reg3 / 16777216.0, 0.4, 1e-4);
  EXPECT_NEAR(pid_iq.ui_reg3 / 16777216.0, -0.3, 1e-4);
  EXPECT_EQ(c.decouplingFilter_d2q.output, pid_id.ui_reg3);  // the d2q filter is not stepped
  c.state = CTRL_STOP;
  fast();
  adc.EsaMeas = adc.EsbMeas = 0;
  c.state = CTRL_RUN_TRQ;
  fast();
  EXPECT_EQ(c.decouplingFilter_d2q.output, 0);
  EXPECT_EQ(pid_id.ui_reg3, 0);
}

TEST_F(CtrlTest, FilteredSensorAngleTakesOverAfterTwoThousandPeriods) {
  // Type 2: for the first 200 periods the filter sits on the sensor; the angle is the
  // sensor's until period 2000, the filter's from then on.
  sw.ThetaFeedbackType = 2;
  drv_params.freq_nom = 50;
  drv_params.fastcalc_prd = 1677;
  ThetaFilter.KTtheta_temp = _IQ(0.05);
  ThetaFilter.KTspeed_temp = _IQ(20.0);
  fast();
  c.state = CTRL_RUN_TRQ;
  DPReCAP.Angle = 0x123456;
  fast(150);
  EXPECT_EQ(ThetaFilter.output, 0x123456);
  EXPECT_EQ(refs.theta_elec, 0x123456);
  fast(1850);
  ThetaFilter.output = 0x200000;  // the filter is the source from here on
  DPReCAP.Angle = 0x200010;
  fast();
  EXPECT_NE(refs.theta_elec, 0x200010);
  EXPECT_NEAR(refs.theta_elec, 0x200000, 0x10000);
}

TEST_F(CtrlTest, InductionModeAngleFromObserverAndEncoder) {
  fast();
  c.state = CTRL_RUN_FDB_IM_ENCODER_SPD;
  posspeedEqep.speed_elec = _IQ(0.25);
  posspeedEqep.theta_elec = 0x300000;
  RotorObserver.Ks = 0;  // flux held at 0: the observer angle is the arc tangent of (0, 0)
  fast();
  EXPECT_EQ(cur_par.speed, _IQ(0.25));
  EXPECT_EQ(refs.theta_elec, (RotorObserver.theta_psi_elec + 0x300000) & 0xFFFFFF);
  EXPECT_EQ(posspeedEqep.RevolutionCounter, 0);
}

}  // namespace
