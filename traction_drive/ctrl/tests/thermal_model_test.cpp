// Motor thermal model: heating and cooling timelines in virtual milliseconds against the
// first-order recursion, switching off, a zero reference current and saturation.
#include "traction_drive/ctrl/thermal_model.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"

namespace {

struct ThermalTest : ::testing::Test {
  TThermalModel m = THERMALMODEL_DEFAULTS;
  void SetUp() override {
    m.T_heat = _IQ(1.0);  // one minute
    m.T_cool = _IQ(2.0);
    m.zeroI = _IQ(1.0);
    m.Enabled = 1;
    m.init(&m);
  }
  void run_ms(int n) {
    for (int i = 0; i < n; ++i) m.calc(&m);
  }
};

TEST_F(ThermalTest, HeatsTowardOneWithTheHeatingConstantOncePerSecond) {
  // t = 999 ms nothing yet · t = 1000 ms first update: tau = 1/60 · then each second
  // tau += (1 - tau)/60.
  m.Is = _IQ(1.0);
  run_ms(999);
  EXPECT_EQ(m.tau, 0);
  run_ms(1);
  EXPECT_NEAR(m.tau / 16777216.0, 1.0 / 60.0, 1e-5);
  double expect = 1.0 / 60.0;
  for (int s = 2; s <= 300; ++s) {
    run_ms(1000);
    expect += (1.0 - expect) / 60.0;
    ASSERT_NEAR(m.tau / 16777216.0, expect, 5e-4) << "second " << s;
  }
  EXPECT_GT(m.tau, _IQ(0.99));
}

TEST_F(ThermalTest, CoolsWithTheCoolingConstant) {
  m.Is = _IQ(1.0);
  run_ms(600000);  // ten minutes: steady
  const double start = m.tau / 16777216.0;
  m.Is = 0;
  double expect = start;
  for (int s = 1; s <= 120; ++s) {
    run_ms(1000);
    expect -= expect / 120.0;
    ASSERT_NEAR(m.tau / 16777216.0, expect, 5e-4) << "second " << s;
  }
}

TEST_F(ThermalTest, TauIsTheHeatOverTheReferenceCurrentSquared) {
  m.zeroI = _IQ(0.5);
  m.slow_calc(&m);
  EXPECT_EQ(m.zero_1_I_sq, _IQ(4.0));
  m.Is = _IQ(0.5);
  run_ms(3600000);
  EXPECT_NEAR(m.tau / 16777216.0, 1.0, 1e-3);
}

TEST_F(ThermalTest, SwitchingOffClearsAtTheNextMillisecond) {
  m.Is = _IQ(1.0);
  run_ms(5000);
  ASSERT_GT(m.tau, 0);
  m.Enabled = 0;
  run_ms(1);
  EXPECT_EQ(m.tau, 0);
  EXPECT_EQ(m.IsToHeatFilter, 0);
}

TEST_F(ThermalTest, ZeroTimeOrCurrentSettings) {
  m.T_heat = 0;
  m.zeroI = 0;
  m.slow_calc(&m);
  EXPECT_EQ(m.T_heat_forFilter, 0);
  EXPECT_EQ(m.zero_1_I_sq, 0);
  m.Is = _IQ(1.0);
  run_ms(5000);
  EXPECT_EQ(m.IsToHeatFilter, 0);  // frozen in the heating direction
  EXPECT_EQ(m.tau, 0);
}

TEST_F(ThermalTest, LargeCurrentOverASmallReferenceSaturates) {
  m.zeroI = _IQ(0.25);  // 1/zeroI^2 = 16
  m.T_heat = _IQ(0.02);
  m.slow_calc(&m);
  m.Is = _IQ(4.0);  // steady heat 16, tau 256: beyond the IQ24 range
  run_ms(200000);
  EXPECT_EQ(m.tau, INT32_MAX);
}

}  // namespace
