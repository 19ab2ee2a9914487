// Current loop: transforms against a double-precision rotation, the q-current injection
// timeline, the dq voltage limit modes, the measurements and the decoupling variants.
#include "traction_drive/ctrl/current_reg.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/transforms.h"

namespace {

// Checks the current loop piece by piece against values worked out by hand or in double precision.
// The Park tests use local objects, while the loop tests work on the global regulators,
// measurements and limits that the control functions share, so the fixture puts these back to
// defaults before a test. Where a test runs the whole loop, it sets the phase currents, calls the
// measurement step and then the loop, and reads the result from the regulators and the PWM
// references.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kScale = 32767.0 / 32768.0;  // full scale of the table sine

TEST(Park, AxisAnglesAndWrap) {
  TPark p = PARK_DEFAULTS;
  p.ds = _IQ(0.5);
  p.qs = -_IQ(0.3);
  p.ang = 0;
  p.calc(&p);
  EXPECT_NEAR(p.de, 0.5 * kScale * 16777216.0, 1.0);
  EXPECT_NEAR(p.qe, -0.3 * kScale * 16777216.0, 1.0);
  // A quarter turn swaps the axes: d takes the old q value, -0.3, and q takes minus the old d
  // value, -0.5.
  p.ang = 4194304;
  p.calc(&p);
  EXPECT_NEAR(p.de, -0.3 * kScale * 16777216.0, 1.0);
  EXPECT_NEAR(p.qe, -0.5 * kScale * 16777216.0, 1.0);
  const int32_t de = p.de, qe = p.qe;
  // One full turn above the previous angle, so the same table entries must be used and the results
  // must match exactly.
  p.ang = 20971520;  // 1.25 turns
  p.calc(&p);
  EXPECT_EQ(p.de, de);
  EXPECT_EQ(p.qe, qe);
}

TEST(Park, RotationAndItsInverseOverAllAngles) {
  for (int k = 0; k < 360; k += 5) {
    const double th = kTwoPi * k / 360.0;
    TPark p = PARK_DEFAULTS;
    p.ds = _IQ(0.7);
    p.qs = _IQ(0.2);
    p.ang = static_cast<int32_t>(k / 360.0 * 16777216.0);
    p.calc(&p);
    const double tol = 0.7 * (kTwoPi / 16384.0) + 1e-4;  // one table step
    EXPECT_NEAR(p.de / 16777216.0, 0.7 * std::cos(th) + 0.2 * std::sin(th), tol) << k;
    EXPECT_NEAR(p.qe / 16777216.0, 0.2 * std::cos(th) - 0.7 * std::sin(th), tol) << k;
    TIPark ip = IPARK_DEFAULTS;
    ip.de = p.de;
    ip.qe = p.qe;
    ip.ang = p.ang;
    ip.calc(&ip);
    // Tighter than the forward check: the inverse uses the same angle, so the error of the table
    // step cancels. What remains is the table's full scale squared, about 0.00004 on 0.7.
    EXPECT_NEAR(ip.ds / 16777216.0, 0.7, 2e-4) << k;
    EXPECT_NEAR(ip.qs / 16777216.0, 0.2, 2e-4) << k;
  }
}

struct LoopTest : ::testing::Test {
  TSM_Ctrl c{};
  void SetUp() override {
    c.PIdq_Sat = SM_CTRL_PIdq_Sat;
    c.decouplingFilter_q2d = FILTER_DEFAULTS;
    c.decouplingFilter_d2q = FILTER_DEFAULTS;
    pid_id = PIDREG3_DEFAULTS;
    pid_iq = PIDREG3_DEFAULTS;
    adc = TAdcDrv{};
    cur_par = TCUR_PAR_DEFAULTS;
    drv_params = TDrvParams{};
    sw = TSysSwitches{};
    Limits = TLimits_DEFAULTS;
    pwm = TPWM_Module{};
    // Gives a voltage limit of exactly 1.0, so the expected limits below can be read as plain
    // fractions of it.
    AutoUdCalibration.UdcCal = _IQ(1.0);
    clarke = TClarke{};
  }
};

TEST_F(LoopTest, InjectionSquareWaveTimeline) {
  // Period 4: -m -m +m +m | -m -m -m +m +m | ... (the first period is one step shorter).
  c.IqInjectionMag = 100;
  c.IqInjectionPeriod = 4;
  // After the first four calls the pattern repeats every five, three negative and two positive, so
  // a period setting of 4 takes 5 calls from then on.
  const int32_t want[] = {-100, -100, 100, 100, -100, -100, -100, 100, 100, -100, -100, -100, 100, 100};
  for (const int32_t w : want) {
    SM_Ctrl_IqInjection_Calc(&c);
    EXPECT_EQ(c.IqInjectionOutput, w);
  }
  // Zero magnitude must silence the output at once, without waiting for the end of a half-wave.
  c.IqInjectionMag = 0;
  SM_Ctrl_IqInjection_Calc(&c);
  EXPECT_EQ(c.IqInjectionOutput, 0);
}

TEST_F(LoopTest, AngleAdvanceIsTheTravelOfOneFastPeriodTimesTheTurns) {
  drv_params.freq_nom = 50;
  drv_params.fastcalc_prd = 1677;
  // Nominal speed, so one period travels 1677 x 50 = 83850, about 0.005 turn or 1.8 degrees. Both
  // turn factors give whole numbers, which allows exact comparison.
  cur_par.speed = _IQ(1.0);
  c.ParkTurn = _IQ(1.5);
  c.iParkTurn = _IQ(2.0);
  SM_Ctrl_ParkTurnPrepare(&c);
  EXPECT_EQ(c.elAngleDelta_Park, 125775);  // 1.5 x 83850
  EXPECT_EQ(c.elAngleDelta_iPark, 167700);
}

TEST_F(LoopTest, MeasurementsLargestPhaseAndMagnitude) {
  adc.Iu = _IQ(0.3);
  adc.Iv = -_IQ(0.8);
  adc.Iw = _IQ(0.5);
  // The magnitude comes from the regulator feedbacks and not from the phase currents: 0.36 + 0.64
  // gives 1.0. The two sources are set independently to show which one is used.
  pid_id.pid_fdb_reg3 = _IQ(0.6);
  pid_iq.pid_fdb_reg3 = _IQ(0.8);
  SM_CTRL_CurrentMeasure(&c);
  EXPECT_NEAR(cur_par.Is, 16777216.0, 200.0);
  EXPECT_EQ(Limits.IsmaxCurr, cur_par.Is);  // 1.0 above the largest phase, 0.8
  EXPECT_NEAR(clarke.qs / 16777216.0, (0.3 - 1.6) / std::sqrt(3.0), 1e-6);
  // 11.5 squared plus 0.36 is 132.6, beyond the IQ24 limit of 128. The magnitude then reads 0, and
  // the largest phase current still supplies IsmaxCurr.
  pid_iq.pid_fdb_reg3 = _IQ(11.5);  // the sum of squares wraps negative: no magnitude
  SM_CTRL_CurrentMeasure(&c);
  EXPECT_EQ(cur_par.Is, 0);
  EXPECT_EQ(Limits.IsmaxCurr, _IQ(0.8));
}

TEST_F(LoopTest, VoltageLimitModes) {
  struct Row {
    const char* name;
    int16_t mode;
    float power, ud, uq;
    float d_max, q_max;  // expected limits (symmetric)
    bool iq_zeroed, id_zeroed;
  };
  // The axis served first takes 0.6 of the voltage 1.0, which leaves the root of 1 - 0.36, or 0.8,
  // for the other.
  const float r06 = std::sqrt(1.0f - 0.36f);
  const Row rows[] = {
      {"1 motoring, d within U", 1, 0.5f, 0.6f, 0.3f, 1.0f, r06, false, false},
      {"1 motoring, d uses all of U", 1, 0.5f, -1.0f, 0.3f, 1.0f, 0.0f, true, false},
      {"1 generating, q within U", 1, -0.5f, 0.2f, 0.6f, r06, 1.0f, false, false},
      {"1 generating, q uses all of U", 1, -0.5f, 0.2f, 1.0f, 0.0f, 1.0f, false, true},
      {"2 d within U", 2, 0.0f, 0.6f, 0.2f, 1.0f, r06, false, false},
      {"2 d uses all of U: q output 0, limits kept", 2, 0.0f, 1.2f, 0.2f, 1.0f, 1.0f, true, false},
  };
  for (const Row& row : rows) {
    // The saturation writes limits and outputs into the global regulators, so each row needs a
    // fresh start or it would inherit the previous one.
    SetUp();
    sw.PID_AutoLimiter = row.mode;
    // In mode 1 the sign of the power chooses the axis served first: d for positive power, q for
    // negative.
    cur_par.power = _IQ(row.power);
    pid_id.pid_out_reg3 = _IQ(row.ud);
    pid_iq.pid_out_reg3 = _IQ(row.uq);
    c.PIdq_Sat(&c);
    EXPECT_NEAR(pid_id.pid_out_max / 16777216.0, row.d_max, 1e-4) << row.name;
    EXPECT_EQ(pid_id.pid_out_min, -pid_id.pid_out_max) << row.name;
    EXPECT_NEAR(pid_iq.pid_out_max / 16777216.0, row.q_max, 1e-4) << row.name;
    EXPECT_EQ(pid_iq.pid_out_min, -pid_iq.pid_out_max) << row.name;
    // Compared in both directions: an output must be cleared where the row says so and left
    // non-zero everywhere else. This works because no row starts with a zero voltage.
    EXPECT_EQ(pid_iq.pid_out_reg3 == 0, row.iq_zeroed) << row.name;
    EXPECT_EQ(pid_id.pid_out_reg3 == 0, row.id_zeroed) << row.name;
  }
}

TEST_F(LoopTest, ReserveOfModeThreeIsBoundedAndGoesToTheOtherAxis) {
  sw.PID_AutoLimiter = 3;
  c.commonVoltageReserve = _IQ(0.2);
  cur_par.speed = _IQ(0.5);
  pid_iq.pid_ref_reg3 = _IQ(0.4);  // motoring
  pid_iq.pid_out_reg3 = _IQ(0.3);  // w uq > 0: d axis first
  pid_id.pid_out_reg3 = _IQ(0.5);
  c.PIdq_Sat(&c);
  // The requested 0.2 is cut to 0.1 and written back. The d axis may then use 0.9, and q gets the
  // root of 1 - 0.25, about 0.866, from the d output of 0.5.
  EXPECT_EQ(c.commonVoltageReserve, 1677721);
  EXPECT_NEAR(pid_id.pid_out_max / 16777216.0, 0.9, 1e-6);
  EXPECT_NEAR(pid_iq.pid_out_max / 16777216.0, std::sqrt(0.75), 1e-4);
  // Speed times q voltage is now negative, which reverses the priority although the q reference is
  // still positive. The negative reserve is raised to 0, so q may use the full 1.0 and d gets the
  // root of 1 - 0.09, about 0.954.
  pid_iq.pid_out_reg3 = -_IQ(0.3);  // q axis first
  c.commonVoltageReserve = -5;
  pid_id.pid_out_reg3 = _IQ(0.2);
  c.PIdq_Sat(&c);
  EXPECT_EQ(c.commonVoltageReserve, 0);
  EXPECT_NEAR(pid_iq.pid_out_max / 16777216.0, 1.0, 1e-6);
  EXPECT_NEAR(pid_id.pid_out_max / 16777216.0, std::sqrt(0.91), 1e-4);
}

TEST_F(LoopTest, EmptyOrNegativeDcLinkGivesZeroLimitsNotAnInvertedPair) {
  for (const float udc : {0.0f, -0.01f}) {
    for (const int16_t mode : {1, 2, 3}) {
      SetUp();
      // Must follow SetUp(), which sets the voltage back to 1.0. Taken unclamped, -0.01 would give
      // a maximum of -0.01 and a minimum of +0.01.
      AutoUdCalibration.UdcCal = _IQ(udc);
      sw.PID_AutoLimiter = mode;
      pid_id.pid_out_reg3 = _IQ(0.1);
      pid_iq.pid_out_reg3 = _IQ(0.1);
      c.PIdq_Sat(&c);
      EXPECT_EQ(pid_id.pid_out_max, 0) << udc << " mode " << mode;
      EXPECT_EQ(pid_iq.pid_out_max, 0) << udc << " mode " << mode;
      EXPECT_GE(pid_id.pid_out_max, pid_id.pid_out_min);
    }
  }
}

TEST_F(LoopTest, OtherModesLeaveTheConfiguredLimits) {
  sw.PID_AutoLimiter = 0;
  // Arbitrary values that no limit calculation here would produce, so any write to them shows up.
  pid_id.pid_out_max = 123;
  pid_iq.pid_out_min = -77;
  c.PIdq_Sat(&c);
  EXPECT_EQ(pid_id.pid_out_max, 123);
  EXPECT_EQ(pid_iq.pid_out_min, -77);
}

// Unit gain makes an output equal to its control error as long as it stays within 1.0. Call it
// after SetUp(), which restores the regulator defaults.
void proportional_regulators() {
  for (TPidReg3* p : {&pid_id, &pid_iq}) {
    p->Kp_reg3 = _IQ(1.0);
    p->pid_out_max = _IQ(1.0);
    p->pid_out_min = -_IQ(1.0);
  }
}

TEST_F(LoopTest, WithoutADecouplingVariantTheRegulatorsPassUnchanged) {
  // Decoupling type 5: P regulators only, current (0.2, 0) at angle 0, references 0: the
  // d output is -0.2, and inverse Park at angle 0 hands it on as the alpha voltage.
  proportional_regulators();
  c.DecouplingType = 5;
  cur_par.speed = _IQ(0.5);
  adc.Iu = _IQ(0.2);
  // With Iv at minus half of Iu the beta current (Iu + 2 Iv)/sqrt3 is 0, so the vector lies on the
  // alpha axis.
  adc.Iv = -_IQ(0.1);
  // Fills clarke, which the loop reads as its current; without this call the loop would see the
  // zeros left by SetUp().
  SM_CTRL_CurrentMeasure(&c);
  SM_CTRL_CurrentLoop(&c, 0);
  EXPECT_EQ(pid_id.extra_add, 0);
  EXPECT_EQ(pid_iq.extra_add, 0);
  EXPECT_NEAR(pwm.UalphaRef / 16777216.0, -0.2, 1e-4);
  EXPECT_NEAR(pwm.UbetaRef / 16777216.0, 0.0, 1e-4);
}

TEST_F(LoopTest, RegularDecouplingFeedsTheCrossTerms) {
  proportional_regulators();
  c.DecouplingType = DECOUPLING_TYPE_REGULAR;
  c.decouplingK = _IQ(0.5);
  cur_par.speed = _IQ(0.4);
  adc.Iu = _IQ(0.3);
  adc.Iv = _IQ(0.1);  // beta = (0.3 + 0.2)/sqrt3
  SM_CTRL_CurrentMeasure(&c);
  SM_CTRL_CurrentLoop(&c, 0);
  const double de = park.de / 16777216.0, qe = park.qe / 16777216.0;
  // The factor is 0.5 x 0.4 = 0.2, with opposite signs on the two axes. At angle 0 the currents
  // are about 0.3 and 0.289, so the terms are near -0.058 on d and 0.06 on q.
  EXPECT_NEAR(pid_id.extra_add / 16777216.0, -0.2 * qe, 1e-6);
  EXPECT_NEAR(pid_iq.extra_add / 16777216.0, 0.2 * de, 1e-6);
}

TEST_F(LoopTest, OldDecouplingCopiesTheCrossCoupledOutputs) {
  proportional_regulators();
  c.DecouplingType = DECOUPLING_TYPE_OLD;
  // The measurement step is left out on purpose: currents and references are 0, so both regulators
  // give 0 and pid_out_test shows the decoupling terms alone, 0.5 on q and -0.025 on d.
  cur_par.speed = _IQ(1.0);
  cur_par.IqRef = _IQ(0.5);
  SM_CTRL_CurrentLoop(&c, 0);
  EXPECT_NEAR(pid_iq.pid_out_test / 16777216.0, 0.5, 1e-4);  // d output 0
  EXPECT_NEAR(pid_id.pid_out_test / 16777216.0, -0.05 * 0.5, 1e-4);
}

}  // namespace
