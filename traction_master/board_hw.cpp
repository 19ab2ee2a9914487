// The register parts of the board services: capture unit 3 (torque sensor), PWM units 1 and 2
// (LEDs) and the ADC with its supply monitors.
#include <initializer_list>

#include "platform/k1921/adc.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/pwm.h"
#include "traction_master/board.h"

namespace {
constexpr unsigned kTorqueCap = 3;
constexpr unsigned kLedPwm1 = 1, kLedPwm2 = 2;
constexpr unsigned kMonitorChannel075 = 18, kMonitorChannel003 = 19, kMonitorChannel15 = 10;
constexpr uint8_t kSeq1Channels[8] = {0, 4, 6, 7, 10, 15, 18, 19};

void led_write(unsigned pwm, uint16_t cmp) {
  k1921::NT_PWM(pwm)->CMPB.modify(0xFFFF0000u, static_cast<uint32_t>(cmp) << 16);
}
}  // namespace

void TrqMeasure_Init(StrqMeasure*) {
  k1921::CapBlock* c = k1921::NT_CAP(kTorqueCap);
  c->ECEINT = 0;
  c->ECCLR = 0xFFFF;
  c->ECCTL0.modify(k1921::ECCTL0_CAPLDEN::mask, 0);
  c->ECCTL1.modify(k1921::ECCTL1_TSCTRSTOP::mask, 0);
  c->ECCTL0 = k1921::ECCTL0_PRESCALE::val(0) | k1921::ECCTL0_CAP0_POL::val(1) | k1921::ECCTL0_CAP1_POL::val(1) |
              k1921::ECCTL0_CTR_RST1::val(0) | k1921::ECCTL0_CTR_RST2::val(0);
  c->ECCTL1 = k1921::ECCTL1_CONT_ONESHT::val(0) | k1921::ECCTL1_STOP_WRAP::val(1);
  c->ECCTL0.modify(k1921::ECCTL0_CAPLDEN::mask, k1921::ECCTL0_CAPLDEN::val(1));
  c->ECCTL1.modify(k1921::ECCTL1_CAP_APWM::mask, 0);
  c->ECCTL1.modify(k1921::ECCTL1_TSCTRSTOP::mask, k1921::ECCTL1_TSCTRSTOP::val(1));
}

void TrqMeasure_MsCalc(StrqMeasure* p) {
  k1921::CapBlock* c = k1921::NT_CAP(kTorqueCap);
  const uint32_t cap0 = c->CAP0;
  const uint32_t cap1 = c->CAP1;
  TrqMeasure_Update(p, cap0, cap1);
}

void LED_init(Sled* p) {
  for (unsigned n : {kLedPwm1, kLedPwm2}) {
    k1921::PwmBlock* b = k1921::NT_PWM(n);
    b->TBPRD = LED_PWM_PERIOD;
    b->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UP) | k1921::TBCTL_HSPCLKDIV::val(k1921::TB_HSDIV1) |
               k1921::TBCTL_CLKDIV::val(k1921::TB_DIV1);
    // Output B low at the compare-B match while counting up, high at the period.
    b->AQCTLB = k1921::AQ_CBU::val(k1921::AQ_CLEAR) | k1921::AQ_PRD::val(k1921::AQ_SET);
  }
  // Starts the time bases of all nine units at once, also those that trigger the ADC.
  k1921::NT_PWM_SYNC()->PWM_SYNC = k1921::PWM_SYNC_ALL;
  p->step1 = 10;
  p->step2 = 20;
}

void LED_msCalc(Sled* p) {
  p->cmp1 = LED_step(p->cmp1, p->step1, &p->dir1);
  led_write(kLedPwm1, p->cmp1);
  p->cmp2 = LED_step(p->cmp2, p->step2, &p->dir2);
  led_write(kLedPwm2, p->cmp2);
}

void AdcDrv_init(SAdcDrv* p) {
  p->firstTemperatureMeasurement = 1;
  p->firstMonitorsMeasurement = 1;
  k1921::AdcBlock* a = k1921::NT_ADC();
  a->SEQEN = 0;
  for (auto& s : a->SEQ) {
    s.SRQSEL = 0;
    s.DCEN = 0;
  }
  a->SEQEN = 0xFF;
  a->SEQ[0].SRQSEL = (1u << 13) | (1u << 14);
  uint32_t seq1 = 0;
  for (uint8_t ch : kSeq1Channels) seq1 |= 1u << ch;
  a->SEQ[1].SRQSEL = seq1;
  // Comparator n follows channel n, so that its DCVAL holds that channel's latest result.
  a->DC[13].DCCTL = 13;
  a->DC[14].DCCTL = 14;
  a->SEQ[0].DCEN = (1u << 13) | (1u << 14);
  for (uint8_t ch : kSeq1Channels) a->DC[ch].DCCTL = ch;
  a->SEQ[1].DCEN = seq1;
  // Sequencer 0 starts at the period of PWM unit 0, sequencer 1 at that of unit 6.
  a->EMUX = k1921::ADC_TRIG_PWM0_SOCA | (k1921::ADC_TRIG_PWM6_SOCA << 4);
  const unsigned trig[2] = {0, 6};
  const uint32_t period[2] = {500, 20000};
  for (unsigned k = 0; k < 2; ++k) {
    k1921::PwmBlock* b = k1921::NT_PWM(trig[k]);
    b->TBPRD = period[k];
    b->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UP);
    b->ETSEL = k1921::ETSEL_SOCASEL::val(k1921::ET_CTR_PRD) | k1921::ETSEL_SOCAEN;
  }
  for (auto& s : a->SEQ) s.SEQ_CTL = 0;  // restart and interrupt counts 0
  for (unsigned m = 0; m < k1921::kAdcModules; ++m) a->PP[m] = k1921::ADC_PP_OM_ACTIVE | k1921::ADC_PP_ENABLE;
}

void AdcDrv_ms_calc(SAdcDrv* p) {
  k1921::AdcBlock* a = k1921::NT_ADC();
  p->pwrMon075.calc(&p->pwrMon075, static_cast<int32_t>(a->DC[kMonitorChannel075].DCVAL & k1921::ADC_RESULT_MASK));
  p->pwrMon003.calc(&p->pwrMon003, static_cast<int32_t>(a->DC[kMonitorChannel003].DCVAL & k1921::ADC_RESULT_MASK));
  p->pwrMon15.calc(&p->pwrMon15, static_cast<int32_t>(a->DC[kMonitorChannel15].DCVAL & k1921::ADC_RESULT_MASK));
  if (p->firstMonitorsMeasurement == 1) p->firstMonitorsMeasurement = 0;
}
