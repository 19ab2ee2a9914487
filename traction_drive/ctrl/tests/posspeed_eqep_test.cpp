// Incremental encoder on the encoder-unit model: angles from the position counter, revolutions
// across the counter wrap, electrical angle by pole pairs, the capture-period speed against
// the physical edge rate, its checks, the prescaler switching and the angle-change speed.
#include "traction_drive/ctrl/posspeed_eqep.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/qep_model.h"
#include "platform/k1921/qep.h"
#include "traction_drive/ctrl/drive_params.h"

namespace {

using k1921::model::Qep;

struct EqepTest : ::testing::Test {
  k1921::model::Gpio gpio;
  Qep qep;
  TposspeedEqep e = POSSPEED_DEFAULTS;
  void SetUp() override {
    drv_params = TDrvParams{};
    drv_params.freq_nom = 50;
    e.resol = 1024;
    e.speed_nom = 1500.0f;
    e.pole_pairs = 2;
    e.enabled = 1;
    e.QEPxREGS = k1921::NT_QEP(1);
    e.init(&e);
    e.slow_calc(&e);
  }
  void count(uint32_t c) { qep.set(1, __builtin_offsetof(k1921::QepBlock, QPOSCNT), c); }
  void status(uint32_t s) { qep.set(1, Qep::kQepsts, s); }
  void period(uint32_t p) { qep.set(1, __builtin_offsetof(k1921::QepBlock, QCPRDLAT), p); }
};

TEST_F(EqepTest, SetUpOfTheUnit) {
  const k1921::QepBlock* q = k1921::NT_QEP(1);
  EXPECT_EQ(q->QPOSMAX, 4095u);
  EXPECT_EQ(k1921::QCAPCTL_CCPS::get(q->QCAPCTL), 4u);
  EXPECT_EQ(k1921::QEPCTL_PCRM::get(q->QEPCTL), 1u);  // reset at the maximum without index
  EXPECT_EQ(q->QWDPRD, 50000u);
  EXPECT_NE(q->QEPCTL & k1921::QEPCTL_WDE, 0u);
  EXPECT_NEAR(e.k_low, 15.0e8f / (1024.0f * 1500.0f), 0.01f);
}

TEST_F(EqepTest, AnglesFromTheCounter) {
  e.SpeedCalcType = 2;  // no speed path: angles only
  count(2048);
  e.calc(&e);
  EXPECT_EQ(e.theta_mech, 0x800000);
  EXPECT_EQ(e.theta_elec, 0);  // two pole pairs: a whole electrical turn
  count(1229);  // 0.3 turn
  e.calc(&e);
  EXPECT_NEAR(e.theta_mech, 0.3 * 16777216.0, 5000);
  EXPECT_NEAR(e.theta_elec, 0.6 * 16777216.0, 10000);
}

TEST_F(EqepTest, RevolutionsAcrossTheCounterWrap) {
  e.SpeedCalcType = 2;
  for (const uint32_t c : {1500u, 3000u, 4090u}) {  // forward, less than half a turn per step
    count(c);
    e.calc(&e);
  }
  EXPECT_EQ(e.RevolutionCounter, 0);
  count(5);
  e.calc(&e);
  EXPECT_EQ(e.RevolutionCounter, 1);
  count(4093);
  e.calc(&e);
  EXPECT_EQ(e.RevolutionCounter, 0);
}

TEST_F(EqepTest, CapturePeriodSpeedMatchesTheEdgeRate) {
  // Edge period P ticks of 6.25 MHz, 4 x 1024 edges per turn: rpm = 60 x 6.25e6 / (4096 P);
  // per unit of 1500 rpm, positive while counting up.
  const uint32_t P = 1000;
  status(k1921::QEPSTS_UPEVNT | k1921::QEPSTS_QDF);
  period(P);
  e.DirPrev = 1;
  e.calc(&e);
  const double rpm = 60.0 * 6.25e6 / (4096.0 * P);
  EXPECT_NEAR(e.speed_elec / 16777216.0, rpm / 1500.0, 1e-4);
  EXPECT_EQ(e.MoveK, -4);
  // A change of direction gives no speed for that period.
  status(k1921::QEPSTS_UPEVNT);
  e.calc(&e);
  EXPECT_EQ(e.speed_elec, 0);
  EXPECT_EQ(e.DirPrev, 0);
  // Overflow of the capture timer: no speed, the flag cleared.
  status(k1921::QEPSTS_UPEVNT | k1921::QEPSTS_COEF);
  e.speed_elec = 123;
  e.calc(&e);
  EXPECT_EQ(e.speed_elec, 0);
  EXPECT_EQ(k1921::NT_QEP(1)->QEPSTS & k1921::QEPSTS_COEF, 0u);
}

TEST_F(EqepTest, WatchdogTimeOutMeansNoSpeed) {
  e.speed_elec = _IQ(0.5);
  qep.set_flags(1, k1921::QFLG_WTO);
  e.calc(&e);
  EXPECT_EQ(e.speed_elec, 0);
  EXPECT_EQ(e.Posspeed_FLG1.bit.first_launch, 1);
  EXPECT_EQ(k1921::NT_QEP(1)->QFLG & k1921::QFLG_WTO, 0u);
  e.calc(&e);
  EXPECT_EQ(e.Posspeed_FLG1.bit.first_launch, 0);  // the capture unit restarted
}

TEST_F(EqepTest, PrescalerFollowsTheSpeedAndSkipsTwoPeriods) {
  e.speed_elec = _IQ(2.1);
  e.calc(&e);
  EXPECT_EQ(e.UPPS_forWatch, 5);
  EXPECT_EQ(e.skip_counter, 2);
  e.speed_elec = _IQ(1.4);
  e.skip_counter = 0;
  e.calc(&e);
  EXPECT_EQ(e.UPPS_forWatch, 0);
  EXPECT_EQ(e.skip_counter, 2);
}

TEST_F(EqepTest, SpeedFromTheAngleChange) {
  // 20 counts per 0.1 ms at two pole pairs: 20/4096 x 2 turns per period, against the nominal
  // 50 Hz x 0.1 ms = 0.005 turn per period.
  e.SpeedCalcType = SPEED_CALC_TYPE_BY_SOFT;
  e.speed_filter.T = 1 << 24;
  for (uint32_t n = 0; n < 50; ++n) {
    count((n * 20) % 4096);
    e.calc(&e);
  }
  const double want = (20.0 / 4096.0 * 2.0) / 0.005;
  EXPECT_NEAR(e.speed_elec / 16777216.0, want, 0.01 * want);
}

}  // namespace
