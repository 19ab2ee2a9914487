// PWM module on the PWM, GPIO and system-control models: timer set-up, the guarded loads of
// the fast step, the period check (with a write injected between the two loads), carrier
// frequency and its clamps, block, release, trips and the pin view.
#include "traction_drive/ctrl/pwm_module.h"

#include <gtest/gtest.h>

#include "platform/host/preempt.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace {

using k1921::NT_PWM;

struct PwmTest : ::testing::Test {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  k1921::model::Pwm pwm_model;
  TPWM_Module p = PWM_MODULE_DEFAULTS;
  void SetUp() override {
    drv_params = TDrvParams{};
    sw = TSysSwitches{};
    adc = TAdcDrv{};
    cur_par = TCUR_PAR_DEFAULTS;
    sm_ctrl.state = CTRL_STOP;
    td_fake::fault1 = 0;
    p.Frequency = 0x2800;  // 10 kHz
    p.k_adc_int = 2;
    p.init(&p);
  }
  void carrier() {
    p.ms_calc(&p);
    p.slow_calc(&p);
  }
};

TEST_F(PwmTest, InitSetsUpThePhaseTimersAndStartsAllTimeBasesTogether) {
  k1921::PwmBlock* a = NT_PWM(3);
  EXPECT_EQ(k1921::TBCTL_CTRMODE::get(a->TBCTL), k1921::TB_COUNT_UPDOWN);
  EXPECT_EQ(k1921::TBCTL_SYNCOSEL::get(a->TBCTL), 1u);
  EXPECT_EQ(a->TBPRD, 4000u);
  EXPECT_EQ(a->DBRED, 418u);
  EXPECT_EQ(a->ETSEL, k1921::ETSEL_INTSEL::val(1) | k1921::ETSEL_INTEN);
  EXPECT_EQ(a->TZSEL, 0x3F00u);
  for (unsigned t : {4u, 5u}) {
    EXPECT_EQ(NT_PWM(t)->AQCTLA, a->AQCTLA);
    EXPECT_EQ(NT_PWM(t)->DBCTL, a->DBCTL);
    EXPECT_EQ(NT_PWM(t)->TBPHS, 1u);
    EXPECT_EQ(NT_PWM(t)->ETSEL, 0u);
  }
  EXPECT_EQ(NT_PWM(8)->TBPRD, 400u);
  EXPECT_EQ(NT_PWM(8)->CMPA >> 16, 30000u);
  EXPECT_EQ(k1921::NT_PWM_SYNC()->PWM_SYNC, 0x1FFu);
  EXPECT_EQ(k1921::NT_PWM_SYNC()->PWM_CTRL, 8u);
  for (unsigned t = 0; t < 9; ++t) EXPECT_TRUE(pwm_model.running(t)) << t;
  EXPECT_EQ(gpio.port(6).altfunc & 0xE0u, 0xE0u);
  EXPECT_EQ((k1921::NT_COMMON_REG()->GPIOPCTL[6] >> 14) & 3u, 1u);  // port G pin 7: function 1
  EXPECT_EQ(p.f_PWM_filter.T, _IQ(0.2));
  EXPECT_EQ(p.PWM_A, NT_PWM(3));
}

TEST_F(PwmTest, CarrierAtTenKilohertz) {
  carrier();
  EXPECT_EQ(p.k_pwm, 5000);
  EXPECT_EQ(drv_params.pwm_freq, 10000);
  EXPECT_EQ(drv_params.fastcalc_prd, 1677);
  EXPECT_EQ(drv_params.Tk_pwm_freq, 1.0f);
}

TEST_F(PwmTest, FrequencyClampsAndPeriods) {
  struct Row {
    const char* name;
    int32_t frequency;
    int32_t want_k, want_f;
  };
  const Row rows[] = {
      {"12 kHz clamps to 11", 0x3000, 4545, 0x2C00},
      {"0.5 kHz clamps to 1", 0x200, 50000, 0x400},
      {"5 kHz", 0x1400, 10000, 0x1400},
  };
  for (const Row& row : rows) {
    p.Frequency = row.frequency;
    p.ms_calc(&p);
    EXPECT_EQ(p.k_pwm, row.want_k) << row.name;
    EXPECT_EQ(p.Frequency, row.want_f) << row.name;
    EXPECT_EQ(p.FreqPrev, row.want_f) << row.name;
  }
  p.slow_calc(&p);
  EXPECT_NEAR(drv_params.Tk_pwm_freq, 2.0f, 0.002f);
}

TEST_F(PwmTest, ZeroFrequencyKeepsTheLastCarrierUntilTheBackgroundClamps) {
  carrier();
  p.Frequency = 0;
  p.ms_calc(&p);
  EXPECT_EQ(p.k_pwm, 5000);
  EXPECT_EQ(drv_params.fastcalc_prd, 1677);  // no division by a zero carrier
  p.slow_calc(&p);
  EXPECT_EQ(p.Frequency, 0x400);
}

