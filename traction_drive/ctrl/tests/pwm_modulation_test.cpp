// Modulators against the volt-seconds they must produce: the on-time differences of the
// phase legs follow the reference's line voltages, over a sweep of angles and magnitudes;
// plus the documented zero-reference patterns, limitation, dead-time compensation and the
// minimum pulse.
#include <gtest/gtest.h>

#include <cmath>

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/pwm_module.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Modulation : ::testing::Test {
  TPWM_Module p{};
  void SetUp() override {
    adc = TAdcDrv{};
    adc.Udc = _IQ(1.0);
    p.k_pwm = 5000;
    p.U_lim = _IQ(1.15);
  }
  void ref(double a, double th) {
    p.UalphaRef = static_cast<int32_t>(a * std::cos(th) * 16777216.0);
    p.UbetaRef = static_cast<int32_t>(a * std::sin(th) * 16777216.0);
  }
  // On-time of the upper switch as a fraction of the period.
  double on(int32_t g) const {
    const double d = static_cast<double>(p.k_pwm - g) / p.k_pwm;
    return d < 0 ? 0 : d;
  }
  static double u(const TPWM_Module& m, bool alpha) { return (alpha ? m.UalphaRef : m.UbetaRef) / 16777216.0; }
};

using Mod = void (*)(SPWM_Module*);

TEST_F(Modulation, SectorModulatorsFollowTheLineVoltages) {
  // d_a - d_b = (sqrt3/2) Ualpha - Ubeta/2 and d_b - d_c = Ubeta (the 0.866 normalisation
  // and the 1/sqrt3 of the sector quantities); the tables add at most one tick per leg.
  for (const Mod mod : {Mod{PWM_Module_12_No_SV_Update}, Mod{PWM_Module_6_No_SV_Update}}) {
    for (const int32_t k : {5000, 33333}) {  // 10 kHz and 1.5 kHz carriers
      p.k_pwm = k;
      for (const double a : {0.05, 0.4, 0.9, 0.99}) {  // inside the hexagon's inscribed circle
        for (int deg = 0; deg < 360; deg += 7) {
          ref(a, kTwoPi * deg / 360.0);
          mod(&p);
          const double tol = 2.5 / k;
          const double ua = u(p, true), ub = u(p, false);
          ASSERT_NEAR(on(p.GammaA) - on(p.GammaB), 0.8660254 * ua - 0.5 * ub, tol) << a << " " << deg << " k " << k;
          ASSERT_NEAR(on(p.GammaB) - on(p.GammaC), ub, tol) << a << " " << deg << " k " << k;
          if (deg % 60 != 0) {  // on a border the rules pick the sector that ends there
            ASSERT_EQ(p.sector, (deg / 60) % 6) << a << " " << deg;
          }
          for (const int32_t g : {p.GammaA, p.GammaB, p.GammaC}) {
            ASSERT_GE(g, 0);
            ASSERT_LE(g, k + 1);
          }
        }
      }
    }
  }
}

TEST_F(Modulation, ZeroReferencePatterns) {
  const int32_t k = p.k_pwm;
  PWM_Module_12_No_SV_Update(&p);
  EXPECT_EQ(p.sector, 4);
  EXPECT_EQ(p.GammaA, 0);
  EXPECT_EQ(p.GammaB, 1);
  EXPECT_EQ(p.GammaC, 0);
  p.MinGammaLimit = 2;
  PWM_Module_12_No_SV_Update(&p);
  EXPECT_EQ(p.GammaB, 0);
  p.MinGammaLimit = 0;
  PWM_Module_6_No_SV_Update(&p);
  EXPECT_EQ(p.GammaA, k);
  EXPECT_EQ(p.GammaB, k);
  EXPECT_EQ(p.GammaC, k - 1);
  PWM_Module_Sin_Update(&p);
  EXPECT_EQ(p.GammaA, k / 2);
  EXPECT_EQ(p.GammaB, k / 2);
  EXPECT_EQ(p.GammaC, k / 2);
}

TEST_F(Modulation, LimitationScalesToULimAndReportsTheMagnitudeBefore) {
  ref(1.5, 0.3);
  p.U_lim = _IQ(1.0);
  PWM_Module_NORM_INPUT(&p);
  EXPECT_EQ(p.ULimitation, 1);
  EXPECT_NEAR(p.GammaMag, 1.5 * 16777216.0, 200.0);
  EXPECT_NEAR(std::hypot(p.UalfaNorm, p.UbetaNorm), 0.866 * 16777216.0, 400.0);
  ref(0.5, 0.3);
  PWM_Module_NORM_INPUT(&p);
  EXPECT_EQ(p.ULimitation, 0);
  EXPECT_NEAR(std::hypot(p.UalfaNorm, p.UbetaNorm), 0.5 * 0.866 * 16777216.0, 200.0);
}

