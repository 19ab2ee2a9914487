// PID regulator: integral switched off, decimated derivative, dead zone, anti-windup by
// clamping (Kc = 0) or by back-calculation, and clear/reset.
#include <gtest/gtest.h>

#include <vector>

#include "common/pid_reg3.h"

namespace {

constexpr int32_t k1 = 16777216;  // 1.0 in IQ24

// Gains and limits are IQ24 values. Fields not passed here keep their defaults; Kc is a parameter
// because its default is not zero and would switch on back-calculation unasked.
SPidReg3 make(int32_t kp, int32_t ki, int32_t kc, int32_t max, int32_t min) {
  SPidReg3 p = PIDREG3_DEFAULTS;
  p.Kp_reg3 = kp;
  p.Ki_reg3 = ki;
  p.Kc_reg3 = kc;
  p.pid_out_max = max;
  p.pid_out_min = min;
  return p;
}

// One regulator step, called through the object's own pointer. State stays in p between calls, so
// successive runs act as successive sample periods.
void run(SPidReg3& p, int32_t ref, int32_t fdb) {
  p.pid_ref_reg3 = ref;
  p.pid_fdb_reg3 = fdb;
  p.calc(&p);
}

TEST(PidReg3, DefaultsSetBackCalculationGainAndOperations) {
  // constinit makes the build fail if the defaults ever stop being a constant initializer.
  constinit static TPidReg3 p = PIDREG3_DEFAULTS;
  EXPECT_EQ(p.Kc_reg3, _IQ(0.01));
  EXPECT_EQ(p.Kp_reg3, 0);
  EXPECT_EQ(p.calc, &pid_reg3_calc);
#if FW_IMAGE_TRACTION_DRIVE
  EXPECT_EQ(p.reset, &pid_reg3_reset);
#else
  EXPECT_EQ(p.clear, &pid_reg3_clear);
#endif
}

TEST(PidReg3, WithoutIntegralGainTheIntegralIsZeroWhateverKc) {
  for (int32_t kc : {0, _IQ(0.01), k1}) {
    // P is 0.5 against a limit of 0.25, so the saturation error is -0.25 in every step. With Kc =
    // 1.0 that would drive the integral negative if a zero Ki did not hold it at 0.
    SPidReg3 p = make(k1 / 2, 0, kc, k1 / 4, -k1 / 4);
    p.ui_reg3 = k1 / 8;  // left over from earlier: cleared by the first step
    for (int i = 0; i < 5; ++i) {
      run(p, k1, 0);  // saturated: saterr is nonzero
      EXPECT_EQ(p.ui_reg3, 0) << "Kc " << kc << " step " << i;
    }
    EXPECT_EQ(p.pid_out_reg3, k1 / 4);
  }
}

TEST(PidReg3, ProportionalOnlyOutputAndSaturationError) {
  SPidReg3 p = make(k1 / 2, 0, 0, k1, -k1);
  run(p, k1 / 2, -k1 / 4);  // e = 0.75
  EXPECT_EQ(p.e_reg3, 3 * k1 / 4);
  EXPECT_EQ(p.pid_out_reg3, 3 * k1 / 8);
  EXPECT_EQ(p.saterr_reg3, 0);
  run(p, k1 * 4, 0);  // e = 4, P = 2 > 1
  EXPECT_EQ(p.uprsat_reg3, 2 * k1);
  EXPECT_EQ(p.pid_out_reg3, k1);
  // The error is limited output minus unlimited sum, 1.0 - 2.0 = -1.0. Its sign is what lets
  // back-calculation pull the integral back.
  EXPECT_EQ(p.saterr_reg3, -k1);
}

// Derivative every tenth step, on a constant error of 1.0 from step 1 (Kp = Ki = 0, Kd = 0.5):
//   step  1..9   DiffCounter 1..9, ud 0, out 0
//   step 10      update: ud = 0.5 * (1.0 - 0) = 0.5, but this step's out is still 0
//   step 11..20  out 0.5; step 20 updates again: ud = 0.5 * (1.0 - 1.0) = 0
//   step 21      out 0
TEST(PidReg3, DecimatedDerivativeShowsOneStepAfterItsUpdate) {
  SPidReg3 p = make(0, 0, 0, k1, -k1);
  p.Kd_reg3 = k1 / 2;
  p.DiffDelim = 10;
  std::vector<int32_t> ud, out;
  for (int step = 1; step <= 21; ++step) {
    run(p, k1, 0);
    ud.push_back(p.ud_reg3);
    out.push_back(p.pid_out_reg3);
  }
  for (int step = 1; step <= 21; ++step) {
    const int32_t want_ud = (step >= 10 && step < 20) ? k1 / 2 : 0;
    const int32_t want_out = (step >= 11 && step <= 20) ? k1 / 2 : 0;
    EXPECT_EQ(ud[step - 1], want_ud) << "step " << step;
    EXPECT_EQ(out[step - 1], want_out) << "step " << step;
  }
  // The counter restarts at each update, so step 21 is the first after the one in step 20.
  // up1_reg3 holds the error of the last update, from which the next difference is taken.
  EXPECT_EQ(p.DiffCounter, 1);
  EXPECT_EQ(p.up1_reg3, k1);
}

TEST(PidReg3, DerivativeEveryStepForDelimZeroOrOne) {
  for (int32_t delim : {0, 1}) {
    SPidReg3 p = make(0, 0, 0, k1, -k1);
    p.Kd_reg3 = k1;
    p.DiffDelim = delim;
    run(p, k1 / 4, 0);
    EXPECT_EQ(p.ud_reg3, k1 / 4) << delim;
    run(p, k1 / 2, 0);
    EXPECT_EQ(p.ud_reg3, k1 / 4) << delim;  // 0.5 - 0.25
    // The second step outputs the derivative found in the first one, so the one-step delay remains
    // even when it is updated every step.
    EXPECT_EQ(p.pid_out_reg3, k1 / 4) << delim;
  }
}

TEST(PidReg3, FilteredErrorFeedsTheDerivative) {
  SPidReg3 p = make(0, 0, 0, k1, -k1);
  p.Kd_reg3 = k1;
  // The filter moves a quarter of the remaining distance each step: 0 to 0.25, then 0.25 + 0.25 *
  // 0.75 = 0.4375. The derivative is the difference of these outputs, 0.25 and then 0.1875.
  p.Kf_d = k1 / 4;
  run(p, k1, 0);
  EXPECT_EQ(p.filterOut, k1 / 4);
  EXPECT_EQ(p.ud_reg3, k1 / 4);
  run(p, k1, 0);
  EXPECT_EQ(p.filterOut, 7 * k1 / 16);
  EXPECT_EQ(p.ud_reg3, 3 * k1 / 16);
}

TEST(PidReg3, WithoutDerivativeGainTheStateIsLeftAlone) {
  // Kd keeps its default of zero. The leftovers set below show which fields such a step touches:
  // only the derivative part is zeroed, and only after the output was formed.
  SPidReg3 p = make(0, 0, 0, k1, -k1);
  p.ud_reg3 = 77;
  p.filterOut = 55;
  p.DiffCounter = 3;
  run(p, k1, 0);
  EXPECT_EQ(p.pid_out_reg3, 77);  // the old derivative part still counts in this step
  EXPECT_EQ(p.ud_reg3, 0);
  EXPECT_EQ(p.filterOut, 55);
  EXPECT_EQ(p.DiffCounter, 3);
}

TEST(PidReg3, DeadZoneKeepsProportionalOutputButStopsIntegralGrowth) {
  struct Row {
    const char* name;
    int32_t e;
    int32_t want_out, want_up, want_ui;
  };
  // Kp = 1.0, Ki = 0.5, dead zone 0.1.
  const Row rows[] = {
      {"inside the dead zone", k1 / 20, k1 / 20, 0, 0},
      {"negative inside", -k1 / 20, -k1 / 20, 0, 0},
      {"on the edge counts as outside", _IQ(0.1), _IQ(0.1), _IQ(0.1), _IQ(0.1) / 2},
      {"outside", k1 / 4, k1 / 4, k1 / 4, k1 / 8},
  };
  for (const auto& r : rows) {
    // The integral grows by Ki times up_reg3, so zeroing up_reg3 inside the zone is enough to stop
    // it, while the output still uses the full proportional part.
    SPidReg3 p = make(k1, k1 / 2, 0, k1, -k1);
    p.DeadZone = _IQ(0.1);
    run(p, r.e, 0);
    EXPECT_EQ(p.pid_out_reg3, r.want_out) << r.name;
    EXPECT_EQ(p.up_reg3, r.want_up) << r.name;
    EXPECT_EQ(p.ui_reg3, r.want_ui) << r.name;
  }
}

// Kp = 1.0, Ki = 0.5, limits +-0.5, error 1.0 held. The integral after steps 1..3:
//   Kc = 0     0.5 (clamped), 0.5, 0.5
//   Kc = 0.25  0.375; 0.375 + 0.5 - 0.25 * 0.875 = 0.65625; 0.65625 + 0.5 - 0.25 * 1.15625
//   Kc = 1.0   0 + 0.5 + 1.0 * (0.5 - 1.0) = 0, and so on
TEST(PidReg3, AntiWindupByClampOrByBackCalculation) {
  struct Row {
    const char* name;
    int32_t kc;
    int32_t ui[3];
  };
  const Row rows[] = {
      {"Kc = 0 clamps to the limits", 0, {k1 / 2, k1 / 2, k1 / 2}},
      {"Kc = 0.25 pulls back, may leave the limits", k1 / 4, {6291456, 11010048, 14548992}},
      {"Kc = 1.0 cancels the windup", k1, {0, 0, 0}},
  };
  for (const auto& r : rows) {
    // Proportional part alone is 1.0, twice the limit, so all steps saturate and the anti-windup
    // is at work from the first one.
    SPidReg3 p = make(k1, k1 / 2, r.kc, k1 / 2, -k1 / 2);
    for (int i = 0; i < 3; ++i) {
      run(p, k1, 0);
      EXPECT_EQ(p.ui_reg3, r.ui[i]) << r.name << " step " << i + 1;
      EXPECT_EQ(p.pid_out_reg3, k1 / 2) << r.name;
#if !FW_IMAGE_TRACTION_DRIVE
      // Output minus the updated integral; with Kc = 0.25 the first step gives 0.5 - 0.375 =
      // 0.125.
      EXPECT_EQ(p.up_BackCalc, k1 / 2 - r.ui[i]) << r.name;
#endif
    }
  }
  // Negative side, clamped.
  SPidReg3 p = make(k1, k1 / 2, 0, k1 / 2, -k1 / 2);
  for (int i = 0; i < 3; ++i) run(p, -k1, 0);
  EXPECT_EQ(p.ui_reg3, -k1 / 2);
  EXPECT_EQ(p.pid_out_reg3, -k1 / 2);
}

#if FW_IMAGE_TRACTION_DRIVE
TEST(PidReg3, FeedForwardAddsBeforeSaturationAndResetClearsIt) {
  SPidReg3 p = make(k1 / 2, 0, 0, k1, -k1);
  p.extra_add = k1 / 4;
  run(p, k1, 0);
  EXPECT_EQ(p.uprsat_reg3, 3 * k1 / 4);
  EXPECT_EQ(p.pid_out_reg3, 3 * k1 / 4);
  // The sum is now 0.5 + 1.0 = 1.5 and is cut to 1.0, so the feed-forward also shows up in the
  // saturation error, as -0.5.
  p.extra_add = k1;
  run(p, k1, 0);
  EXPECT_EQ(p.pid_out_reg3, k1);
  EXPECT_EQ(p.saterr_reg3, -k1 / 2);

  p.ui_reg3 = 5;
  p.ud_reg3 = 6;
  p.filterOut = 7;
  // Reset leaves the derivative part alone, and since a step outputs the previous one, the 6 kept
  // here would still enter the next output.
  p.reset(&p);
  EXPECT_EQ(p.pid_ref_reg3, 0);
  EXPECT_EQ(p.pid_fdb_reg3, 0);
  EXPECT_EQ(p.pid_out_reg3, 0);
  EXPECT_EQ(p.ui_reg3, 0);
  EXPECT_EQ(p.extra_add, 0);
  EXPECT_EQ(p.up_reg3, k1 / 2);  // kept
  EXPECT_EQ(p.ud_reg3, 6);
  EXPECT_EQ(p.filterOut, 7);
}
#else
TEST(PidReg3, ClearZeroesOutputAndPartsButKeepsDerivativeState) {
  SPidReg3 p = make(k1 / 2, k1 / 2, 0, k1, -k1);
  p.Kd_reg3 = k1;
  p.DiffDelim = 3;
  run(p, k1 / 2, 0);
  run(p, k1 / 2, 0);
  // Guards the test itself: had the integral stayed at 0, the check after clear would pass without
  // proving anything.
  ASSERT_NE(p.ui_reg3, 0);
  const int32_t filter = p.filterOut, up1 = p.up1_reg3, counter = p.DiffCounter;
  p.clear(&p);
  EXPECT_EQ(p.pid_out_reg3, 0);
  EXPECT_EQ(p.ui_reg3, 0);
  EXPECT_EQ(p.up_reg3, 0);
  EXPECT_EQ(p.ud_reg3, 0);
  EXPECT_EQ(p.filterOut, filter);
  EXPECT_EQ(p.up1_reg3, up1);
  EXPECT_EQ(p.DiffCounter, counter);
  // Clear leaves the reference in place, so the next step starts again from the same setpoint.
  EXPECT_EQ(p.pid_ref_reg3, k1 / 2);
}
#endif

}  // namespace