TEST_F(PwmTest, CurrentCurveSetsTheCarrier) {
  sw.f_PWM_Iq_Curve_Ena = 1;
  f_PWM_Iq_Curve = LOOKUP_DEFAULTS;
  for (int i = 0; i < 6; ++i) {
    f_PWM_Iq_Curve.X[i] = _IQ(0.4 * i);
    f_PWM_Iq_Curve.Y[i] = _IQ(10.0 - i);  // 10 kHz at no current down to 5 kHz at 2.0
  }
  adc.Iv = -_IQ(1.2);  // the largest magnitude: 7 kHz
  p.f_PWM_filter.output = _IQ(7.0);
  p.ms_calc(&p);
  EXPECT_EQ(p.Frequency, 7 << 10);
  EXPECT_EQ(p.k_pwm, 7142);
}

TEST_F(PwmTest, FastLoadOnlyAfterTheCounterHasLeftZero) {
  carrier();
  p.PWM_type = PWM_TYPE_SIN_PWM;
  p.U_lim = _IQ(1.0);
  NT_PWM(3)->TBCTR = 100;  // too close to the zero event: nothing is loaded
  p.update(&p);
  EXPECT_EQ(NT_PWM(3)->TBPRD, 4000u);
  EXPECT_EQ(td_fake::fault1, 0);
  NT_PWM(3)->TBCTR = 101;
  p.update(&p);
  EXPECT_EQ(NT_PWM(3)->TBPRD, 5000u);
  EXPECT_EQ(NT_PWM(5)->TBPRD, 5000u);
  EXPECT_EQ(NT_PWM(3)->CMPA, 2500u << 16);  // sine modulator, zero reference: half the period
  EXPECT_EQ(NT_PWM(8)->TBPRD, 2500u);       // two ADC starts per carrier period
  p.k_adc_int = 0;                          // counts as one, no division by zero
  p.update(&p);
  EXPECT_EQ(NT_PWM(8)->TBPRD, 5000u);
}

TEST_F(PwmTest, OtherModulatorTypesKeepTheCompareValues) {
  for (const int16_t type : {int16_t{0}, int16_t{2}, int16_t{5}}) {
    p.PWM_type = type;
    p.GammaA = 11;
    p.GammaB = 22;
    p.GammaC = 33;
    p.update(&p);
    EXPECT_EQ(p.GammaA, 11) << type;
    EXPECT_EQ(p.GammaC, 33) << type;
  }
}

TEST_F(PwmTest, UnequalPeriodsFaultWhileRunningAndAreRepairedWhileStopped) {
  carrier();
  NT_PWM(3)->TBCTR = 500;
  fw::host::arm_preempt_action("pwm.update.modulated", [] { NT_PWM(4)->TBPRD = 4321; });
  sm_ctrl.state = CTRL_RUN_TRQ;
  p.update(&p);
  EXPECT_EQ(td_fake::fault1, td::port::kF1ProgramCommon);
  td_fake::fault1 = 0;
  fw::host::arm_preempt_action("pwm.update.modulated", [] { NT_PWM(5)->TBPRD = 4321; });
  sm_ctrl.state = CTRL_STOP;
  p.update(&p);
  EXPECT_EQ(td_fake::fault1, 0);
  EXPECT_EQ(NT_PWM(3)->TBPRD, 5000u);
}

TEST_F(PwmTest, BlockReleaseAndTrips) {
  TPWM_Module before_init = PWM_MODULE_DEFAULTS;  // the defaults already reach timers 3, 4, 5
  before_init.off(&before_init);
  for (unsigned t : {3u, 4u, 5u}) EXPECT_EQ(NT_PWM(t)->AQCSFRC, 9u) << t;
  p.on(&p);
  for (unsigned t : {3u, 4u, 5u}) EXPECT_EQ(NT_PWM(t)->AQCSFRC, 0u) << t;
  pwm_model.set_trip_input(2, false);
  pwm_model.set_trip_input(2, true);
  EXPECT_TRUE(pwm_model.tripped(3));
  p.on(&p);
  EXPECT_TRUE(pwm_model.tripped(4));  // release does not clear a trip
  p.TZ_reset(&p);
  EXPECT_FALSE(pwm_model.tripped(3));
  EXPECT_FALSE(pwm_model.tripped(5));
}

TEST_F(PwmTest, PinViewOfTheDriverLines) {
  gpio.set_input(5, 2, true);  // port F pin 2: bit 1
  gpio.set_input(6, 4, true);  // port G pin 4: bit 5
  gpio.set_input(7, 0, true);  // port H pin 0
  p.GPIO_view(&p);
  EXPECT_EQ(p.GPIO_PWMA_View, 0x22u);
  EXPECT_EQ(p.GPIO_PWMB_View, 1u);
}

}  // namespace

namespace {

// A frequency far beyond its bounds (or below them) is clamped before the 1 ms step forms any
// product from it: carrier, period and the drive's period word all come from the bound.
TEST_F(PwmTest, AFrequencyOutOfBoundsIsClampedBeforeAnyProduct) {
  struct Row {
    int32_t set, freq, k_pwm, hz;
  } rows[] = {{0x7FFFFFFF, PWM_FREQ_MAX, 4545, 11000}, {-5, PWM_FREQ_MIN, 50000, 1000}};
  for (const Row& r : rows) {
    p.Frequency = r.set;
    p.ms_calc(&p);
    EXPECT_EQ(p.Frequency, r.freq);
    EXPECT_EQ(p.k_pwm, r.k_pwm);
    EXPECT_EQ(drv_params.pwm_freq, r.hz);
    EXPECT_EQ(drv_params.fastcalc_prd, static_cast<int32_t>(16777216.0 / r.hz));
  }
}

}  // namespace
