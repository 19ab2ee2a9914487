// The PWM model's running time base against the register behaviour the drive relies on:
// up-down counting and shadow loads at zero, event interrupts at the period written and the
// two-register acknowledge, the sync of the ADC pacing timer, and the six outputs through
// dead band, software force and trip zone.
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/tests/drive_phase_timer.h"

namespace {

using namespace k1921;
using fw::host::clock;

using model::test::drive_phase_timer;

unsigned g_fast = 0, g_adc = 0;
bool g_ack_request = true;
uint64_t g_fast_at[8];
void fast_isr() {
  if (g_fast < 8) g_fast_at[g_fast] = clock().now();
  ++g_fast;
  NT_PWM(3)->ETCLR = ETFLG_INT;
  if (g_ack_request) NT_PWM(3)->ETINTCLR = ETINTCLR_INT;
}
void adc_isr() {
  ++g_adc;
  NT_PWM(8)->ETCLR = ETFLG_INT;
  NT_PWM(8)->ETINTCLR = ETINTCLR_INT;
}
fw::Vector g_vectors[16 + 134];

struct PwmCounter : ::testing::Test {
  model::Pwm pwm;
  uint64_t t0 = 0;
  void SetUp() override {
    fw::host::nvic().reset();
    g_vectors[16 + EPWM_IRQn(3)] = fast_isr;
    g_vectors[16 + EPWM_IRQn(8)] = adc_isr;
    fw::set_vector_table(g_vectors);
    NVIC_EnableIRQ(EPWM_IRQn(3));
    NVIC_EnableIRQ(EPWM_IRQn(8));
    g_fast = g_adc = 0;
    g_ack_request = true;
  }
  void start(unsigned mask) {
    t0 = clock().now();
    NT_PWM_SYNC()->PWM_SYNC = mask;
  }
};

// Up-down, period 5000: the counter climbs for 5000 ticks and falls for 5000; a new period
// written while counting takes effect at the next zero, not before.
TEST_F(PwmCounter, UpDownCountingWithThePeriodLoadedAtZero) {
  drive_phase_timer(3, 5000, 0);
  start(1u << 3);
  clock().advance(1234);
  EXPECT_EQ(pwm.counter(3), 1234u);
  EXPECT_EQ(NT_PWM(3)->TBCTR.read(), 1234u);
  EXPECT_EQ(NT_PWM(3)->TBSTS.read() & 1u, 1u);  // counting up
  clock().advance_to(t0 + 7000);
  EXPECT_EQ(pwm.counter(3), 3000u);
  EXPECT_EQ(NT_PWM(3)->TBSTS.read() & 1u, 0u);
  NT_PWM(3)->TBPRD = 4000;
  EXPECT_EQ(NT_PWM(3)->TBPRD.read(), 4000u);  // reads the shadow
  EXPECT_EQ(pwm.active_period(3), 5000u);     // in effect only from the next zero
  clock().advance_to(t0 + 10000 + 4000);
  EXPECT_EQ(pwm.active_period(3), 4000u);
  EXPECT_EQ(pwm.counter(3), 4000u);
  clock().advance_to(t0 + 10000 + 8000 + 10);
  EXPECT_EQ(pwm.counter(3), 10u);
}

// Timeline (period 5000, up-down): start at zero at t0 · zero at t0 + 10000 · t0 + 20000 …
// The fast interrupt comes at every zero the counter reaches (not at the start) while both
// the event flag and the request are taken back; a handler that clears only the flag gets no
// second interrupt.
TEST_F(PwmCounter, EventInterruptAtEveryZeroOnlyWithBothClears) {
  drive_phase_timer(3, 5000, 0);
  NT_PWM(3)->ETSEL = ETSEL_INTSEL::val(ET_CTR_ZERO) | ETSEL_INTEN;
  NT_PWM(3)->ETPS = ETPS_INTPRD::val(0);
  start(1u << 3);
  clock().advance_to(t0 + 10 * 10000);
  EXPECT_EQ(g_fast, 10u);
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(g_fast_at[i], t0 + (i + 1) * 10000u) << i;
  // Every second zero with the prescaler code 1.
  NT_PWM(3)->ETPS = ETPS_INTPRD::val(1);
  const unsigned before = g_fast;
  clock().advance(10 * 10000);
  EXPECT_EQ(g_fast - before, 5u);
  g_ack_request = false;
  NT_PWM(3)->ETPS = ETPS_INTPRD::val(0);
  const unsigned then = g_fast;
  clock().advance(10 * 10000);
  EXPECT_EQ(g_fast - then, 1u);  // the request is never taken back: one more, then silence
  EXPECT_EQ(NT_PWM(3)->ETFLG.read() & ETFLG_INT, ETFLG_INT);  // the next event still flags
}

// The ADC timer at half the carrier period, synchronised by timer 3's zero through the
// pass-on of timers 4 to 7: it loads TBPHS 1 and counts down, so its zero follows every
// carrier zero by one count. At a third (period 1666) the three cycles end 4 counts before
// the next sync, so a fourth start falls just before the carrier zero.
TEST_F(PwmCounter, AdcTimerFollowsTheCarrierZeroThroughTheSyncChain) {
  drive_phase_timer(3, 5000, 0);
  drive_phase_timer(4, 5000, 0);
  drive_phase_timer(5, 5000, 0);
  PwmBlock* t8 = NT_PWM(8);
  t8->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_PHSEN::val(1) | TBCTL_SYNCOSEL::val(TB_SYNC_IN);
  t8->TBPHS = 1;
  t8->TBPRD = 5000 / 2;
  t8->ETSEL = ETSEL_INTSEL::val(ET_CTR_ZERO) | ETSEL_INTEN;
  NT_PWM(3)->ETSEL = ETSEL_INTSEL::val(ET_CTR_ZERO) | ETSEL_INTEN;
  start(0x1FF);
  clock().advance_to(t0 + 100 * 10000 + 1);
  EXPECT_EQ(g_fast, 100u);
  EXPECT_EQ(g_adc, 1u + 100u * 2u);  // one count after the carrier's start, then two per period
  EXPECT_EQ(pwm.counter(8), 0u);     // one count after the carrier zero
  t8->TBPRD = 5000 / 3;
  clock().advance(10000);
  const unsigned before = g_adc;
  clock().advance(10 * 10000);
  EXPECT_EQ(g_adc - before, 10u * 4u);
}

// Compare 2000 of period 5000 with 418 counts of dead band: the upper output is on for
// (5000 - 2000) * 2 - 418 counts, the lower for 2000 * 2 - 418, of 10000.
TEST_F(PwmCounter, DeadBandDutiesOfBothOutputs) {
  drive_phase_timer(3, 5000, 418);
  NT_PWM(3)->CMPA = CMPA_CMPA::val(2000);
  start(1u << 3);
  clock().advance_to(t0 + 3 * 10000);
  const model::Pwm::Duty d = pwm.last_period_duty(3);
  EXPECT_NEAR(d.a, (6000.0 - 418.0) / 10000.0, 1e-9);
  EXPECT_NEAR(d.b, (4000.0 - 418.0) / 10000.0, 1e-9);
  pwm.take_high_ticks(3);
  clock().advance_to(t0 + 3 * 10000 + 1990);  // zero to compare up: lower on, upper off
  EXPECT_TRUE(pwm.outputs(3).b);
  EXPECT_FALSE(pwm.outputs(3).a);
  clock().advance(200);  // inside the dead band after the lower switch went off at 2000
  EXPECT_FALSE(pwm.outputs(3).a);
  EXPECT_FALSE(pwm.outputs(3).b);
  clock().advance(300);
  EXPECT_TRUE(pwm.outputs(3).a);  // on from 2418
  const model::Pwm::HighTicks h = pwm.take_high_ticks(3);
  EXPECT_EQ(h.a, 2490u - 2418u);
  EXPECT_EQ(h.b, 2000u);
  // The compare extremes: 0 keeps the upper output on all period, above the period never.
  NT_PWM(3)->CMPA = CMPA_CMPA::val(0);
  clock().advance(3 * 10000);
  EXPECT_NEAR(pwm.last_period_duty(3).a, 1.0, 1e-9);
  EXPECT_NEAR(pwm.last_period_duty(3).b, 0.0, 1e-9);
  NT_PWM(3)->CMPA = CMPA_CMPA::val(5001);
  clock().advance(3 * 10000);
  EXPECT_NEAR(pwm.last_period_duty(3).a, 0.0, 1e-9);
  EXPECT_NEAR(pwm.last_period_duty(3).b, 1.0, 1e-9);
}

// The block of the drive (A forced low, B forced high) holds both switches off at once; a
// trip forces both outputs low until the clear, also after the force is released.
TEST_F(PwmCounter, SoftwareForceAndTripHoldEveryOutputLow) {
  drive_phase_timer(3, 5000, 418);
  NT_PWM(3)->CMPA = CMPA_CMPA::val(2500);
  start(1u << 3);
  clock().advance_to(t0 + 10000);
  NT_PWM(3)->AQCSFRC = AQCSFRC_A_LOW_B_HIGH;
  pwm.take_high_ticks(3);
  clock().advance(3 * 10000);
  model::Pwm::HighTicks h = pwm.take_high_ticks(3);
  EXPECT_EQ(h.a, 0u);
  EXPECT_EQ(h.b, 0u);
  NT_PWM(3)->AQCSFRC = 0;
  clock().advance(2 * 10000);
  EXPECT_GT(pwm.take_high_ticks(3).a, 0u);
  pwm.set_trip_input(3, false);
  pwm.set_trip_input(3, true);
  clock().advance(2 * 10000);
  h = pwm.take_high_ticks(3);
  EXPECT_EQ(h.a + h.b, 0u);
  EXPECT_TRUE(pwm.tripped(3));
  NT_PWM(3)->TZCLR = TZ_OST;
  clock().advance(2 * 10000);
  h = pwm.take_high_ticks(3);
  EXPECT_NEAR(static_cast<double>(h.a), (5000.0 - 418.0) * 2.0, 1.0);
  EXPECT_NEAR(static_cast<double>(h.b), (5000.0 - 418.0) * 2.0, 1.0);
}

}  // namespace
