// Rotor-position sensor on the capture-unit and GPIO models: the edge sequence of a turning
// rotor with its period, speed and interpolated angle, the mirrored mounting, a declared
// broken channel, the zero-speed time-out, refused extra edges and the sensor-fault window.
#include "traction_drive/ctrl/dpr_ecap.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "traction_drive/ctrl/drive_params.h"

namespace {

// Forward rotation: codes 3, 1, 5, 4, 6, 2 (channel bits 1, 2, 4), the edge between two codes
// on channel 2, 3, 1, 2, 3, 1.
constexpr unsigned kCodes[6] = {3, 1, 5, 4, 6, 2};
constexpr unsigned kEdgeChannel[6] = {1, 2, 0, 1, 2, 0};  // the channel that changes into kCodes[i]
constexpr uint32_t kT = 500000;                           // ticks per sector: nominal speed below

struct DprTest : ::testing::Test {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  k1921::model::Cap cap;
  TDPReCAP d = DPRECAP_DEFAULTS;
  uint32_t now = 1000;
  unsigned step = 0;  // index into kCodes
  void SetUp() override {
    drv_params = TDrvParams{};
    drv_params.speed_nom = 1000;
    drv_params.p = 2;  // 33.3 Hz: 30 ms per turn, 5 ms per sector at nominal speed
    set_code(kCodes[0]);
    d.DPReCAP_FLG1.bit.AngleMode = 1;
    d.milsecREF = 100;
    d.Init(&d);
  }
  void set_code(unsigned code) {
    for (unsigned b = 0; b < 3; ++b) gpio.set_input(6, 10 + b, (code >> b) & 1u);
  }
  // One fast period of 0.1 ms: the fast steps in their order.
  void fast() {
    d.Angle6Calc(&d);
    d.AngleErrorCalc(&d);
    d.calc_10k(&d);
    d.AngleCalc(&d);
    d.SpeedCalc(&d);
  }
  // The next sector edge after `ticks`, with the fast periods in between.
  void next_edge(uint32_t ticks, bool reverse = false) {
    for (uint32_t t = 0; t < ticks; t += 10000) fast();
    now += ticks;
    unsigned ch;
    if (reverse) {
      ch = kEdgeChannel[step];
      step = (step + 5) % 6;
    } else {
      step = (step + 1) % 6;
      ch = kEdgeChannel[step];
    }
    set_code(kCodes[step]);
    cap.edge(kDprCapUnit0 + ch, now);
    DPReCAP_CaptureEdge(&d, ch);
  }
};

TEST_F(DprTest, InitConfiguresTheUnitsAndNominalTimes) {
  const k1921::CapBlock* u = k1921::NT_CAP(3);
  EXPECT_EQ(k1921::ECCTL0_CAP0_POL::get(u->ECCTL0), 1u);
  EXPECT_EQ(k1921::ECCTL0_CAPLDEN::get(u->ECCTL0), 1u);
  EXPECT_EQ(k1921::ECCTL1_STOP_WRAP::get(u->ECCTL1), 1u);
  EXPECT_EQ(k1921::ECCTL1_TSCTRSTOP::get(u->ECCTL1), 1u);
  EXPECT_EQ(u->ECEINT, k1921::EC_CEVT0 | k1921::EC_CEVT1);
  EXPECT_EQ(d.TsNom, 1500000u);  // half a turn at nominal speed
  EXPECT_EQ(d.TsNomMilsec, 50u);
  EXPECT_EQ(d.Angle6, 0);
  EXPECT_EQ(gpio.port(6).altfunc & kDprPins, kDprPins);
}

TEST_F(DprTest, ForwardRotationPeriodSpeedAndInterpolatedAngle) {
  for (int i = 0; i < 8; ++i) next_edge(kT / 2);  // twice nominal speed while starting
  for (int i = 0; i < 6; ++i) next_edge(kT);
  EXPECT_EQ(d.Ts, 6 * kT);
  EXPECT_EQ(d.Tspeed, 3 * kT);
  fast();
  EXPECT_NEAR(d.speed / 16777216.0, 1.0, 1e-6);
  EXPECT_EQ(d.DPReCAP_FLG1.bit.Dir, 0);
  // Half-way through the sector the angle is its start plus 1/12 turn; past its end it stays
  // at the end.
  auto* u = k1921::NT_CAP(kDprCapUnit0 + d.DPReCAP_FLG1.bit.CAPnumber);
  u->TSCTR = d.PrevTs + kT / 2;
  d.AngleCalc(&d);
  EXPECT_NEAR(d.Angle, (d.Angle6 + 0x155555) & 0xFFFFFF, 2);
  u->TSCTR = d.PrevTs + 2 * kT;
  d.AngleCalc(&d);
  EXPECT_EQ(d.Angle, (d.Angle6 + 0x2AAAAA) & 0xFFFFFF);
  EXPECT_EQ(d.WrongCodeCounter, 0u);
  EXPECT_EQ(d.CAP_WrongEdgeCnt, 0);
}

TEST_F(DprTest, ReverseRotationAndMirroredMounting) {
  for (int i = 0; i < 12; ++i) next_edge(kT, true);
  fast();
  EXPECT_EQ(d.DPReCAP_FLG1.bit.Dir, 1);
  EXPECT_NEAR(d.speed / 16777216.0, -1.0, 1e-6);
  d.Direction = 1;  // the same edges from a sensor mounted the other way round
  d.SpeedCalc(&d);
  EXPECT_NEAR(d.speed / 16777216.0, 1.0, 1e-6);
}

TEST_F(DprTest, DeclaredBrokenChannelReadsHigh) {
  d.NumOfBadChannel = 2;
  set_code(0);
  const uint16_t before = d.WrongCodeCounter;
  d.Angle6Calc(&d);
  EXPECT_EQ(d.DPReCAP_CODE.bit.Code, 2u);
  EXPECT_EQ(d.Angle6, 0xD55555);
  EXPECT_EQ(d.WrongCodeCounter, before);
  d.NumOfBadChannel = 0;
  d.Angle6Calc(&d);  // all low and no channel declared: a wrong code, the sector kept
  EXPECT_EQ(d.Angle6, 0xD55555);
  EXPECT_EQ(d.WrongCodeCounter, before + 1);
}

TEST_F(DprTest, NoEdgesBeyondTheTimeOutMeanStandstill) {
  for (int i = 0; i < 8; ++i) next_edge(kT);
  fast();
  ASSERT_NE(d.speed, 0);
  for (int n = 0; n < 1001; ++n) fast();  // 100 ms time-out: 1000 fast periods
  EXPECT_EQ(d.speed, 0);
  EXPECT_EQ(d.DPReCAP_FLG1.bit.ZeroFLG, 1);
  EXPECT_EQ(d.Angle, (d.Angle6 + 0x155555) & 0xFFFFFF);  // the middle of the sector
}

TEST_F(DprTest, ASecondEdgeInOneFastPeriodIsRefusedAndCounted) {
  fast();
  cap.edge(kDprCapUnit0, now + 10);
  DPReCAP_CaptureEdge(&d, 0);
  DPReCAP_CaptureEdge(&d, 0);
  EXPECT_EQ(d.CAP_WrongEdgeCnt, 1);
  EXPECT_EQ(d.CAP_WrongEdgeCnt0, 1);
  d.ms_calc(&d);
  EXPECT_EQ(d.ErrorLevelCounter, 1);
  fast();  // re-armed: the next edge is taken
  DPReCAP_CaptureEdge(&d, 0);
  EXPECT_EQ(d.CAP_WrongEdgeCnt, 1);
}

TEST_F(DprTest, WrongCodesOverTheLimitRaiseTheSensorFaultForTheNextWindow) {
  // Window of 1001 ms: six wrong codes with a limit of five set the fault at its end; a quiet
  // window clears it again at the end of the next.
  d.WrongCodeCounterLimitPerSec = 5;
  set_code(0);
  for (int i = 0; i < 6; ++i) d.Angle6Calc(&d);
  for (int ms = 0; ms < 1000; ++ms) d.ms_calc(&d);
  EXPECT_EQ(d.SensorFault, 0);
  d.ms_calc(&d);
  EXPECT_EQ(d.SensorFault, 1);
  for (int ms = 0; ms < 1001; ++ms) d.ms_calc(&d);
  EXPECT_EQ(d.SensorFault, 0);
}

TEST_F(DprTest, SectorJumpsCountUnlessAChannelIsDeclaredBroken) {
  d.AnglePrev = 0;
  d.Angle6 = 0x800000;  // half a turn away
  d.AngleErrorCalc(&d);
  EXPECT_EQ(d.WrongCodeCounter, 1u);
  d.Angle6 = 0x800000 + 0x2AAAAA;  // one sector on
  d.AngleErrorCalc(&d);
  EXPECT_EQ(d.WrongCodeCounter, 1u);
}

}  // namespace

