// Reference ramp: timelines of rises at the set times, the level between the T1 and T2
// times, braking alike in both directions, overrides, dead band, bypass, the inertial stage
// and the background step.
#include "traction_drive/ctrl/rmp_ctrl.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kOne = 1 << 24;

struct RampTest : ::testing::Test {
  TRMPCtrl r = V_RMP_CTRL_DEFAULTS;
  void SetUp() override { r.S_InertTs = 0; }
  void steps(int n) {
    for (int i = 0; i < n; ++i) r.calc(&r);
  }
  // Seconds until the output first reaches `level`, stepping every Ts = 0.1 ms.
  double time_to(int32_t level, int limit = 400000) {
    for (int n = 1; n <= limit; ++n) {
      r.calc(&r);
      if (r.output >= level) return n * 1e-4;
    }
    return -1.0;
  }
};

TEST_F(RampTest, RisesAtOnePerTwentySecondsAndSnapsOntoTheTarget) {
  // Ts = 0.1 ms, 20 s per 1.0: 1677 / 335544320 in IQ24 is 83 counts per step.
  // n = 100000 (10 s): 8300000 · n = 201932: 16760356, 16777 + 83 short · n = 201933: snap to 1.0
  r.input = kOne;
  steps(100000);
  EXPECT_EQ(r.output, 83 * 100000);
  steps(101932);
  EXPECT_EQ(r.output, 83 * 201932);
  steps(1);
  EXPECT_EQ(r.output, kOne);
  EXPECT_EQ(r.linear_output, kOne);
  steps(10);
  EXPECT_EQ(r.output, kOne);
}

TEST_F(RampTest, LevelSeparatesTheLowAndHighRiseTimes) {
  // T1up 10 s below 0.3, T2up 20 s above: 3 s to 0.3, 14 s more to 1.0 (rates truncate to
  // whole counts per step, about 1 % slow).
  r.T1up = _IQ(10);
  r.T2up = _IQ(20);
  r.input = kOne;
  const double t1 = time_to(_IQ(0.3));
  EXPECT_NEAR(t1, 3.0, 0.03);
  const double t2 = time_to(kOne);
  EXPECT_NEAR(t2, 14.0, 0.15);
}

// Toward zero with T1dn 5 s and T2dn 20 s, level 0.3: from +0.8 the first step is at the T2dn
// rate (above the level), from -0.8 at the T1dn rate (a negative value moving toward zero uses
// T1dn at any magnitude); both reach 0.
TEST_F(RampTest, TowardZeroANegativeValueUsesT1dnAtAnyMagnitude) {
  TRMPCtrl neg = V_RMP_CTRL_DEFAULTS;
  neg.S_InertTs = 0;
  for (TRMPCtrl* p : {&r, &neg}) {
    p->T1dn = _IQ(5);
    p->T2dn = _IQ(20);
    p->T1up = _IQ(1);
    p->T2up = _IQ(1);
    p->input = 0;
  }
  r.set(&r, _IQ(0.8));
  neg.set(&neg, -_IQ(0.8));
  r.calc(&r);
  neg.calc(&neg);
  EXPECT_EQ(r.output, _IQ(0.8) - _IQdiv(_IQ(0.0001), _IQ(20)));
  EXPECT_EQ(neg.output, -_IQ(0.8) + _IQdiv(_IQ(0.0001), _IQ(5)));
  // -0.8 to 0 at 1.0 per 5 s: 4 s; +0.8 to 0: 0.5 at 20 s per 1.0 (10 s), then 0.3 at 5 s (1.5 s).
  int n = 1;
  for (; n < 200000 && neg.output != 0; ++n) neg.calc(&neg);
  EXPECT_NEAR(n * 0.0001, 4.0, 0.05);
  n = 1;
  for (; n < 200000 && r.output != 0; ++n) r.calc(&r);
  EXPECT_NEAR(n * 0.0001, 11.5, 0.15);  // rates truncate to whole counts per step, about 1 % slow
}

TEST_F(RampTest, AwayFromZeroBelowItUsesTheUpTimes) {
  r.T1up = _IQ(2);
  r.T2up = _IQ(4);
  r.input = -kOne;
  r.calc(&r);
  EXPECT_EQ(r.output, -_IQdiv(_IQ(0.0001), _IQ(2)));
  r.set(&r, -_IQ(0.5));
  r.calc(&r);
  EXPECT_EQ(r.output, -_IQ(0.5) - _IQdiv(_IQ(0.0001), _IQ(4)));
}

