#pragma once
// The drive's set-up of one phase timer, for tests of the models that stand behind it: up-down,
// shadowed period and compare loaded at zero, output A set on the way up and cleared on the way
// down (B alike), the active-high complementary dead band of `dead` counts, one-shot trips
// from inputs 0-5 forcing both outputs low. Timer 3 sends the sync at its zero.
#include <cstdint>

#include "platform/k1921/pwm.h"

namespace k1921::model::test {

inline void drive_phase_timer(unsigned n, uint32_t period, uint32_t dead, uint32_t cmpa = 0) {
  PwmBlock* t = NT_PWM(n);
  t->TBCTL = TBCTL_CTRMODE::val(TB_COUNT_UPDOWN) | TBCTL_SYNCOSEL::val(n == 3 ? TB_CTR_ZERO : TB_SYNC_IN);
  t->TBPRD = period;
  t->CMPCTL = 0;
  const uint32_t aq = AQ_ZRO::val(AQ_CLEAR) | AQ_CAU::val(AQ_SET) | AQ_CAD::val(AQ_CLEAR);
  t->AQCTLA = aq;
  t->AQCTLB = aq;
  t->AQSFRC = AQSFRC_RLDCSF::val(3);
  t->DBRED = dead;
  t->DBFED = dead;
  t->DBCTL = DBCTL_IN_MODE::val(2) | DBCTL_POLSEL::val(2) | DBCTL_OUT_MODE::val(3);
  t->TZSEL = TZSEL_OSHT0_5;
  t->TZCTL = TZCTL_TZA::val(TZ_FORCE_LOW) | TZCTL_TZB::val(TZ_FORCE_LOW);
  t->CMPA = CMPA_CMPA::val(cmpa);
}

}  // namespace k1921::model::test