namespace {

// Races of the fast and 1 ms steps with the capture interrupt, which preempts both.
TDPReCAP* g_sensor = nullptr;
void cap4_irq() { DPReCAP_CaptureEdge(g_sensor, 1); }
constexpr int kCap4Irq = 94;

struct DprRaceTest : DprTest {
  std::array<fw::Vector, 16 + 128> table{};
  void SetUp() override {
    DprTest::SetUp();
    fw::host::disarm_preempts();
    g_sensor = &d;
    table[16 + kCap4Irq] = cap4_irq;
    fw::host::nvic().reset();
    fw::host::nvic().set_vector_table(table.data(), static_cast<unsigned>(table.size()));
    fw::host::nvic().enable(kCap4Irq);
  }
  void TearDown() override {
    fw::host::disarm_preempts();
    fw::host::nvic().set_vector_table(nullptr, 0);
  }
};

// An edge that arrives while the fast step advances the count since the last edge: the count
// is advanced under the mask, so the edge's reset to 0 lands after it and stays.
TEST_F(DprRaceTest, AnEdgeDuringTheFastCountIsNotUndone) {
  d.milsec = 50;
  d.CAPCalcEna1 = 1;
  step = 1;
  set_code(kCodes[step]);
  cap.edge(kDprCapUnit0 + 1, now);
  fw::host::arm_preempt("dpr.milsec", kCap4Irq);
  d.calc_10k(&d);
  EXPECT_EQ(fw::host::preempt_passes("dpr.milsec"), 1u);
  EXPECT_EQ(d.milsec, 0u);
  EXPECT_EQ(d.CAPCalcEna1, 0);  // the edge was taken
}

// A wrong code counted while the 1 ms step closes its window goes to the next window.
TEST_F(DprRaceTest, AWrongCodeWhileTheWindowClosesCountsInTheNext) {
  d.WrongCodeCounterLimitPerSec = 5;
  d.WrongCodeCounterPerSec = 6;
  d.ErrorLevelTimeCounter = 1000;
  fw::host::arm_preempt_action("dpr.window_judged", [this] {
    ++d.WrongCodeCounterPerSec;  // as Angle6Calc counts a code 0 from the capture interrupt
    ++d.ErrorExternalSpeedEstimatorCounter;
  });
  d.ms_calc(&d);
  EXPECT_EQ(d.SensorFault, 1);
  EXPECT_EQ(d.WrongCodeCounterPerSec, 1u);
  EXPECT_EQ(d.ErrorExternalSpeedEstimatorCounter, 1u);
}

}  // namespace