TEST_F(RampTest, CommonTimeOverridesAllFourAndTheBackgroundLeavesIt) {
  r.T = _IQ(5);
  r.T1up = r.T2up = r.T1dn = r.T2dn = 0;
  r.input = kOne;
  r.calc(&r);
  EXPECT_EQ(r.T1up, _IQ(5));
  EXPECT_EQ(r.T2dn, _IQ(5));
  EXPECT_EQ(r.output, _IQdiv(_IQ(0.0001), _IQ(5)));
  r.T = _IQ(0.005);
  r.slow_calc(&r);
  EXPECT_EQ(r.T, _IQ(0.005));
}

TEST_F(RampTest, BackgroundRaisesTimesBelowTenMilliseconds) {
  r.T1up = 0;
  r.T1dn = -_IQ(3);
  r.T2up = _IQ(0.005);
  r.T2dn = _IQ(0.02);
  r.slow_calc(&r);
  EXPECT_EQ(r.T1up, 167772);
  EXPECT_EQ(r.T1dn, 167772);
  EXPECT_EQ(r.T2up, 167772);
  EXPECT_EQ(r.T2dn, _IQ(0.02));
}

TEST_F(RampTest, ZeroTimeStopsThatDirection) {
  r.T1up = 0;
  r.set(&r, _IQ(0.1));
  r.input = _IQ(0.2);
  steps(10);
  EXPECT_EQ(r.output, _IQ(0.1));
}

TEST_F(RampTest, DeadBandZeroesSmallOutputsButNotTheRampedValue) {
  r.f_min = _IQ(0.05);
  r.set(&r, _IQ(0.04));
  r.input = _IQ(0.04);
  r.calc(&r);
  EXPECT_EQ(r.output, 0);
  EXPECT_EQ(r.output_prev, _IQ(0.04));
}

TEST_F(RampTest, DisabledPassesTheInputAndKeepsTheRampState) {
  r.Disabled = 1;
  r.set(&r, _IQ(0.2));
  r.input = -_IQ(0.7);
  r.calc(&r);
  EXPECT_EQ(r.output, -_IQ(0.7));
  EXPECT_EQ(r.linear_output, _IQ(0.2));
}

TEST_F(RampTest, InertialStageSmoothsTheLinearRampAndArrives) {
  // S_InertTs 0.3 s: coefficient 0.008 / 0.3 = 447392 per step. The output is the first-order
  // lag of the linear ramp, computed here step by step from the documented recursion.
  r.S_InertTs = _IQ(0.3);
  r.T1up = r.T2up = r.T1dn = r.T2dn = _IQ(0.1);  // 0.1 s per 1.0: 16777 counts per step
  r.slow_calc(&r);
  ASSERT_EQ(r.rmp_inert.T, 447392);
  r.input = _IQ(0.5);
  int64_t lin = 0, lag = 0;
  const int64_t rate = _IQdiv(_IQ(0.0001), _IQ(0.1));
  for (int n = 1; n <= 400; ++n) {
    r.calc(&r);
    lin = std::min<int64_t>(lin + rate, _IQ(0.5));
    if (_IQ(0.5) - lin <= 16777) lin = _IQ(0.5);
    lag += (447392 * (lin - lag)) >> 24;
    ASSERT_EQ(r.linear_output, lin) << n;
    ASSERT_EQ(r.output, lag) << n;
    if (n == 100) {
      EXPECT_LT(r.output, _IQ(0.25));  // lags the linear ramp, which has arrived
    }
  }
  // Once within 0.003 of the target the stage snaps onto it.
  for (int n = 0; n < 2000 && r.output != _IQ(0.5); ++n) r.calc(&r);
  EXPECT_EQ(r.output, _IQ(0.5));
}

