// Angle estimators: the flux observer's lag and angle, the tracking filter's speed and
// lag-free tracking of a steadily turning angle (also across the wrap of the turn), and the
// injection tables.
#include "traction_drive/ctrl/estimators.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/drive_params.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/pwm_module.h"

namespace {

TEST(RotorObserver, GainFromTheRotorTimeConstant) {
  TRotorObserver o = ROTOR_OBSERVER_DEFAULTS;
  o.Tr = _IQ(0.1);
  o.slow_calc(&o);
  EXPECT_NEAR(o.Ks, 1677.0 / 1677721.0 * 16777216.0, 2.0);
  o.Tr = 0;
  o.slow_calc(&o);
  EXPECT_EQ(o.Ks, 0);
}

TEST(RotorObserver, FluxFollowsTheCurrentWithTheRotorLag) {
  TRotorObserver o = ROTOR_OBSERVER_DEFAULTS;
  o.Tr = _IQ(0.1);
  o.slow_calc(&o);
  o.id = _IQ(1.0);
  for (int n = 0; n < 1000; ++n) o.calc(&o);  // 0.1 s: one rotor time constant
  EXPECT_NEAR(o.psi_d / 16777216.0, 1.0 - std::exp(-1.0), 0.002);
  const int32_t th = o.theta_psi_elec;
  EXPECT_TRUE(th < 30000 || th > (1 << 24) - 30000) << th;  // near 0 within the arc tangent's error
  o.id = 0;
  o.iq = _IQ(1.0);
  o.psi_d = 0;
  o.psi_q = _IQ(0.5);
  o.calc(&o);
  EXPECT_NEAR(o.theta_psi_elec, 1 << 22, 30000);  // a quarter turn
}

struct ThetaFilterTest : ::testing::Test {
  TThetaFilter f = THETA_FILTER_DEFAULTS;
  void SetUp() override {
    drv_params = TDrvParams{};
    drv_params.freq_nom = 50;
    drv_params.fastcalc_prd = 1677;  // 0.1 ms: 83850 counts per period at nominal frequency
    f.KTtheta_temp = _IQ(0.05);
    f.KTspeed_temp = _IQ(20.0);
  }
};

TEST_F(ThetaFilterTest, ConstantStepGivesItsSpeedAndTracksWithoutLag) {
  // Step of 0.3 nominal: 25155 counts per period; speed = step / (freq_nom fastcalc_prd).
  const int32_t step = 25155;
  int32_t angle = 0x00FF0000;  // starts near the end of the turn, so it wraps early
  for (int n = 0; n < 60000; ++n) {
    angle = (angle + step) & 0xFFFFFF;
    f.input = angle;
    f.fast_calc(&f);
  }
  EXPECT_NEAR(f.speed_elec / 16777216.0, static_cast<double>(step) / 83850.0, 0.002);
  // The output turns at the input's rate, a constant small lag behind: the speed gain
  // 1 / (8 a) is held as a whole IQ24 number (25 for 25.01), and the correction takes up
  // the remaining 0.04 %.
  const int32_t before = f.output;
  f.input = angle = (angle + step) & 0xFFFFFF;
  f.fast_calc(&f);
  EXPECT_NEAR(static_cast<int32_t>(static_cast<uint32_t>(f.output - before) << 8) >> 8, step, 2);
  const int32_t lag = static_cast<int32_t>(static_cast<uint32_t>(f.output - f.input) << 8) >> 8;
  EXPECT_LT(std::abs(lag), 0.002 * 16777216.0);
  EXPECT_GE(f.output, 0);
  EXPECT_LT(f.output, 1 << 24);
}

TEST_F(ThetaFilterTest, ResetClearsSpeedAndOutput) {
  f.speed_elec = _IQ(0.4);
  f.output = 1234;
  f.fast_reset(&f);
  EXPECT_EQ(f.speed_elec, 0);
  EXPECT_EQ(f.output, 0);
}

TEST_F(ThetaFilterTest, ZeroNominalDataGiveNoSpeedInsteadOfADivisionByZero) {
  drv_params.freq_nom = 0;
  f.input = 5000;
  f.fast_calc(&f);
  EXPECT_EQ(f.KThetaToSpeed, 0);
  EXPECT_EQ(f.speed_elec, 0);
}

TEST(HFInjection, TablesOfSixteenPointsAtHalfScale) {
  drv_params = TDrvParams{};
  drv_params.freq_nom = 50;
  THFInjection h = SHFINJECTION_DEFAULTS;
  IexArray[3] = 77;
  h.init(&h);
  EXPECT_EQ(sinArray[4], 16383);
  EXPECT_EQ(cosArray[0], 16383);
  EXPECT_EQ(sinArray[0], 0);
  EXPECT_EQ(cosArray[8], -16384);  // -32767 >> 1
  EXPECT_EQ(IexArray[3], 0);
  EXPECT_EQ(h.ArrNorm, 0x100000);
  EXPECT_EQ(h.Freq, 12.5 * 16777216.0);
}

}  // namespace

