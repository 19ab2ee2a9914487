// Derived running quantities: the power step, the snapshot hand-over between the fast and
// the 1 ms step (also with the fast interrupt arriving in the middle of the 1 ms step), the
// power factor, RMS currents and the background's constants.
#include "traction_drive/ctrl/cur_par.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/iq_math.h"
#include "platform/host/preempt.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/pwm_module.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct CurParTest : ::testing::Test {
  void SetUp() override {
    adc = TAdcDrv{};
    pwm = TPWM_Module{};
    sw = TSysSwitches{};
    drv_params = TDrvParams{};
    cur_par = TCUR_PAR_DEFAULTS;
    cur_par.init(&cur_par);
  }
};

TEST_F(CurParTest, PowerOfVoltageAndCurrentInTheFixedFrame) {
  // Voltage (0.5, 0), currents ia 0.4, ib -0.2 (so ibeta = 0): p = 0.2; PowerK 1.0.
  pwm.UalphaRef = _IQ(0.5);
  adc.Iu = _IQ(0.4);
  adc.Iv = -_IQ(0.2);
  cur_par.PowerK = _IQ(1.0);
  for (int i = 0; i < 300; ++i) cur_par.calc(&cur_par);
  EXPECT_NEAR(cur_par.power, 0.2 * 16777216.0, 20.0);
  EXPECT_EQ(clarkeCurPar.qs, 0);
  EXPECT_EQ(cur_par.UalphaRefPrev, _IQ(0.5));
}

TEST_F(CurParTest, PowerFactorOfCurrentAgainstEmf) {
  struct Row {
    const char* name;
    double phase;  // current lags the voltage by this angle
    double want;
  };
  const Row rows[] = {{"in phase", 0.0, 1.0}, {"quadrature", kTwoPi / 4, 0.0}, {"60 degrees", kTwoPi / 6, 0.5}};
  for (const Row& row : rows) {
    for (const double th : {0.3, 2.0, 4.5}) {
      SetUp();
      pwm.UalphaRef = static_cast<int32_t>(0.8 * std::cos(th) * 16777216.0);
      pwm.UbetaRef = static_cast<int32_t>(0.8 * std::sin(th) * 16777216.0);
      // Phase currents of a current vector of 0.5 at th - phase: ia = alpha, ib = -alpha/2 + sqrt3/2 beta.
      const double ia = 0.5 * std::cos(th - row.phase), ib_ = 0.5 * std::sin(th - row.phase);
      adc.Iu = static_cast<int32_t>(ia * 16777216.0);
      adc.Iv = static_cast<int32_t>((-0.5 * ia + 0.8660254 * ib_) * 16777216.0);
      adc.Iw = -adc.Iu - adc.Iv;
      cur_par.ms_calc(&cur_par);  // asks for a snapshot
      cur_par.calc(&cur_par);     // takes it
      cur_par.ms_calc(&cur_par);  // evaluates it
      EXPECT_NEAR(cur_par.cos_fi / 16777216.0, row.want, 0.02) << row.name << " at " << th;
    }
  }
}

TEST_F(CurParTest, MeasuredEmfIsUsedWhenEnabled) {
  sw.EsEnabled = 1;
  adc.EsaMeas = _IQ(0.3);
  adc.EsbMeas = _IQ(0.1);
  pwm.UalphaRef = _IQ(0.9);
  cur_par.Latch_enabled = 1;
  cur_par.calc(&cur_par);
  EXPECT_EQ(cur_par.EsaMeas_latch, _IQ(0.3));
  EXPECT_EQ(cur_par.EsbMeas_latch, _IQ(0.1));
  sw.EsEnabled = 0;
  cur_par.Latch_enabled = 1;
  cur_par.calc(&cur_par);
  EXPECT_EQ(cur_par.EsaMeas_latch, _IQ(0.9));
  EXPECT_EQ(cur_par.Latch_enabled, 0);
}