// DC-link compensation at a low DC link multiplies the reference far above 11.3 per unit,
// where 32-bit squares wrapped: the limiter then saw a tiny magnitude and let it through.
TEST_F(Modulation, AHugeCompensatedReferenceIsStillLimited) {
  adc.Udc = _IQ(0.05);
  p.UdCompK = _IQ(1.0);
  p.UdCompEnable = 1;  // factor 1 / 0.05 = 20
  p.U_lim = _IQ(1.0);
  for (const double deg : {10.0, 100.0, 250.0}) {
    ref(0.9, kTwoPi * deg / 360.0);  // 18 per unit after compensation
    PWM_Module_NORM_INPUT(&p);
    EXPECT_EQ(p.ULimitation, 1) << deg;
    EXPECT_NEAR(p.GammaMag / 16777216.0, 18.0, 0.01) << deg;
    EXPECT_NEAR(std::hypot(p.UalfaNorm, p.UbetaNorm), 0.866 * 16777216.0, 400.0) << deg;
    EXPECT_NEAR(std::atan2(p.UbetaNorm, p.UalfaNorm), std::atan2(p.UbetaRef, p.UalphaRef), 1e-4) << deg;
  }
}

TEST_F(Modulation, ULimAboveItsBoundIsWrittenBack) {
  p.U_lim = _IQ(2.0);
  PWM_Module_NORM_INPUT(&p);
  EXPECT_EQ(p.U_lim, 19373228);
}

TEST_F(Modulation, DcLinkCompensationDividesByTheWeightedVoltage) {
  // d = (Udc - 1) K + 1 = (0.8 - 1) 0.5 + 1 = 0.9: the reference grows by 1 / 0.9.
  adc.Udc = _IQ(0.8);
  p.UdCompK = _IQ(0.5);
  p.UdCompEnable = 1;
  ref(0.45, 0.0);
  PWM_Module_NORM_INPUT(&p);
  EXPECT_NEAR(p.UdCorTmp, 16777216.0 / 0.9, 20.0);
  EXPECT_NEAR(p.UalfaNorm, 0.5 * 0.866 * 16777216.0, 200.0);
  adc.Udc = _IQ(0.5);
  p.UdCompK = _IQ(2.0);  // d = 0: factor 0, no division by zero
  PWM_Module_NORM_INPUT(&p);
  EXPECT_EQ(p.UdCorTmp, 0);
  EXPECT_EQ(p.UalfaNorm, 0);
}

TEST_F(Modulation, DeadTimeCompensationBySignOfTheCurrent) {
  struct Row {
    const char* name;
    float current;
    int32_t shift;  // change of the compare value
  };
  const Row rows[] = {
      {"positive current shortens", 0.2f, -30},
      {"negative current lengthens", -0.2f, 30},
      {"inside the noise band nothing", 0.01f, 0},
  };
  ref(0.5, kTwoPi * 100 / 360.0);  // sector 1, all three legs switching
  PWM_Module_12_No_SV_Update(&p);
  const int32_t raw[3] = {p.GammaA, p.GammaB, p.GammaC};
  for (const Row& row : rows) {
    p.DTCompEnable = 1;
    p.DTinTicks = 30;
    p.IadcNoise = _IQ(0.05);
    adc.Iu = adc.Iv = adc.Iw = _IQ(row.current);
    PWM_Module_12_No_SV_Update(&p);
    const int32_t got[3] = {p.GammaA, p.GammaB, p.GammaC};
    for (int i = 0; i < 3; ++i) {
      const bool held = raw[i] <= 0 || raw[i] >= p.k_pwm;
      EXPECT_EQ(got[i], raw[i] + (held ? 0 : row.shift)) << row.name << " leg " << i;
    }
  }
}

