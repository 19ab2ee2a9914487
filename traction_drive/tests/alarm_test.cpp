// Warnings: sensor warnings follow their condition, the overheat flag with its margins, the
// stall guard over non-consecutive milliseconds.
#include <gtest/gtest.h>

#include "traction_drive/drive_words.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;
constexpr int32_t kOne = 1 << 24;

struct Alarm : ::testing::Test {
  void SetUp() override { td_fake::reset_all(); }
  void step() { sm_alarm.fast_calc(&sm_alarm); }
};

TEST_F(Alarm, SensorWarningsFollowTheirConditionEachMillisecond) {
  ctrl.sensor_fault = 1;
  ctrl.error_level = 2;
  step();
  EXPECT_EQ(sm_alarm.bit_alarm1, A_POS_SENSOR_FAULT | A_POS_SENSOR_NOISE);
  EXPECT_EQ(drv_status.bit.alarm, 1);
  ctrl.sensor_fault = 0;
  ctrl.error_level = 1;
  step();
  EXPECT_EQ(sm_alarm.bit_alarm1, 0);
  EXPECT_EQ(drv_status.bit.alarm, 0);
}

TEST_F(Alarm, OverheatFlagIsStrictAndAZeroMarginDisablesItsTest) {
  sm_prot.TemprMotor_protect = 8 * kOne;
  sm_prot.TemprInvertSW_protect = 5 * kOne;
  ctrl.temps.TempMotorMax = 7 * kOne;
  ctrl.temps.TempInvMax = 10 * kOne;
  ctrl.tau = 2 * kOne;
  step();
  EXPECT_EQ(sm_alarm.OverheatFlag, 0);  // all margins 0
  ctrl.margins.T_MotorDelta = kOne;
  step();
  EXPECT_EQ(sm_alarm.OverheatFlag, 0);  // exactly at limit - margin
  ctrl.temps.TempMotorMax += 1;
  step();
  EXPECT_EQ(sm_alarm.OverheatFlag, 1);
  ctrl.temps.TempMotorMax = 0;
  ctrl.margins.T_MotorModel_delta = kOne / 10;
  step();
  EXPECT_EQ(sm_alarm.OverheatFlag, 1);  // the thermal model
}

TEST_F(Alarm, StallGuardCountsQualifyingMillisecondsAndClearsTheIntegrators) {
  ctrl.state = 5;
  ctrl.run_mode = 5;
  ctrl.gamma = 0x200000;  // qualifies, below the clearing depth
  for (int ms = 0; ms < 600; ++ms) step();
  ctrl.run.speed = 1;  // not qualifying: the counter holds
  for (int ms = 0; ms < 50; ++ms) step();
  EXPECT_EQ(ZeroSpeedCounter, 600);
  ctrl.run.speed = 0;
  for (int ms = 0; ms < 401; ++ms) step();
  EXPECT_EQ(ZeroSpeedCounter, 1001);
  EXPECT_EQ(ctrl.integrator_clears, 0u);
  ctrl.gamma = 0x266667;
  step();
  EXPECT_EQ(ctrl.integrator_clears, 1u);
  EXPECT_EQ(sm_prot.BreakPhaseResetFlag, 1);
  EXPECT_EQ(ZeroSpeedCounter, 0);
  ctrl.run_mode = 3;  // outside modes 5 and 7 the counter is frozen
  step();
  EXPECT_EQ(ZeroSpeedCounter, 0);
}

TEST_F(Alarm, MixWordSignExtendsTheFirstWord) {
  sm_alarm.bit_alarm2 = 1;
  ctrl.sensor_fault = 1;
  step();
  EXPECT_EQ(sm_alarm.bit_alarm_mix, 0x10000 + A_POS_SENSOR_FAULT);
}

}  // namespace
