// Reference processing and limiters: the torque chain's band limiters at their edges, the
// square-root current demand, the braking-current limit in both directions of rotation, the
// speed regulator's clamps, field weakening, the fast DC-link and over-current limiters in
// virtual fast periods, the setting check and the background reciprocals.
#include "traction_drive/ctrl/ref_limits.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/iq_math.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/rmp_ctrl.h"
#include "traction_drive/ctrl/temper_convert.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"
#include "traction_drive/ctrl/thermal_model.h"

namespace {

// 1.0 per unit in the fixed-point format with 24 fractional bits.
constexpr int32_t kOne = 1 << 24;

// Points at 0, 0.2, 0.4 and so on with Y equal to X make the curve return its input, so the torque
// correction does not disturb the expected numbers.
void identity(TLookUpXY& c) {
  c = LOOKUP_DEFAULTS;
  for (int i = 0; i < LOOKUPXY_COUNT; ++i) c.X[i] = c.Y[i] = _IQ(0.2 * i);
}

// The limiters share many globals, so SetUp rebuilds them and sets the limits wide or neutral; a
// test then narrows the one it examines. Controller state c is local, but the steps run on it read
// and write the globals.
struct LimitsTest : ::testing::Test {
  TSM_Ctrl c{};
  void SetUp() override {
    c.PIdq_Sat = SM_CTRL_PIdq_Sat;
    c.decouplingFilter_q2d = FILTER_DEFAULTS;
    c.decouplingFilter_d2q = FILTER_DEFAULTS;
    // The slow limiters are factors on the current reference. Starting at 1.0 they let it through
    // whole, while the zero from c{} would hold it at nothing.
    c.OverCurrentSlowLimiter = kOne;
    c.UnderVoltageSlowLimiter = kOne;
    c.OverVoltageSlowLimiter = kOne;
    Limits = TLimits_DEFAULTS;
    Limits.IqLimitU_Level = _IQ(2.0);
    Limits.IqLimitU_Filter.output = kOne;
    Limits.U_max = _IQ(2.0);
    Limits.w_max = _IQ(10.0);  // the fast step keeps it at the speed reference
    refs = TRefs{};
    refs.Iq_ref = kOne;
    cur_par = TCUR_PAR_DEFAULTS;
    pwm = TPWM_Module{};
    sw = TSysSwitches{};
    drv_params = TDrvParams{};
    ThermalModel = THERMALMODEL_DEFAULTS;
    TemperConvert.TempMotorMax = TemperConvert.TempInvMax = 0;
    rmpTrqRef = V_RMP_CTRL_DEFAULTS;
    rmpTrqRef.Disabled = 1;  // the torque reference passes unramped
    rmp = V_RMP_CTRL_DEFAULTS;
    rmp.Disabled = 1;
    pid_spd = PIDREG3_DEFAULTS;
    identity(TrqCorrectionCurve);
    // The motor-temperature and over-current bands are placed relative to these protection levels,
    // so the largest values keep them out of reach until a test lowers one.
    td_fake::protect_limits = {INT32_MAX, INT32_MAX, INT32_MAX};
    td_fake::setting_errors = 0;
    AutoUdCalibration.UdcCal = kOne;
    c.state = CTRL_RUN_TRQ;
  }
  // Runs one millisecond step in the present state. Besides the returned torque, the step leaves
  // IqRef_ms and IdRef in cur_par, which other tests read after calling this. Temperatures,
  // voltages and settings stay as the caller left them.
  int32_t torque_after_limits(float torque, float speed) {
    refs.torque_ref_percent = _IQ(torque);
    cur_par.speed = _IQ(speed);
    SM_CTRL_ms_Calc(&c);
    return Limits.TorqueAfterAllLim;
  }
  // Forms the reciprocals of the band widths. It has to run after a test changes a width and
  // before the next millisecond or fast step, which would otherwise work with the old slope.
  void background() { SM_CTRL_Slow_Calc(&c); }
};

TEST_F(LimitsTest, SpeedLimitBand) {
  Limits.w_max = _IQ(1.0);
  Limits.w_delta = _IQ(0.2);
  background();
  struct Row {
    const char* name;
    float speed, want;
  };
  // The factor is (w_max - speed) / w_delta, held between 0 and 1: at 0.9 it is (1.0 - 0.9) / 0.2
  // = 0.5, so 0.6 becomes 0.3.
  const Row rows[] = {
      {"at the band's start: untouched", 0.8f, 0.6f},
      {"half-way: halved", 0.9f, 0.3f},
      {"at the limit: zero", 1.0f, 0.0f},
      {"beyond: zero", 1.3f, 0.0f},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(torque_after_limits(0.6f, row.speed) / 16777216.0, row.want, 1e-4) << row.name;
    // The bit is set strictly inside or beyond the band; at exactly 0.8 the comparison is false
    // and the bit must be clear.
    EXPECT_EQ((Limits.LimitBits_1k >> LIMIT_BY_MAX_SPEED) & 1, row.speed > 0.8f ? 1 : 0) << row.name;
  }
  // Recuperating (torque against speed): the bit is set, the torque is not cut.
  EXPECT_NEAR(torque_after_limits(-0.6f, 1.3f) / 16777216.0, -0.6, 1e-4);
  EXPECT_EQ((Limits.LimitBits_1k >> LIMIT_BY_MAX_SPEED) & 1, 1);
}

TEST_F(LimitsTest, MotorTemperatureBandBelowTheProtectionReserve) {
  td_fake::protect_limits.TemprMotorWindings_protect = _IQ(150.0 / 20);
  Limits.T_MotorDelta = _IQ(10.0 / 20);
  background();
  // Torque reaches zero at L, which lies the reserve below the protection level, and is whole at L
  // minus the band width. Temperatures are scaled by 20, so the width of 10 is 0.5 and the middle
  // of the band lies 0.25 below L.
  const int32_t L = _IQ(150.0 / 20) - DELTA_T_MOTOR_PROTECT_RESERVE;
  TemperConvert.TempMotorMax = L;
  EXPECT_EQ(torque_after_limits(0.5f, 0.1f), 0);
  TemperConvert.TempMotorMax = L - _IQ(10.0 / 20);
  EXPECT_NEAR(torque_after_limits(0.5f, 0.1f) / 16777216.0, 0.5, 1e-4);
  EXPECT_EQ((Limits.LimitBits_1k >> LIMIT_BY_TEMP_DRIVE) & 1, 0);
  TemperConvert.TempMotorMax = L - _IQ(5.0 / 20);
  EXPECT_NEAR(torque_after_limits(0.5f, 0.1f) / 16777216.0, 0.25, 1e-4);
  EXPECT_EQ((Limits.LimitBits_1k >> LIMIT_BY_TEMP_DRIVE) & 1, 1);
}

TEST_F(LimitsTest, ThermalModelBandEndsAtNinetyEightPercent) {
  // This sets just the width, since the upper end is fixed at 0.98. At 0.93 the factor is (0.98 -
  // 0.93) / 0.1 = 0.5, which turns 0.8 into 0.4.
  Limits.T_MotorModel_delta = _IQ(0.1);
  background();
  ThermalModel.tau = _IQ(0.93);  // half-way into 0.88 .. 0.98
  EXPECT_NEAR(torque_after_limits(0.8f, 0.1f) / 16777216.0, 0.4, 1e-3);
  ThermalModel.tau = _IQ(0.99);
  EXPECT_EQ(torque_after_limits(0.8f, 0.1f), 0);
  ThermalModel.tau = _IQ(0.5);
  EXPECT_NEAR(torque_after_limits(0.8f, 0.1f) / 16777216.0, 0.8, 1e-4);
  EXPECT_EQ((Limits.LimitBits_1k >> LIMIT_BY_TEMP_DRV_MODEL) & 1, 0);
}

// The demand is the root of the torque's magnitude, times Iq_ref, with the torque's sign put back.
// With Iq_ref 0.5, a torque of 0.36 gives 0.6 x 0.5 = 0.3. A torque above 1.0 is held at 1.0, so
// 1.5 yields Iq_ref itself.
TEST_F(LimitsTest, CurrentDemandIsTheRootOfTheTorque) {
  EXPECT_NEAR(SM_CTRL_IqFromTorque(_IQ(0.25)) / 16777216.0, 0.5, 1e-5);
  EXPECT_NEAR(SM_CTRL_IqFromTorque(-_IQ(1.0)), -kOne, 80);  // the root of 1.0 is 73 counts low
  EXPECT_EQ(SM_CTRL_IqFromTorque(_IQ(1.5)), kOne);
  refs.Iq_ref = _IQ(0.5);
  EXPECT_NEAR(SM_CTRL_IqFromTorque(_IQ(0.36)) / 16777216.0, 0.3, 1e-5);
}

TEST_F(LimitsTest, BrakingCurrentIsLimitedInBothDirectionsOfRotationOnly) {
  Limits.ImaxWhenBrake = _IQ(0.3);
  struct Row {
    const char* name;
    float torque, speed, want_iq;
  };
  // Braking means that torque and speed have opposite signs; the sign of the torque alone does not
  // decide. The root of 0.49 is 0.7, which the limit cuts to 0.3 in the two braking rows.
  const Row rows[] = {
      {"braking forward: limited", -0.49f, 0.5f, -0.3f},
      {"braking in reverse: limited", 0.49f, -0.5f, 0.3f},
      {"motoring in reverse: not limited", -0.49f, -0.5f, -0.7f},
      {"motoring forward: not limited", 0.49f, 0.5f, 0.7f},
  };
  for (const Row& row : rows) {
    torque_after_limits(row.torque, row.speed);
    EXPECT_NEAR(cur_par.IqRef_ms / 16777216.0, row.want_iq, 1e-4) << row.name;
  }
}

TEST_F(LimitsTest, SpeedModeRegulatorClampsAndProportionalOnlyForm) {
  c.state = CTRL_RUN_FDB_SENSOR_SPD;
  // In speed mode the torque reference serves as the regulator's clamp, 0.8 here, and the
  // regulator's output becomes the torque demand.
  refs.torque_ref_percent = _IQ(0.8);
  pid_spd.Kp_reg3 = _IQ(4.0);
  pid_spd.ui_reg3 = 12345;
  refs.speed_ref = _IQ(0.2);
  cur_par.speed = _IQ(0.5);  // above the reference: negative demand, but no recuperation
  SM_CTRL_ms_Calc(&c);
  EXPECT_EQ(pid_spd.pid_out_reg3, 0);
  EXPECT_EQ(pid_spd.ui_reg3, 12345);
  // With recuperation allowed the lower clamp moves from 0 to -0.8: the error 0.2 - 0.5 times the
  // gain 4 is -1.2 and stops there.
  sw.recuperation_ena = 1;
  SM_CTRL_ms_Calc(&c);
  EXPECT_EQ(pid_spd.pid_out_reg3, -_IQ(0.8));
  // Inside the clamps the output is (0.2 - 0.15) x 4 = 0.2, and the current demand is its root,
  // about 0.447.
  cur_par.speed = _IQ(0.15);
  SM_CTRL_ms_Calc(&c);
  EXPECT_NEAR(pid_spd.pid_out_reg3 / 16777216.0, 0.2, 1e-4);
  EXPECT_EQ(pid_spd.e_reg3, pid_spd.pid_out_reg3);
  EXPECT_NEAR(cur_par.IqRef_ms / 16777216.0, std::sqrt(0.2), 1e-4);
}

TEST_F(LimitsTest, FieldWeakeningFollowsTheModulationDepth) {
  Limits.FluxWeakingU_Level = _IQ(0.8);
  Limits.FluxWeakingRefFilter.T = kOne;  // no smoothing, to read the demand directly
  background();
  refs.Id_ref = _IQ(0.5);
  // The demand is (0.9 - 0.8) / (1.0 - 0.8) = 0.5 times Id_ref 0.5, and it reaches IdRef with a
  // negative sign: -0.25.
  pwm.GammaMag = _IQ(0.9);  // half-way from 0.8 to 1.0
  torque_after_limits(0.2f, 0.1f);
  EXPECT_NEAR(cur_par.IdRef / 16777216.0, -0.25, 1e-4);
  // The deepest modulation (a saturated magnitude) asks for the most field weakening; the
  // 32-bit product of the demand used to wrap there.
  pwm.GammaMag = INT32_MAX;
  // The magnitude is now nearly 128, so the demand would be about 127.2 / 0.2 x 0.5 = 318, beyond
  // what the 32-bit word holds; it must stop at INT32_MAX.
  torque_after_limits(0.2f, 0.1f);
  EXPECT_EQ(Limits.FluxWeakingRefFilter.output, INT32_MAX);
  refs.Id_ref = 0;
  torque_after_limits(0.2f, 0.1f);
  EXPECT_EQ(cur_par.IdRef, 0);
  EXPECT_EQ(Limits.FluxWeakingRefFilter.output, 0);
}

TEST_F(LimitsTest, OtherStatesOnlyFormTheCommonLimitWord) {
  c.state = CTRL_STOP;
  Limits.LimitBits_1k = 0x0006;
  Limits.LimitBits_10k = 0x3000;
  // An arbitrary mark: when stopped, the step must leave the current demand alone even though a
  // torque reference of 0.5 is waiting. The common word is the two limit words joined bit by bit.
  cur_par.IqRef_ms = 777;
  refs.torque_ref_percent = _IQ(0.5);
  SM_CTRL_ms_Calc(&c);
  EXPECT_EQ(Limits.LimitBits_common, 0x3006);
  EXPECT_EQ(cur_par.IqRef_ms, 777);
}

TEST_F(LimitsTest, InconsistentVoltageSettingsAreReportedEveryMillisecond) {
  Limits.U_max = _IQ(1.2);
  Limits.U_max_delta = _IQ(0.2);
  // U_max is above U_min, yet the over-voltage band begins at 1.2 - 0.2 = 1.0, below U_min, so the
  // settings conflict. Two steps report twice, and with U_min at 0.5 the count stands still.
  Limits.U_min = _IQ(1.1);
  SM_CTRL_ms_Calc(&c);
  SM_CTRL_ms_Calc(&c);
  EXPECT_EQ(td_fake::setting_errors, 2);
  Limits.U_min = _IQ(0.5);
  SM_CTRL_ms_Calc(&c);
  EXPECT_EQ(td_fake::setting_errors, 2);
}

TEST_F(LimitsTest, UnderVoltageDipCutsAtOnceAndRecoversAtItsRate) {
  // t=0 U 1.0 (q 0.6) · t=1..3 U 0.55, half-way into 0.5 .. 0.6: state 0.5 at once ·
  // t=4.. U back: state + (1 - state) / 8 per period.
  Limits.U_min = _IQ(0.5);
  Limits.U_min_delta = _IQ(0.1);
  Limits.UnderVoltageSlowLimiterUpK = _IQ(0.125);
  background();
  cur_par.IqRef_ms = _IQ(0.6);
  SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, 0.6, 1e-6);
  AutoUdCalibration.UdcCal = _IQ(0.55);
  // Repeating the step must not cut further: the state is held at the band's factor 0.5, not
  // multiplied by it every period, so the current stays at 0.6 x 0.5 = 0.3.
  for (int n = 0; n < 3; ++n) SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, 0.3, 1e-4);
  EXPECT_EQ((Limits.LimitBits_10k >> LIMIT_BY_MIN_UDC) & 1, 1);
  AutoUdCalibration.UdcCal = kOne;
  // The model starts from the limiter's real state, so a small rounding error in the dip does not
  // spoil the recovery check. The first period gives 0.5 + 0.5 / 8 = 0.5625, a current of 0.3375.
  double state = c.UnderVoltageSlowLimiter / 16777216.0;
  for (int n = 0; n < 10; ++n) {
    SM_CTRL_FastLimiters(&c);
    state += (1.0 - state) * 0.125;
    EXPECT_NEAR(cur_par.IqRef / 16777216.0, 0.6 * state, 1e-4) << n;
  }
  // The bit follows the voltage, not the recovery: it is clear although the state has climbed only
  // to about 0.87.
  EXPECT_EQ((Limits.LimitBits_10k >> LIMIT_BY_MIN_UDC) & 1, 0);
}

