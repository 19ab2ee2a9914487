// Excitation chopper on the GPIO model: switching states of the decay strategies, the zero
// reference, the reference limits, the driver-status block, the break detection timeline
// and the conditions that switch it off.
#include "traction_drive/ctrl/exitation.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "platform/k1921/models/gpio_model.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/estimators.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace {

struct ExTest : ::testing::Test {
  k1921::model::Gpio gpio;
  TExitation x = EXITATION_DEFAULTS;
  void SetUp() override {
    adc = TAdcDrv{};
    sw = TSysSwitches{};
    sw.extern_wind_on = 1;
    sm_ctrl.state = CTRL_RUN_TRQ;
    HFInjection.Enabled = 0;
    td_fake::protection_ok = true;
    td_fake::fault1 = 0;
    gpio.set_input(4, 8, true);  // driver status lines high: no driver fault
    gpio.set_input(4, 9, true);
    x.init(&x);
  }
  bool K1() const { return (gpio.port(6).dataout >> 1) & 1u; }
  bool K2() const { return (gpio.port(4).dataout >> 11) & 1u; }
  int16_t step(float current) {
    adc.Iflux = _IQ(current);
    x.calc(&x);
    return x.SW_State;
  }
};

TEST_F(ExTest, StrategyThreeBands) {
  x.ExControlType = 3;
  x.IfrefAfterLim = _IQ(0.5);
  x.IfDelta = _IQ(0.05);
  EXPECT_EQ(step(0.49f), 1);
  EXPECT_TRUE(K1() && K2());
  EXPECT_EQ(step(0.53f), 0);
  EXPECT_TRUE(!K1() && K2());
  EXPECT_EQ(step(0.56f), -1);
  EXPECT_TRUE(!K1() && !K2());
}

TEST_F(ExTest, ZeroReferenceNeverClosesBothKeys) {
  x.IfrefAfterLim = 0;
  struct Row {
    int16_t type, want;
  };
  for (const Row row : {Row{0, 0}, Row{1, -1}, Row{2, -1}, Row{3, -1}}) {
    x.ExControlType = row.type;
    EXPECT_EQ(step(0.0f), row.want) << row.type;
    EXPECT_FALSE(K1()) << row.type;
  }
}

TEST_F(ExTest, StrategyTwoFreewheelsUntilTheLinkingTimeHasPassed) {
  // Entry into a run mode loads 1000 ms: freewheeling like strategy 0 until it has run out,
  // then fast decay like strategy 3.
  x.ExControlType = 2;
  x.Ifref = _IQ(0.3);
  x.IfMax = _IQ(1.0);
  x.NeedLinkingToUdcTimer = 1000;
  for (int ms = 0; ms < 999; ++ms) x.ms_calc(&x);
  EXPECT_EQ(step(0.6f), 0);
  x.ms_calc(&x);
  EXPECT_EQ(x.NeedLinkingToUdcTimer, 0);
  EXPECT_EQ(step(0.6f), -1);
}

TEST_F(ExTest, ReferenceLimits) {
  x.IfMax = _IQ(0.1);
  x.Ifref = _IQ(0.3);
  x.ms_calc(&x);
  EXPECT_EQ(x.IfrefAfterLim, _IQ(0.1));
  x.IfMin = _IQ(0.2);  // inconsistent limits: the lower one wins
  x.ms_calc(&x);
  EXPECT_EQ(x.IfrefAfterLim, _IQ(0.2));
}

TEST_F(ExTest, DriverStatusLowBlocksBothKeysAndTheStateSaysSo) {
  x.IfrefAfterLim = _IQ(0.5);
  EXPECT_EQ(step(0.1f), 1);
  gpio.set_input(4, 8, false);
  gpio.set_input(4, 9, false);
  EXPECT_EQ(step(0.1f), -1);
  EXPECT_FALSE(K1());
  EXPECT_FALSE(K2());
}

TEST_F(ExTest, BreakDetectionAfterOneSecondWithTheKeysClosed) {
  // t = 0 .. 999 ms keys closed, DC link 0.5, no current: counting · t = 1000 ms the fault ·
  // a stop clears the counter.
  x.IfrefAfterLim = _IQ(0.5);
  x.Ifref = _IQ(0.5);
  x.IfMax = _IQ(1.0);
  adc.Udc = _IQ(0.5);
  for (int ms = 0; ms < 999; ++ms) {
    step(0.0f);
    x.ms_calc(&x);
  }
  EXPECT_EQ(td_fake::fault1, 0);
  step(0.0f);
  x.ms_calc(&x);
  EXPECT_EQ(td_fake::fault1, td::port::kF1CtrlBreakExitation);
  EXPECT_EQ(x.ExBreakTimeoutCounter, 1000);
  sm_ctrl.state = CTRL_STOP;
  x.ms_calc(&x);
  EXPECT_EQ(x.ExBreakTimeoutCounter, 0);
}

TEST_F(ExTest, OffWithoutWindingProtectionOrRun) {
  x.IfrefAfterLim = _IQ(0.5);
  x.IfFilter.output = _IQ(0.4);
  sw.extern_wind_on = 0;
  EXPECT_EQ(step(0.3f), 0);
  EXPECT_EQ(x.IfCurr, 0);
  EXPECT_EQ(x.IfFilter.output, 0);
  EXPECT_FALSE(K1() || K2());
  sw.extern_wind_on = 1;
  td_fake::protection_ok = false;
  EXPECT_EQ(step(0.3f), 0);
  EXPECT_FALSE(K2());
  td_fake::protection_ok = true;
  EXPECT_EQ(step(0.3f), 1);
}

TEST_F(ExTest, ObserverEstimatesAndClampsAreBounded) {
  HFInjection.Enabled = 1;
  x.IfrefAfterLim = _IQ(0.5);
  x.LmK = _IQ(10.0);
  x.slow_calc(&x);
  EXPECT_NEAR(x._1_LmK, 16777216.0 / 10.0, 2.0);
  x.R_refForCalibration = _IQ(0.2);
  adc.Udc = _IQ(0.5);
  for (int n = 0; n < 100; ++n) step(0.2f);
  EXPECT_GE(x.If_Estimation, 0);
  EXPECT_EQ(x.If_EMF_Part, _IQ(0.2) - x.If_EstimationPrev);
  x.R_refForCalibration = _IQ(5.0);
  x.LmK = 0;
  x.ms_calc(&x);
  EXPECT_EQ(x.R_refForCalibration, R_UP_LIM);
  EXPECT_EQ(x.LmK, L_LOW_LIM);
}

}  // namespace
