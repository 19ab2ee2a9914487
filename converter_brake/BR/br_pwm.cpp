/*
 * Converts an IQ24 duty into a compare count and gates the output separately through the one-shot
 * trip. Initialisation trips the output before setting up the counter, and it stays tripped until
 * BR_PWM_On clears the latch. Each duty calculation reads the period back from the module, so a
 * new frequency takes effect on the duty at the next call.
 */
#include "converter_brake/BR/br_pwm.h"

#include "common/iq_math.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/protect.h"
#include "platform/k1921/pwm.h"

constinit TbrPwm brPwm = BR_PWM_DEFAULTS;

namespace {
k1921::PwmBlock* pwm() { return k1921::NT_PWM(BR_PWM_MODULE); }
}  // namespace

void BR_PWM_UpdateFreq(SbrPwm* p) {
  // The applied value defaults to 0, so the first call, from BR_PWM_Init, does program the period.
  if (p->freqNew == p->freqkHz) return;
  if (brSmCtrl.state != BR_SM_CTRL_STOP) {
    // A request made while the chopper runs is discarded, not postponed; it must be repeated after
    // the stop.
    p->freqNew = p->freqkHz;
    return;
  }
  if (p->freqNew < BR_PWM_FREQ_MIN_KHZ) p->freqNew = BR_PWM_FREQ_MIN_KHZ;
  if (p->freqNew > BR_PWM_FREQ_MAX_KHZ) p->freqNew = BR_PWM_FREQ_MAX_KHZ;
  p->freqkHz = p->freqNew;
  // For 1 kHz (1024) the quotient is 102400000, and the shift leaves 25000 counts; the lower limit
  // of 0.5 kHz gives 50000, still within 16 bits.
  int32_t period = fw::iq::div<10>(102400000, p->freqNew) >> 12;
  if (period > 0xFFFF) period = 0xFFFF;
  pwm()->TBPRD = static_cast<uint32_t>(period);
}

void BR_PWM_Init(SbrPwm* p) {
  k1921::PwmBlock* r = pwm();
  r->TZCTL = k1921::TZCTL_TZA::val(k1921::TZ_HIGH_IMPEDANCE) | k1921::TZCTL_TZB::val(k1921::TZ_HIGH_IMPEDANCE);
  r->TZFRC = k1921::TZ_OST;
  BR_PWM_UpdateFreq(p);
  r->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UPDOWN) | k1921::TBCTL_CLKDIV::val(k1921::TB_DIV2) |
             k1921::TBCTL_HSPCLKDIV::val(k1921::TB_HSDIV1);
  r->AQCTLB = k1921::AQ_ZRO::val(k1921::AQ_SET) | k1921::AQ_CBU::val(k1921::AQ_CLEAR) |
              k1921::AQ_PRD::val(k1921::AQ_CLEAR) | k1921::AQ_CBD::val(k1921::AQ_SET);
  r->CMPB = 0;
  p->CMPB = 0;
}

void BR_PWM_Slow(SbrPwm* p) { BR_PWM_UpdateFreq(p); }

void BR_PWM_Calc(SbrPwm* p, int32_t gamma) {
  // Full duty times 25000 counts exceeds 32 bits, hence the 64-bit product; a gamma of 0.5 gives
  // 12500.
  const int64_t counts = (static_cast<int64_t>(gamma) * static_cast<int64_t>(pwm()->TBPRD.read())) >> 24;
  p->CMPB = static_cast<uint16_t>(counts);
  pwm()->CMPB = static_cast<uint32_t>(p->CMPB) << 16;
}

// The chopper's entry into RUN calls this in the same fast pass in which a protection may have
// just failed and tripped the output: a failed protection keeps it tripped.
void BR_PWM_On(SbrPwm*) {
  if (brSmProt.state == PROT_FAIL || generalSmProt.state == PROT_FAIL) return;
  pwm()->TZCLR = k1921::TZ_OST;
}
void BR_PWM_Off(SbrPwm*) { pwm()->TZFRC = k1921::TZ_OST; }