TEST_F(LimitsTest, OverVoltageWhileBrakingInTheInductionMotorMode) {
  c.state = CTRL_RUN_FDB_IM_ENCODER_SPD;
  Limits.U_max = _IQ(1.2);
  Limits.U_max_delta = _IQ(0.1);
  Limits.OverVoltageSlowLimiterDownK = _IQ(0.5);
  Limits.OverVoltageSlowLimiterUpK = _IQ(0.25);
  background();
  // A positive speed with a negative current demand makes this braking.
  c.CurSpeedLatch = _IQ(0.5);
  cur_par.IqRef_ms = -_IQ(0.4);  // braking
  AutoUdCalibration.UdcCal = _IQ(1.3);  // above U_max: k = 0
  SM_CTRL_FastLimiters(&c);
  EXPECT_EQ((Limits.LimitBits_10k >> LIMIT_BY_MAX_UDC_WHEN_RECUP_10K) & 1, 1);
  EXPECT_NEAR(c.OverVoltageSlowLimiter / 16777216.0, 0.5, 1e-6);
  // The state closes half of its distance to 0 per period, 1.0 to 0.5 to 0.25, and the current
  // becomes -0.4 x 0.25 = -0.1.
  SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(c.OverVoltageSlowLimiter / 16777216.0, 0.25, 1e-6);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, -0.1, 1e-4);
  cur_par.IqRef_ms = _IQ(0.4);  // motoring again
  SM_CTRL_FastLimiters(&c);
  EXPECT_EQ((Limits.LimitBits_10k >> LIMIT_BY_MAX_UDC_WHEN_RECUP_10K) & 1, 0);
  EXPECT_NEAR(c.OverVoltageSlowLimiter / 16777216.0, 0.25 + 0.75 * 0.25, 1e-6);
  c.state = CTRL_RUN_TRQ;  // modes 5 and 7 have no fast over-voltage limiter
  cur_par.IqRef_ms = -_IQ(0.4);
  // The voltage is still 1.3 and the state still below 1.0, so the whole -0.4 shows that neither
  // acts in this mode.
  SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, -0.4, 1e-4);
}