TEST_F(Modulation, MinimumPulseRaisesNearFullAndDropsNearEmpty) {
  // k = 5000, limit 50: above 4950 becomes 5000, below 50 becomes 0; the twelve-case
  // modulator skips the rule while the control suspends it.
  for (int deg = 0; deg < 360; deg += 3) {
    for (const double a : {0.02, 0.98}) {
      ref(a, kTwoPi * deg / 360.0);
      p.MinGammaLimit = 0;
      PWM_Module_6_No_SV_Update(&p);
      const int32_t raw[3] = {p.GammaA, p.GammaB, p.GammaC};
      p.MinGammaLimit = 50;
      PWM_Module_6_No_SV_Update(&p);
      const int32_t got[3] = {p.GammaA, p.GammaB, p.GammaC};
      for (int i = 0; i < 3; ++i) {
        const int32_t want = raw[i] > 4950 ? 5000 : raw[i] < 50 ? 0 : raw[i];
        ASSERT_EQ(got[i], want) << deg << " " << a << " leg " << i;
      }
      p.MinGammaLimit = 0;
      PWM_Module_12_No_SV_Update(&p);
      const int32_t raw12[3] = {p.GammaA, p.GammaB, p.GammaC};
      p.MinGammaLimit = 50;
      p.MinGammaLimitTmpOff = 1;
      PWM_Module_12_No_SV_Update(&p);
      EXPECT_EQ(p.GammaA, raw12[0]);
      EXPECT_EQ(p.GammaB, raw12[1]);
      EXPECT_EQ(p.GammaC, raw12[2]);
      p.MinGammaLimitTmpOff = 0;
    }
  }
}

TEST_F(Modulation, FlyCentresThePhaseVoltagesInTheDcLink) {
  // d_i = (u_i + dfi) / Udc with the phase voltages of the 0.866-normalised reference;
  // the largest and smallest on-times sit symmetric about one half.
  for (const double udc : {1.0, 0.8}) {
    adc.Udc = _IQ(udc);
    for (int deg = 0; deg < 360; deg += 11) {
      ref(0.4, kTwoPi * deg / 360.0);  // inside the hexagon also at Udc 0.8
      PWM_Module_Fly_Update(&p);
      const double ua = u(p, true), ub = u(p, false);
      const double va = 0.8660254 * ua, vb = 0.8660254 * (-0.5 * ua + 0.8660254 * ub);
      const double tol = 3.0 / p.k_pwm;
      EXPECT_NEAR(on(p.GammaA) - on(p.GammaB), (va - vb) / udc, tol) << deg;
      const double da = on(p.GammaA), db = on(p.GammaB), dc = on(p.GammaC);
      EXPECT_NEAR((std::max({da, db, dc}) + std::min({da, db, dc})) / 2, 0.5, tol) << deg;
    }
  }
  adc.Udc = 0;
  PWM_Module_Fly_Update(&p);
  EXPECT_EQ(p.GammaA, p.k_pwm);
  EXPECT_EQ(p.GammaC, p.k_pwm);
  // A DC link of a few counts makes the quotient (u + dfi) / Udc pass 127, where 1 - q used
  // to wrap; the legs must still sit at their rails, as the signs of the phase voltages say.
  adc.Udc = 5;
  ref(0.4, 0.0);  // phase A most positive, B and C negative
  PWM_Module_Fly_Update(&p);
  EXPECT_EQ(p.GammaA, 0);             // upper switch on the whole period
  EXPECT_EQ(p.GammaB, p.k_pwm + 1);   // never on
  EXPECT_EQ(p.GammaC, p.k_pwm + 1);
}

TEST_F(Modulation, SineGivesHalfPlusHalfThePhaseReference) {
  for (int deg = 0; deg < 360; deg += 13) {
    ref(0.9, kTwoPi * deg / 360.0);
    PWM_Module_Sin_Update(&p);
    const double ua = u(p, true), ub = u(p, false);
    const double tol = 2.0 / p.k_pwm;
    EXPECT_NEAR(on(p.GammaA), 0.5 + 0.5 * ua, tol) << deg;
    EXPECT_NEAR(on(p.GammaB), 0.5 + 0.5 * (-0.5 * ua + 0.8660254 * ub), tol) << deg;
    EXPECT_NEAR(on(p.GammaC), 0.5 + 0.5 * (-0.5 * ua - 0.8660254 * ub), tol) << deg;
    EXPECT_EQ(p.ULimitation, 0);
  }
  // Limited by the normalisation: the step reports it (the leg then saturates at the rail).
  ref(1.4, 0.0);
  PWM_Module_Sin_Update(&p);
  EXPECT_EQ(p.ULimitation, 1);
  EXPECT_EQ(p.GammaA, 0);
  ref(0.5, 0.0);
  PWM_Module_Sin_Update(&p);
  EXPECT_EQ(p.ULimitation, 0);
}

}  // namespace