TEST_F(CurParTest, SnapshotStaysConsistentWhenTheFastStepPreemptsTheMillisecondStep) {
  // 1 ms step evaluating snapshot A · fast interrupt in the middle with new currents B ·
  // the evaluation still sees only A, and the next fast step takes B.
  adc.Iu = _IQ(0.4);
  adc.Iv = _IQ(0.1);
  cur_par.Latch_enabled = 1;
  cur_par.calc(&cur_par);  // snapshot A
  fw::host::arm_preempt_action("cur_par.ms_calc.snapshot", [] {
    adc.Iu = -_IQ(0.7);
    adc.Iv = _IQ(0.2);
    cur_par.calc(&cur_par);
  });
  cur_par.ms_calc(&cur_par);
  EXPECT_EQ(cur_par.Ialpha, _IQ(0.4));
  EXPECT_EQ(clarke_ms.bs, _IQ(0.1));
  EXPECT_EQ(cur_par.Ia_latch, _IQ(0.4));
  EXPECT_EQ(cur_par.Latch_enabled, 1);
  cur_par.calc(&cur_par);
  EXPECT_EQ(cur_par.Ia_latch, -_IQ(0.7));
}

TEST_F(CurParTest, RmsOfASteadyLatchedCurrent) {
  drv_params.Tk_pwm_freq = 1.0f;
  adc.Iu = _IQ(1.0);
  adc.Iv = -_IQ(0.5);
  adc.Iw = -_IQ(0.5);
  for (int ms = 0; ms < 2000; ++ms) {
    cur_par.calc(&cur_par);
    cur_par.ms_calc(&cur_par);
  }
  cur_par.slow_calc(&cur_par);
  EXPECT_NEAR(cur_par.IaRMS, 16777216.0, 16777216.0 * 1e-4);
  EXPECT_NEAR(cur_par.IbRMS, 0.5 * 16777216.0, 16777216.0 * 1e-4);
  EXPECT_NEAR(cur_par.ImeanRMS, 16777216.0 * 2.0 / 3.0, 16777216.0 * 1e-4);
}

TEST_F(CurParTest, FastFiltersFollowTheCarrierAndMillisecondFiltersDoNot) {
  struct Row {
    const char* name;
    float ratio;
  };
  const Row rows[] = {{"10 kHz", 1.0f}, {"5 kHz", 2.0f}};
  for (const Row& row : rows) {
    drv_params.Tk_pwm_freq = row.ratio;
    cur_par.slow_calc(&cur_par);
    const auto r = static_cast<int32_t>(row.ratio);
    EXPECT_NEAR(cur_par.fPower1.T, r * 1677721, 2) << row.name;
    EXPECT_NEAR(cur_par.fUdc.T, r * 1677721, 2) << row.name;
    EXPECT_NEAR(cur_par.fUdc_T1ms.T, r * 5592405, 2) << row.name;
    EXPECT_NEAR(cur_par.fPower.T, r * 83886, 2) << row.name;
    EXPECT_EQ(cur_par.fIs.T, 838860) << row.name;
    EXPECT_EQ(cur_par.fIaSquared.T, 167772) << row.name;
    EXPECT_EQ(cur_par.fcos_fi.T, 33554) << row.name;
  }
}

TEST_F(CurParTest, PowerScaleIsApparentOverNominalPower) {
  drv_params.I_nom = 500;
  drv_params.U_nom = 400;
  drv_params.power = 19200;  // 300 kW
  cur_par.slow_calc(&cur_par);
  EXPECT_NEAR(cur_par.PowerK, 1.5 * 200.0 / 300.0 * 16777216.0, 4.0);
  drv_params.power = 0;
  cur_par.slow_calc(&cur_par);
  EXPECT_EQ(cur_par.PowerK, 0);
}

TEST_F(CurParTest, DcLinkChangeAndFieldCurrent) {
  cur_par.fUdc.output = _IQ(0.5);
  cur_par.Udc_prev = _IQ(0.49);
  Exitation.IfCurr = _IQ(0.3);
  cur_par.ms_calc(&cur_par);
  EXPECT_NEAR(cur_par.dUdc, 32 * 0.01 * 16777216.0, 40.0);
  EXPECT_EQ(cur_par.Udc_prev, _IQ(0.5));
  EXPECT_EQ(cur_par.Iexc, _IQ(0.3));
}

}  // namespace