TEST_F(LimitsTest, OverCurrentFallsAtOnceAndRecoversExponentially) {
  td_fake::protect_limits.Imax_protect = _IQ(2.0);
  Limits.OverCurrentDelta = _IQ(0.4);
  c.OverCurrentSlowLimiterUpK = _IQ(0.5);
  background();
  cur_par.IqRef_ms = _IQ(0.8);
  Limits.IsmaxCurr = _IQ(1.8);  // half-way into 1.6 .. 2.0
  SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, 0.4, 1e-4);
  // Order matters within the step: the state drops to (2.0 - 1.8) / 0.4 = 0.5, the current is
  // formed from it, and then the state recovers by half its distance to 0.75. The next step
  // therefore gives 0.8 x 0.75 = 0.6.
  EXPECT_NEAR(c.OverCurrentSlowLimiter / 16777216.0, 0.75, 1e-6);
  Limits.IsmaxCurr = _IQ(0.5);
  SM_CTRL_FastLimiters(&c);
  EXPECT_NEAR(cur_par.IqRef / 16777216.0, 0.6, 1e-4);
  EXPECT_EQ((Limits.LimitBits_10k >> LIMIT_BY_MAX_IS) & 1, 0);
}

TEST_F(LimitsTest, BackgroundReciprocals) {
  Limits.w_delta = _IQ(0.25);
  // A zero width must yield a reciprocal of 0 instead of a division by zero. The field-weakening
  // width is not a setting but 1.0 minus the level, here 0.25, hence 4.0.
  Limits.U_min_delta = 0;
  Limits.FluxWeakingU_Level = _IQ(0.75);
  background();
  EXPECT_EQ(Limits._1_w_delta, _IQ(4.0));
  EXPECT_EQ(Limits._1_U_min_delta, 0);
  EXPECT_EQ(Limits._1_FluxWeakingU_delta, _IQ(4.0));
}

}  // namespace
