// Open-loop and service modes in fast periods on the PWM and GPIO models: fluxing into the
// current-vector mode, the voltage-frequency mode from standstill, the excitation alone, the
// output test and the offset tuning of the position sensor.
#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"
#include "traction_drive/ctrl/vhz_prof.h"
#include "traction_drive/drive_words.h"

namespace {

using k1921::NT_PWM;

struct ModesTest : ::testing::Test {
  k1921::model::Gpio gpio;
  k1921::model::Pwm pwm_model;
  TSM_Ctrl& c = sm_ctrl;
  void SetUp() override {
    adc = TAdcDrv{};
    cur_par = TCUR_PAR_DEFAULTS;
    sw = TSysSwitches{};
    drv_params = TDrvParams{};
    drv_params.freq_nom = 50;
    drv_params.fastcalc_prd = 1677;
    refs = TRefs{};
    pwm = PWM_MODULE_DEFAULTS;
    pwm.k_pwm = 5000;
    rmp_add = V_RMP_CTRL_DEFAULTS;
    rmp_add.S_InertTs = 0;
    vhz = VHZPROF_DEFAULTS;
    DPReCAP = DPRECAP_DEFAULTS;
    Exitation = EXITATION_DEFAULTS;
    cmd.all = 0;
    td_fake::system_ready = true;
    td_fake::protection_ok = true;
    td_fake::protection_fail = false;
    td_fake::ms_tick = 0;
    test_vars = TTestVars{};
    c.init(&c);
    c.fast_calc(&c);  // the first entry into CTRL_STOP
  }
  void fast(int n = 1) {
    for (int i = 0; i < n; ++i) c.fast_calc(&c);
  }
  void start(int16_t mode) {
    c.run_mode = mode;
    c.state = CTRL_RUN;
    fast(2);  // CTRL_RUN, then the mode's entry
  }
};

TEST_F(ModesTest, FluxingThenTheCurrentVectorAfterTheFluxingTime) {
  // Fluxing time 20 ms, the clock ticking once in ten fast periods: after 21 ms in fluxing the
  // state moves on.
  refs.time_flux_ref = 20;
  start(CTRL_RUN_I2F);
  ASSERT_EQ(c.state, CTRL_FLUXING);
  EXPECT_EQ(NT_PWM(3)->AQCSFRC, 0u);
  for (int ms = 0; ms < 20; ++ms) {
    td_fake::ms_tick = 1;
    fast();
    td_fake::ms_tick = 0;
    fast(9);
  }
  EXPECT_EQ(c.state, CTRL_FLUXING);
  td_fake::ms_tick = 1;
  fast();
  EXPECT_EQ(c.state, CTRL_RUN_I2F);
  c.state = CTRL_STOP;
  fast();
  start(CTRL_FLUXING);
  td_fake::ms_tick = 1;
  fast(100);
  EXPECT_EQ(c.state, CTRL_FLUXING);  // run mode 2 stays
}

TEST_F(ModesTest, VoltageFrequencyModeStartsAtStandstill) {
  refs.speed_ref = _IQ(0.5);
  rmp_add.T1up = rmp_add.T2up = rmp_add.T1dn = rmp_add.T2dn = _IQ(1.0);
  vhz.FL = 0;
  vhz.FH = _IQ(1.0);
  vhz.Fmax = _IQ(2.0);
  vhz.Vmin = 0;
  vhz.Vmax = _IQ(1.0);
  start(CTRL_RUN_U2F);
  // One period after the entry: the frequency has made one ramp step from 0 and the angle one
  // step of frequency x period.
  const int32_t f1 = rmp_add.output;
  EXPECT_EQ(f1, _IQdiv(1677, _IQ(1.0)));
  EXPECT_EQ(refs.theta_elec, _IQmpy(1677 * 50, f1));
  EXPECT_EQ(cur_par.speed, 0);
  fast(9999);  // one second: the frequency ramps toward 0.5 at 1.0 per second
  EXPECT_NEAR(rmp_add.output / 16777216.0, 0.5, 1e-3);
  EXPECT_NEAR(vhz.vout / 16777216.0, 0.5, 2e-3);
}

TEST_F(ModesTest, ExcitationAloneKeepsTheBridgeBlocked) {
  Exitation.IfMax = _IQ(0.7);
  start(CTRL_RUN_EXITATION);
  fast(5);
  EXPECT_EQ(NT_PWM(3)->AQCSFRC, 9u);
  EXPECT_EQ(Exitation.Ifref, _IQ(0.7));
  EXPECT_EQ(cur_par.speed, 0);
}

TEST_F(ModesTest, OutputTestBlocksEverythingAtEachChangeOfSelection) {
  test_vars.test_mode_select = 1;
  start(CTRL_TEST_PWM);
  EXPECT_EQ(drv_status.bit.testing, 1);
  fast();
  EXPECT_EQ(NT_PWM(3)->AQCSFRC, 9u & ~3u);  // output A of phase U released
  EXPECT_EQ(NT_PWM(3)->CMPA >> 16, 2500u);
  test_vars.test_mode_select = 3;
  fast();
  EXPECT_EQ(NT_PWM(3)->AQCSFRC, 9u);  // phase U blocked again in the period of the change
  EXPECT_EQ(NT_PWM(4)->AQCSFRC, 9u & ~3u);
  EXPECT_EQ(NT_PWM(4)->CMPA >> 16, 2500u);
}

TEST_F(ModesTest, OutputTestTogglesTheExcitationKeyEveryPeriod) {
  test_vars.test_mode_select = 13;
  start(CTRL_TEST_PWM);
  const bool k1 = (gpio.port(6).dataout >> 1) & 1u;
  fast();
  EXPECT_NE((gpio.port(6).dataout >> 1) & 1u, static_cast<uint32_t>(k1));
  fast();
  EXPECT_EQ((gpio.port(6).dataout >> 1) & 1u, static_cast<uint32_t>(k1));
}

TEST_F(ModesTest, SensorOffsetMovesHalfWayAtTheZeroEdge) {
  start(CTRL_AUTO_SENSOR_TUNING);
  EXPECT_EQ(DPReCAP.AngleOffset, 0);
  refs.speed_ref = 0;
  // Sector 5/6 -> 0 with the commanded angle 0.4 turn ahead of the offset: offset + 0.2 turn.
  c.AnglePrevAutoSensTuning = 13981013;
  DPReCAP.Angle6 = 0;
  refs.theta_elec = _IQ(0.4);
  fast();
  EXPECT_NEAR(DPReCAP.AngleOffset, 0.2 * 16777216.0, 2);
  const int32_t off = DPReCAP.AngleOffset;
  DPReCAP.Angle6 = 0x2AAAAA;  // 0 -> 1/6: not the zero edge
  fast();
  EXPECT_EQ(DPReCAP.AngleOffset, off);
  EXPECT_EQ(c.AnglePrevAutoSensTuning, 0x2AAAAA);
}

}  // namespace
