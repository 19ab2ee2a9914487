// Motor and load simulator: the clamp, the background constants and the mechanical integrator
// with its speed-dependent load.
#include "traction_drive/ctrl/simulator.h"

#include <gtest/gtest.h>

#include "traction_drive/ctrl/drive_params.h"

namespace {

constexpr int32_t kOne18 = 1 << 18;

TEST(Simulator, ClampAtSevenThousand) {
  EXPECT_EQ(Simulator_Satur(2000000000), 1835008000);
  EXPECT_EQ(Simulator_Satur(-2000000000), -1835008000);
  EXPECT_EQ(Simulator_Satur(12345), 12345);
}

TEST(Simulator, BackgroundConstants) {
  drv_params = TDrvParams{};
  drv_params.speed_nom = 1500;
  TSimulator s = SIMULATOR_DEFAULTS;
  s.motorIQ.j = 4 * kOne18;
  s.slow_calc(&s);
  EXPECT_EQ(s.motorIQ.iSenseK, 666092);
  EXPECT_NEAR(s.motorIQ.speedK, 60.0 / (2 * 3.14159265 * 1500) * kOne18, 2.0);
  EXPECT_EQ(s.motorIQ._1_j, kOne18 / 4);
  drv_params.speed_nom = 0;
  s.motorIQ.j = 0;
  s.slow_calc(&s);
  EXPECT_EQ(s.motorIQ.speedK, 0);
  EXPECT_EQ(s.motorIQ._1_j, 0);
}

TEST(Simulator, IntegratorAgainstASpeedDependentLoad) {
  // J = 1, 1 ms step, torque 2: the speed rises by 0.002 per step against a load that grows
  // with the speed up to 10 and is constant beyond.
  TSimulator s = SIMULATOR_DEFAULTS;
  s.motorIQ._1_j = kOne18;
  s.motorIQ.t_1ms = 262;  // 0.001 in IQ18
  s.motorIQ.torqueElec = 2 * kOne18;
  s.userLoadIQ = kOne18;
  s.motorIQ.pp = 2;
  s.motorIQ.speedK = kOne18;
  s.ms_calc(&s);
  EXPECT_EQ(s.loadIQ, 0);
  EXPECT_GT(s.motorIQ.omega, 0);
  s.motorIQ.omega = 5 * kOne18;
  s.ms_calc(&s);
  EXPECT_NEAR(s.loadIQ, kOne18 / 2, 300);  // half-way to the full load at 10
  s.motorIQ.omega = -11 * kOne18;
  s.ms_calc(&s);
  EXPECT_EQ(s.loadIQ, -kOne18);
  EXPECT_EQ(s.omega, (static_cast<int64_t>(s.motorIQ.omega) * kOne18 >> 18) * 64 / 2);
}

}  // namespace