namespace {

// The injection's Fourier sums of a field-current response at the injection frequency: the
// angle of the moving sums follows the phase of the response.
TEST(HFInjection, FourierAngleFollowsThePhaseOfTheResponse) {
  drv_params = TDrvParams{};
  drv_params.freq_nom = 50;
  for (const double phase : {0.1, 0.3, 0.65, 0.9}) {
    THFInjection h = SHFINJECTION_DEFAULTS;
    h.init(&h);
    h.Umag = _IQ(0.2);
    for (int n = 0; n < 64; ++n) {
      const double a = 6.283185307179586 * (n % 16) / 16.0;
      Exitation.If_EMF_Part = static_cast<int32_t>(0.5 * 16777216.0 * std::sin(a + 6.283185307179586 * phase));
      h.calc_10k(&h);
    }
    // sin(a + phi) = sin a cos phi + cos a sin phi: the sine sum goes with cos phi and the
    // cosine sum with sin phi, so their angle is phi itself.
    const double want = phase;
    const double got = h.IexAngleFourierFiltered / 16777216.0;
    double d = got - want;
    d -= std::round(d);
    EXPECT_NEAR(d, 0.0, 0.01) << phase;
    EXPECT_EQ(h.ArrayPointer, 0);
    EXPECT_NEAR(std::hypot(h.Ualpha, h.Ubeta), 0.2 * 16777216.0, 3000.0);  // the amplitude Umag
  }
}

}  // namespace

namespace {

// The phase currents' amplitudes at the injection frequency, their common part (the bias) and
// the angle of the rest as a fixed-frame vector.
TEST(HFInjection, PhaseCurrentBiasAndAngleOfTheRest) {
  drv_params = TDrvParams{};
  drv_params.freq_nom = 50;
  THFInjection h = SHFINJECTION_DEFAULTS;
  h.init(&h);
  h.Enabled = 1;
  // 0.3 amplitude on phase U at the injection frequency, 0.1 on V and W.
  for (int n = 0; n < 256; ++n) {
    const double a = 6.283185307179586 * (n % 16) / 16.0;
    adc.Iu = static_cast<int32_t>(0.3 * 16777216.0 * std::sin(a + 0.4));
    adc.Iv = adc.Iw = static_cast<int32_t>(0.1 * 16777216.0 * std::sin(a + 0.4));
    h.calc_10k(&h);
    if (n % 10 == 9) h.ms_calc(&h);
  }
  // The 1/16 average leaves a ripple of a few percent at twice the injection frequency.
  EXPECT_NEAR(h.IaMagFourier / 16777216.0, 0.3, 0.02);
  EXPECT_NEAR(h.IbMagFourier / 16777216.0, 0.1, 0.01);
  for (int ms = 0; ms < 100; ++ms) h.ms_calc(&h);
  EXPECT_NEAR(h.Ibias / 16777216.0, (0.3 + 0.1 + 0.1) / 3, 0.01);
  EXPECT_NEAR(h.IalphaMag / 16777216.0, 0.3 - 0.5 / 3, 0.02);
  EXPECT_NEAR(h.IbetaMag / 16777216.0, 0.0, 0.002);
  // Only phase U stands out: the angle of phase U's axis, 0 (just below one turn).
  double d = h.Angle2 / 16777216.0;
  d -= std::round(d);
  EXPECT_NEAR(d, 0.0, 0.01);

  // V above W by the same margin as U above them: a quarter turn further on in the fixed frame
  // (beta = (b - c) / sqrt 3) is reached with b > c and a at the mean.
  h.IaMagFourier = _IQ(1.0);
  h.IbMagFourier = _IQ(1.3);
  h.IcMagFourier = _IQ(0.7);
  for (int ms = 0; ms < 200; ++ms) h.ms_calc(&h);
  EXPECT_NEAR(h.Angle2 / 16777216.0, 0.25, 0.01);
  h.Enabled = 0;
  h.Angle2 = 123;
  h.ms_calc(&h);
  EXPECT_EQ(h.Angle2, 123);  // nothing is estimated with the injection off
}

}  // namespace

