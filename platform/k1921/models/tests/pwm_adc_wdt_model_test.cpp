// The PWM model (start register, conversion-start period, forced and input trips), the ADC
// model driven by it, and the watchdog model's lock.
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/wdt_model.h"

namespace {

using namespace k1921;

// Only sets the timer up; it counts once its bit is written to PWM_SYNC. Counting from 0 to the
// period inclusive takes period + 1 ticks, hence 501 for a period of 500.
void start_up_counting(unsigned n, uint32_t period) {
  NT_PWM(n)->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UP);
  NT_PWM(n)->TBPRD = period;
  NT_PWM(n)->ETSEL = ETSEL_SOCAEN | ETSEL_SOCASEL::val(ET_CTR_PRD);
}

// Count up, period 500 at the core clock: a conversion start every 501 ticks, only once the
// start register has started the module.
TEST(PwmModel, ConversionStartsFollowThePeriodOnceStarted) {
  model::Pwm pwm;
  start_up_counting(0, 500);
  fw::host::clock().advance(5000);
  EXPECT_EQ(pwm.soc_events(0), 0u);
  NT_PWM_SYNC()->PWM_SYNC = 1u << 0;
  EXPECT_TRUE(pwm.running(0));
  EXPECT_FALSE(pwm.running(1));
  fw::host::clock().advance(501 * 10);
  EXPECT_EQ(pwm.soc_events(0), 10u);
  // Up-down with divider 8: 2 x period x 8 ticks.
  NT_PWM(3)->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_CLKDIV::val(TB_DIV8);
  NT_PWM(3)->TBPRD = 100;
  NT_PWM(3)->ETSEL = ETSEL_SOCAEN | ETSEL_SOCASEL::val(ET_CTR_PRD);
  // Writing bit 3 alone leaves timer 0 running, as its further events below show.
  NT_PWM_SYNC()->PWM_SYNC = 1u << 3;
  // Up and down over 100 counts at 8 ticks each: 2 x 100 x 8 = 1600.
  EXPECT_EQ(pwm.soc_period_ticks(3), 1600u);
  // Only every fourth conversion start is let through, so 8 periods of timer 0 give 2 events.
  pwm.set_soc_divider(0, 4);
  const uint32_t before = pwm.soc_events(0);
  fw::host::clock().advance(501 * 8);
  EXPECT_EQ(pwm.soc_events(0) - before, 2u);
}

TEST(PwmModel, TripsByForceAndBySelectedInputClearOnlyThroughTheClearRegister) {
  model::Pwm pwm;
  NT_PWM(3)->TZFRC = TZ_OST;
  EXPECT_TRUE(pwm.tripped(3));
  EXPECT_EQ(pwm.forced_trips(3), 1u);
  NT_PWM(3)->TZCLR = TZ_OST;
  EXPECT_FALSE(pwm.tripped(3));
  pwm.set_trip_input(1, false);
  EXPECT_FALSE(pwm.tripped(3));  // input not selected
  // The trip acts on the input's level, not its edge: selecting an input that is already low trips
  // the timer at once.
  NT_PWM(3)->TZSEL = TZSEL_OSHT1;
  EXPECT_TRUE(pwm.tripped(3));
  NT_PWM(3)->TZCLR = TZ_OST;
  EXPECT_TRUE(pwm.tripped(3));  // the input is still low
  pwm.set_trip_input(1, true);
  NT_PWM(3)->TZCLR = TZ_OST;
  EXPECT_FALSE(pwm.tripped(3));
  // The compare value sits in the upper half of the register.
  NT_PWM(3)->CMPA = 1234u << 16;
  EXPECT_EQ(pwm.cmpa(3), 1234);
}

TEST(AdcModel, SequencerConvertsItsChannelsIntoTheirComparatorsAtItsTrigger) {
  model::Pwm pwm;
  model::Adc adc(pwm);
  AdcBlock* a = NT_ADC();
  a->SEQEN = 0x3;
  // Sequencer requests are bit masks over channels and DCEN is one over comparators, while DCCTL
  // takes the channel as a number. EMUX has four bits per sequencer, hence the shift by 4 for
  // sequencer 1.
  a->SEQ[0].SRQSEL = 1u << 13;
  a->SEQ[0].DCEN = 1u << 13;
  a->SEQ[1].SRQSEL = 1u << 7;
  a->SEQ[1].DCEN = 1u << 7;
  a->DC[13].DCCTL = 13;
  a->DC[7].DCCTL = 7;
  a->EMUX = ADC_TRIG_PWM0_SOCA | (ADC_TRIG_PWM6_SOCA << 4);
  a->IM = 1u << 0;
  adc.set_channel(13, 1000);
  adc.set_channel(7, 4095 + 1);  // 12 bits: reads 0
  start_up_counting(0, 500);
  start_up_counting(6, 20000);
  NT_PWM_SYNC()->PWM_SYNC = (1u << 0) | (1u << 6);
  // One period of timer 0 is enough for sequencer 0; timer 6 needs 20001 ticks, so sequencer 1 has
  // not converted yet.
  fw::host::clock().advance(501);
  EXPECT_EQ(a->DC[13].DCVAL.read(), 1000u);
  EXPECT_EQ(a->RIS.read(), 1u);
  EXPECT_NE(NVIC_GetPendingIRQ(ADC_SEQ0_IRQn), 0u);
  NVIC_ClearPendingIRQ(ADC_SEQ0_IRQn);
  a->ISC = 1u;
  EXPECT_EQ(a->RIS.read(), 0u);
  adc.set_channel(7, 300);
  // Timer 6 reaches its period once in this stretch, after channel 7 was changed to 300.
  fw::host::clock().advance(20001);
  EXPECT_EQ(a->DC[7].DCVAL.read(), 300u);
  EXPECT_EQ(adc.conversions(1), 1u);
  a->SEQSTOP = 0x1;
  const uint32_t n = adc.conversions(0);
  // Ten periods of timer 0 pass, and the stopped sequencer must ignore all ten triggers.
  fw::host::clock().advance(5010);
  EXPECT_EQ(adc.conversions(0), n);
  // The interrupt controller is shared by the tests, so a pending request would stay behind for
  // the next one.
  NVIC_ClearPendingIRQ(ADC_SEQ0_IRQn);
}

TEST(WdtModel, RegistersTakeWritesOnlyWhileUnlocked) {
  model::Wdt wdt;
  // The model starts locked: the write is refused and counted, and the load stays 0.
  NT_WDT()->LOAD = 100;
  EXPECT_EQ(wdt.load(), 0u);
  EXPECT_EQ(wdt.refused_writes(), 1u);
  NT_WDT()->LOCK = WDT_LOCK_ACCESS;
  EXPECT_EQ(NT_WDT()->LOCK.read(), 0u);
  NT_WDT()->LOAD = 100;
  NT_WDT()->CTRL = WDT_CTRL_INTEN;
  NT_WDT()->LOCK = 0;
  EXPECT_EQ(wdt.load(), 100u);
  // The watchdog counts core ticks, so a load of 100 expires after exactly this advance.
  fw::host::clock().advance(100);
  EXPECT_EQ(wdt.expiries(), 1u);
  EXPECT_NE(NVIC_GetPendingIRQ(WDT_IRQn), 0u);
  NVIC_ClearPendingIRQ(WDT_IRQn);
}

}  // namespace
