// The models that take their inputs from a signal source in virtual time: capture units
// (running time stamps, edge polarity, one interrupt until the flag is cleared), the encoder
// unit (quadrature counting, wrap, unit-event periods, watchdog) and the ADC (the board's
// sampler at the start, results a conversion time later).
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/qep_model.h"

namespace {

using namespace k1921;
using fw::host::clock;

// The drive's set-up: event 0 on the falling edge, event 1 on the rising, wrap after 1.
void capture_unit(unsigned n) {
  CapBlock* c = NT_CAP(n);
  c->ECCTL0 = ECCTL0_CAP0_POL::val(1) | ECCTL0_CAP1_POL::val(0) | ECCTL0_CAPLDEN::val(1);
  c->ECCTL1 = ECCTL1_STOP_WRAP::val(1) | ECCTL1_TSCTRSTOP::val(1);
  c->ECEINT = EC_CEVT0 | EC_CEVT1;
}

TEST(CapInputs, EdgesAreStampedWithTheRunningCounterByPolarity) {
  model::Cap cap;
  fw::host::nvic().reset();
  capture_unit(3);
  NT_CAP(3)->TSCTR = 100;
  const uint64_t t0 = clock().now();
  clock().advance(5000);
  EXPECT_EQ(NT_CAP(3)->TSCTR.read(), 5100u);
  cap.input(3, true, t0 + 1000);  // rising, but event 0 waits for a falling edge
  EXPECT_EQ(NT_CAP(3)->ECFLG.read(), 0u);
  cap.input(3, false, t0 + 2000);
  EXPECT_EQ(NT_CAP(3)->CAP0.read(), 2100u);
  EXPECT_EQ(NT_CAP(3)->ECFLG.read(), EC_INT | EC_CEVT0);
  EXPECT_NE(NVIC_GetPendingIRQ(ECAP_IRQn(3)), 0u);
  NVIC_ClearPendingIRQ(ECAP_IRQn(3));
  cap.input(3, true, t0 + 3000);  // captured, but no second interrupt while the flag stands
  EXPECT_EQ(NT_CAP(3)->CAP1.read(), 3100u);
  EXPECT_EQ(NVIC_GetPendingIRQ(ECAP_IRQn(3)), 0u);
  NT_CAP(3)->ECCLR = EC_INT | EC_CEVT0 | EC_CEVT1;
  cap.input(3, false, t0 + 4000);
  EXPECT_EQ(NT_CAP(3)->CAP0.read(), 4100u);
  EXPECT_NE(NVIC_GetPendingIRQ(ECAP_IRQn(3)), 0u);
  EXPECT_EQ(cap.interrupts(3), 2u);
  NVIC_ClearPendingIRQ(ECAP_IRQn(3));
}

struct QepInputs : ::testing::Test {
  model::Qep qep;
  QepBlock* q = NT_QEP(1);
  uint64_t t0 = 0;
  void SetUp() override {
    q->QPOSMAX = 4095;
    q->QEPCTL = QEPCTL_PCRM::val(1) | QEPCTL_QPEN | QEPCTL_WDE;
    q->QWDPRD = 50000;
    q->QCAPCTL = QCAPCTL_CCPS::val(4) | QCAPCTL_CEN;
    t0 = clock().now();
  }
};

// 1600 ticks between edges at the capture clock / 16: periods of 100; the counter wraps at
// 4095 forward and back.
TEST_F(QepInputs, CountsWrapsAndTimesTheEdges) {
  for (unsigned i = 1; i <= 4096; ++i) qep.count(1, +1, t0 + 1600ull * i);
  clock().advance_to(t0 + 1600ull * 4096);
  EXPECT_EQ(q->QPOSCNT.read(), 0u);  // 4096 edges from 0: once round
  EXPECT_NE(q->QFLG.read() & QFLG_PCO, 0u);
  EXPECT_EQ(q->QCPRDLAT.read(), 100u);
  EXPECT_NE(q->QEPSTS.read() & (QEPSTS_UPEVNT | QEPSTS_QDF), 0u);
  q->QEPSTS = QEPSTS_UPEVNT;
  q->QCLR = QFLG_ALL;
  qep.count(1, -1, t0 + 1600ull * 4097);
  EXPECT_EQ(q->QPOSCNT.read(), 4095u);
  EXPECT_NE(q->QFLG.read() & QFLG_PCU, 0u);
  EXPECT_EQ(q->QEPSTS.read() & QEPSTS_QDF, 0u);
  EXPECT_NE(q->QEPSTS.read() & QEPSTS_CDEF, 0u);  // direction changed between two events
  // Input A inverted: the same rotation counts down.
  q->QDECCTL = QDECCTL_QAP;
  qep.count(1, +1, t0 + 1600ull * 4098);
  EXPECT_EQ(q->QPOSCNT.read(), 4094u);
  // Every 2^5 edges with UPPS 5; the open capture timer reads the time since the last one.
  q->QCAPCTL = QCAPCTL_CCPS::val(4) | QCAPCTL_UPPS::val(5) | QCAPCTL_CEN;
  const uint64_t t1 = clock().now();
  q->QEPSTS = QEPSTS_UPEVNT;
  for (unsigned i = 1; i <= 32; ++i) qep.count(1, +1, t1 + 160ull * i);
  EXPECT_EQ(q->QCPRDLAT.read(), 32u * 10u);
  clock().advance_to(t1 + 160ull * 32 + 1600);
  EXPECT_EQ(q->QCTMR.read(), 100u);
}

TEST_F(QepInputs, WatchdogTimesOutWithoutEdges) {
  qep.count(1, +1, t0);
  clock().advance_to(t0 + 50000ull * 64 - 64);
  EXPECT_EQ(q->QFLG.read() & QFLG_WTO, 0u);
  clock().advance(64);
  EXPECT_NE(q->QFLG.read() & QFLG_WTO, 0u);
  q->QCLR = QFLG_WTO;
  q->QWDTMR = 0;
  EXPECT_EQ(q->QFLG.read() & QFLG_WTO, 0u);
}

TEST(AdcInputs, TheSamplerRunsAtTheStartAndResultsLandAConversionTimeLater) {
  model::Pwm pwm;
  model::Adc adc(pwm);
  adc.set_conversion_ticks(200);
  unsigned samples = 0;
  adc.set_sampler([&] { adc.set_channel(3, static_cast<uint16_t>(1000 + ++samples)); });
  AdcBlock* a = NT_ADC();
  a->SEQEN = 1;
  a->EMUX = ADC_TRIG_SOFTWARE;
  a->SEQ[0].SRQSEL = 0xFFFFFF;
  a->SEQ[0].DCEN = 0x7FFFFF;
  a->DC[3].DCCTL = 3;
  a->PSSI = ADC_PSSI_GSYNC;
  EXPECT_EQ(samples, 1u);
  adc.set_channel(3, 3000);  // after the sampling instant: not converted
  clock().advance(199);
  EXPECT_EQ(a->DC[3].DCVAL.read(), 0u);
  clock().advance(1);
  EXPECT_EQ(a->DC[3].DCVAL.read(), 1001u);
  EXPECT_EQ(adc.conversions(0), 1u);
}

}  // namespace