TEST_F(RampTest, BackgroundRestartsTheInertialStageWhenItsTimeChanges) {
  r.S_InertTs = _IQ(0.3);
  r.slow_calc(&r);
  r.linear_output = _IQ(0.4);
  r.rmp_inert.output = _IQ(0.1);
  r.slow_calc(&r);  // unchanged time: stage kept
  EXPECT_EQ(r.rmp_inert.output, _IQ(0.1));
  r.S_InertTs = static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(_IQ(0.6)));
  r.slow_calc(&r);  // sign bit cleared, a new time: stage restarts at the linear ramp
  EXPECT_EQ(r.S_InertTs, _IQ(0.6));
  EXPECT_EQ(r.rmp_inert.output, _IQ(0.4));
  EXPECT_EQ(r.rmp_inert.T, 223696);  // 0.008 / 0.6
  r.S_InertTs = 0;
  r.slow_calc(&r);
  EXPECT_EQ(r.rmp_inert.T, 0);
}

TEST_F(RampTest, SetLoadsAllThreeStates) {
  r.set(&r, _IQ(0.25));
  EXPECT_EQ(r.output, _IQ(0.25));
  EXPECT_EQ(r.linear_output, _IQ(0.25));
  EXPECT_EQ(r.rmp_inert.output, _IQ(0.25));
}

TEST_F(RampTest, TinyTimeLandsOnTheTargetInsteadOfWrapping) {
  r.T = 1;  // one count: the rate saturates at the int32 limit
  r.set(&r, _IQ(100));
  r.input = _IQ(127);
  r.calc(&r);
  EXPECT_EQ(r.output, _IQ(127));
  r.input = -_IQ(127);
  r.calc(&r);  // one saturated step of just below 128.0 ...
  EXPECT_EQ(r.output, _IQ(127) - INT32_MAX);
  r.calc(&r);  // ... and the next one ends on the target
  EXPECT_EQ(r.output, -_IQ(127));
}

TEST_F(RampTest, StepsLongerThanTheSnapWindowStillReachTheTarget) {
  // Torque ramp stepped every 1 ms with T = 0.3 s: 0.0033 per step, more than the 0.001
  // snap window; the last step ends on the target rather than short of it.
  r.Ts = _IQ(0.001);
  r.T = _IQ(0.3);
  r.input = _IQ(0.5);
  steps(149);
  EXPECT_LT(r.output, _IQ(0.5));
  steps(2);
  EXPECT_EQ(r.output, _IQ(0.5));
  steps(5);
  EXPECT_EQ(r.output, _IQ(0.5));
  r.input = _IQ(0.2);
  steps(91);
  EXPECT_EQ(r.output, _IQ(0.2));
}

TEST(RampObjects, ThreeInstancesFromTheDefaults) {
  for (const TRMPCtrl* p : {&rmp, &rmp_add, &rmpTrqRef}) {
    EXPECT_EQ(p->Ts, 1677);
    EXPECT_EQ(p->S_InertTs, _IQ(0.3));
    EXPECT_EQ(p->calc, &V_RMP_CTRL_FastCalc);
    EXPECT_EQ(p->slow_calc, &V_RMP_CTRL_SlowCalc);
  }
}

}  // namespace

namespace {

// The inertial stage steps with its ramp: its time constant is S_InertTs / 0.008 calls, 37.5
// at 0.3 (3.75 ms for a ramp stepped every 0.1 ms, 37.5 ms at 1 ms). Below 0.008 its factor
// is held at 1.0: the output follows the ramp instead of overshooting it.
TEST_F(RampTest, InertialStageTimeConstantAndItsBound) {
  r.Disabled = 1;  // the linear ramp out of the way: a step straight into the inertial stage
  r.S_InertTs = _IQ(0.3);
  r.slow_calc(&r);
  r.Disabled = 0;
  r.T = _IQ(0.0001);  // the linear ramp jumps to its target in one step
  r.input = _IQ(1.0);
  int n = 0;
  for (; n < 1000 && r.output < _IQ(1.0 - 0.36787944); ++n) r.calc(&r);
  EXPECT_NEAR(n, 37.5, 1.5);

  TRMPCtrl fast = V_RMP_CTRL_DEFAULTS;
  fast.S_InertTs = _IQ(0.002);
  fast.slow_calc(&fast);
  EXPECT_EQ(fast.rmp_inert.T, _IQ(1.0));
  fast.T = _IQ(0.0001);
  fast.input = _IQ(0.5);
  fast.calc(&fast);
  EXPECT_EQ(fast.output, _IQ(0.5));
  fast.calc(&fast);
  EXPECT_EQ(fast.output, _IQ(0.5));  // no overshoot, no swing
}

}  // namespace
