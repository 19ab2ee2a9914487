// The register parts of the board services: capture unit 3 (torque sensor). The LEDs' PWM
// outputs and the ADC of the supply monitors have no register access here yet: the LED ramps
// run without output and the monitors see zero samples.
#include "platform/k1921/cap.h"
#include "traction_master/board.h"

namespace {
constexpr unsigned kTorqueCap = 3;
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
  p->step1 = 10;
  p->step2 = 20;
}

void LED_msCalc(Sled* p) {
  p->cmp1 = LED_step(p->cmp1, p->step1, &p->dir1);
  p->cmp2 = LED_step(p->cmp2, p->step2, &p->dir2);
}

void AdcDrv_init(SAdcDrv* p) {
  p->firstTemperatureMeasurement = 1;
  p->firstMonitorsMeasurement = 1;
}

void AdcDrv_ms_calc(SAdcDrv* p) {
  p->pwrMon075.calc(&p->pwrMon075, 0);
  p->pwrMon003.calc(&p->pwrMon003, 0);
  p->pwrMon15.calc(&p->pwrMon15, 0);
  if (p->firstMonitorsMeasurement == 1) p->firstMonitorsMeasurement = 0;
}