namespace {

// The sin/cos tracking filter locks onto a vector turning at half the nominal frequency.
TEST(FilterSinCos, FollowsARotatingVectorAndItsFrequency) {
  drv_params = TDrvParams{};
  drv_params.freq_nom = 50;
  drv_params.fastcalc_prd = 1677;  // 10 kHz
  TFilterSinCos f = FILTER_SIN_COS_DEFAULTS;
  f.FilterA_par = _IQ(0.2);
  f.FilterW_par = _IQ(1.0);
  f.FilterNoisePar = _IQ(0.01);
  f.init(&f);
  EXPECT_NEAR(f._1_FilterNoisePar / 16777216.0, 1.0 / (0.01 * 4096), 0.001);
  const double step = 0.5 * 50 * 1677 / 16777216.0;  // turns per period at 0.5 per unit
  double theta = 0;
  for (int n = 0; n < 40000; ++n) {
    theta += step;
    f.x_alfa = static_cast<int32_t>(0.8 * 16777216.0 * std::cos(6.283185307179586 * theta));
    f.x_beta = static_cast<int32_t>(0.8 * 16777216.0 * std::sin(6.283185307179586 * theta));
    f.calc(&f);
  }
  EXPECT_NEAR(f.FreqEst / 16777216.0, 0.5, 0.02);
  // The angle is counted the other way round: one turn minus the vector's angle.
  double d = f.theta_elec / 16777216.0 - (1.0 - (theta + step - std::floor(theta + step)));
  d -= std::round(d);
  EXPECT_NEAR(d, 0.0, 0.02);
  f.FilterA_par = 0;
  f.calc(&f);
  EXPECT_EQ(f.FreqEst, 0);  // switched off: the state is cleared
  EXPECT_EQ(f.x_alfa_e, 0);
}

// The phase-shift observer: the shift in ticks follows the carrier; switching it on loads the
// shifted phase into the timer of phase B (sequence abc), switching it off puts phase 1 back.
TEST(PhaseShiftObs, ShiftFollowsTheCarrierAndIsLoadedWhileOn) {
  drv_params = TDrvParams{};
  drv_params.freq_nom = 50;
  drv_params.fastcalc_prd = 1677;
  pwm = PWM_MODULE_DEFAULTS;
  pwm.k_pwm = 5000;
  pwm.k_adc_int = 10;
  TPhaseShiftObs o = PHASE_SHIFT_OBS_DEFAULTS;
  o.shift_in_percent = _IQ(0.1);
  o.slow_calc(&o);
  EXPECT_EQ(o.shift_in_ticks, 499);  // 0.1 of 5000, with 0.1 truncated in IQ24
  EXPECT_EQ(o.num_of_points, 10);
  o.obs_on = 1;
  o.pwm_calc(&o);
  EXPECT_EQ(o.E_on, 1);
  EXPECT_EQ(k1921::NT_PWM(4)->TBPHS >> 16, 500u);
  EXPECT_EQ(k1921::NT_PWM(5)->TBPHS >> 16, 1u);
  o.pwm_calc(&o);
  EXPECT_EQ(o.E_on, 0);
  o.obs_on = 0;
  o.pwm_calc(&o);
  EXPECT_EQ(o.E_off, 1);
  EXPECT_EQ(k1921::NT_PWM(4)->TBPHS >> 16, 1u);
  // Ten ADC periods advance the demodulation angle by one turn and fill every point.
  for (int i = 0; i < 10; ++i) o.adc_calc(&o);
  EXPECT_LT((o.integrated_angle + 16) & 0xFFFFFF, 32);  // one turn, less the truncation of 0.1
  EXPECT_EQ(o.point, 0);
}

}  // namespace
