// ADC model: software start through PSSI converts the active software-triggered sequencers,
// each by its own bit or all at once by bit 31; other sequencers and inactive ones stay.
#include <gtest/gtest.h>

#include "platform/k1921/adc.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/pwm_model.h"

namespace {

TEST(AdcSoftwareStart, PssiStartsSoftwareSequencers) {
  k1921::model::Pwm pwm;
  k1921::model::Adc adc(pwm);
  k1921::AdcBlock* r = k1921::NT_ADC();
  adc.set_channel(5, 0x123);
  r->EMUX = k1921::ADC_TRIG_PWM0_SOCA << 4;  // sequencer 0 by software, 1 by PWM 0
  for (unsigned s = 0; s < 2; ++s) {
    r->SEQ[s].SRQSEL = 1u << 5;
    r->SEQ[s].DCEN = 1u << (5 + s);
  }
  r->DC[5].DCCTL = 5;
  r->DC[6].DCCTL = 5;
  r->PSSI = 1u;  // no sequencer active yet
  EXPECT_EQ(adc.conversions(0), 0u);
  r->SEQEN = 3u;
  r->PSSI = 2u;  // sequencer 1 is not started by software
  EXPECT_EQ(adc.conversions(1), 0u);
  r->PSSI = 1u;
  EXPECT_EQ(adc.conversions(0), 1u);
  EXPECT_EQ(r->DC[5].DCVAL, 0x123u);
  EXPECT_EQ(r->DC[6].DCVAL, 0u);
  r->PSSI = k1921::ADC_PSSI_GSYNC;
  EXPECT_EQ(adc.conversions(0), 2u);
  EXPECT_EQ(adc.conversions(1), 0u);
  EXPECT_EQ(r->PSSI, 0u);  // a command, not a setting
}

}  // namespace
