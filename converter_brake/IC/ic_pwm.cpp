#include "converter_brake/IC/ic_pwm.h"

#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/protect.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/pwm.h"

constinit TicPwm icPwm = IC_PWM_DEFAULTS;

namespace {
k1921::PwmBlock* pwm() { return k1921::NT_PWM(IC_PWM_MODULE); }

void load_compare(SicPwm* p, uint16_t a, uint16_t b) {
  pwm()->CMPA = static_cast<uint32_t>(a) << 16;
  pwm()->CMPB = static_cast<uint32_t>(b) << 16;
  p->CMPA = a;
  p->CMPB = b;
}

void update_trip_source(SicPwm* p) {
  k1921::GpioBlock* port = k1921::NT_GPIO(FPGA_PIN.port);
  k1921::CommonRegBlock* c = k1921::NT_COMMON_REG();
  const uint32_t pctl_mask = 3u << (2 * FPGA_PIN.pin);
  const uint32_t pin_bit = 1u << FPGA_PIN.pin;
  if (p->useFPGAasTz == 1) {
    c->GPIOPCTL[FPGA_PIN.port].modify(pctl_mask, 2u << (2 * FPGA_PIN.pin));
    port->ALTFUNCSET = pin_bit;
    pwm()->TZSEL |= k1921::TZSEL_OSHT1;
  } else {
    c->GPIOPCTL[FPGA_PIN.port].modify(pctl_mask, 0);
    port->ALTFUNCCLR = pin_bit;
    port->OUTENCLR = pin_bit;
    pwm()->TZSEL &= ~k1921::TZSEL_OSHT1;
  }
}
}  // namespace

void IC_PWM_UpdateFreq(SicPwm* p) {
  if (p->freqNew == p->freqkHz) return;
  if (icSmCtrl.state != IC_SM_CTRL_STOP) {
    p->freqNew = p->freqkHz;  // the carrier changes only while the stage is stopped
    return;
  }
  if (p->freqNew < IC_PWM_FREQ_MIN_HZ) p->freqNew = IC_PWM_FREQ_MIN_HZ;
  if (p->freqNew > IC_PWM_FREQ_MAX_HZ) p->freqNew = IC_PWM_FREQ_MAX_HZ;
  int32_t period = fw::iq::div<10>(0x7FFFFFFF, p->freqNew) >> 10;
  if (period > 0xFFFF) period = 0xFFFF;
  pwm()->TBPRD = static_cast<uint32_t>(period);
  p->freqkHz = p->freqNew;
}

void IC_PWM_UpdateDeadTime(SicPwm* p) {
  if (p->deadTimeUsNew == p->deadTimeUs) return;
  if (p->deadTimeUsNew < IC_PWM_DB_MIN_US) p->deadTimeUsNew = IC_PWM_DB_MIN_US;
  if (p->deadTimeUsNew > IC_PWM_DB_MAX_US) p->deadTimeUsNew = IC_PWM_DB_MAX_US;
  // Microseconds times 100 core cycles, over the clock divider 8, rounded up to whole counts
  // so that the dead time never falls below its setting; the setting's own last IQ24 step is
  // not counted (3.2 us gives 40 counts whether it is held as 3.19999999 or 3.20000005).
  const int64_t scaled = (static_cast<int64_t>(p->deadTimeUsNew) - 1) * 100;
  p->deadTimeTicks = static_cast<uint16_t>((scaled + (int64_t{8} << 24) - 1) >> 27);
  p->deadTimeUs = p->deadTimeUsNew;
}

void IC_PWM_Init(SicPwm* p) {
  k1921::PwmBlock* r = pwm();
  r->TZCTL = k1921::TZCTL_TZA::val(k1921::TZ_HIGH_IMPEDANCE) | k1921::TZCTL_TZB::val(k1921::TZ_HIGH_IMPEDANCE);
  r->TZFRC = k1921::TZ_OST;
  r->AQCTLA = k1921::AQ_CAU::val(k1921::AQ_CLEAR) | k1921::AQ_CAD::val(k1921::AQ_SET);
  r->AQCTLB = k1921::AQ_CBU::val(k1921::AQ_SET) | k1921::AQ_CBD::val(k1921::AQ_CLEAR);
  r->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UPDOWN) | k1921::TBCTL_CLKDIV::val(k1921::TB_DIV8) |
             k1921::TBCTL_HSPCLKDIV::val(k1921::TB_HSDIV1);
  IC_PWM_UpdateFreq(p);
  IC_PWM_UpdateDeadTime(p);
  update_trip_source(p);
  IC_PWM_Off(p);
}

void IC_PWM_Slow(SicPwm* p) {
  IC_PWM_UpdateFreq(p);
  IC_PWM_UpdateDeadTime(p);
  update_trip_source(p);
}

void IC_PWM_Switching(SicPwm* p) {
  const uint16_t half = static_cast<uint16_t>((pwm()->TBPRD.read() >> 1) & 0x7FFFu);
  const uint16_t db = static_cast<uint16_t>(p->deadTimeTicks >> 1);
  load_compare(p, static_cast<uint16_t>(half - db), static_cast<uint16_t>(half + db));
}

void IC_PWM_Short(SicPwm* p) { load_compare(p, static_cast<uint16_t>(pwm()->TBPRD.read()), 0); }

// The stage's entry into switching calls this in the same fast pass in which a protection may
// have just failed and tripped the outputs: a failed protection keeps them tripped.
void IC_PWM_On(SicPwm*) {
  if (icSmProt.state == PROT_FAIL || generalSmProt.state == PROT_FAIL) return;
  pwm()->TZCLR = k1921::TZ_OST;
}

void IC_PWM_Off(SicPwm* p) {
  pwm()->TZFRC = k1921::TZ_OST;
  IC_PWM_Switching(p);  // the next start begins in switching
}
