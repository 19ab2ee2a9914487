/*
 * Regulates two analogue outputs as PWM duties on one timer. DAC_PWM_init sets the timer going;
 * after that each DAC_PWM_calc call takes both channels through DAC_REG_calc, which picks a
 * reference by protection state, smooths it where the build has the filter, regulates on Feedback
 * and returns a compare value. Feedback is only read here, so it must be refreshed before the
 * call, and the filter counts each call as 0.001 s.
 */
#include "dio_module/dac_pwm.h"

#include "common/iq_math.h"
#include "dio_module/sm_protect.h"
#include "platform/core/fw_reg.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/timer.h"

namespace {
constexpr TPidReg3 dac_pid() {
  TPidReg3 pid = PIDREG3_DEFAULTS;
  pid.pid_out_max = _IQ(1.0);
  pid.pid_out_min = 0;
  pid.DeadZone = 0;
  pid.DiffDelim = 0;
  return pid;
}
constexpr TdacReg dac_defaults() {
  TdacReg d{};
  d.pid = dac_pid();
#if !FW_IMAGE_DIO_MODULE_EARLY
  d.filter_T = DAC_FILTER_T_MIN;
#endif
  d.Max = _IQ(1.0);
  d.calc = DAC_REG_calc;
  return d;
}
}  // namespace

constinit TdacPWM dacPWM = {.dac1 = dac_defaults(), .dac2 = dac_defaults(), .init = DAC_PWM_init,
                            .calc = DAC_PWM_calc};

void DAC_PWM_init(TdacPWM*) {
  using namespace gd32;
  TimerRegs& t = timer_regs(DAC_PWM_TIMER);
  t.CTL0 = 0;
  t.PSC = 0;
  t.CAR = DAC_PWM_PERIOD;
  // Channels 2 and 3: PWM mode 1 (inactive while the count is below the compare value) with
  // compare shadow; outputs enabled, active high.
  t.CHCTL1 = TIMER_CHCTL1_CH2COMCTL::val(TIMER_OC_MODE_PWM1) | TIMER_CHCTL1_CH2COMSEN::mask |
             TIMER_CHCTL1_CH3COMCTL::val(TIMER_OC_MODE_PWM1) | TIMER_CHCTL1_CH3COMSEN::mask;
  t.CHCTL2 = TIMER_CHCTL2_CHxEN(DAC_PWM_CH_DAC2) | TIMER_CHCTL2_CHxEN(DAC_PWM_CH_DAC1);
  constexpr uint32_t kPortB = GPIOC - kGPIOStride;
  gpio_af_set(kPortB, 2, GPIO_PIN_0 | GPIO_PIN_1);
  gpio_mode_set(kPortB, GPIO_MODE_AF, GPIO_PUPD_NONE, GPIO_PIN_0 | GPIO_PIN_1);
  gpio_output_options_set(kPortB, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, GPIO_PIN_0 | GPIO_PIN_1);
  t.CTL0 = TIMER_CTL0_ARSE::mask | TIMER_CTL0_CEN::mask;
}

uint16_t DAC_REG_calc(TdacReg* p, uint32_t period) {
  // With fault_reaction 0 the output follows Value in every protection state. In a combination
  // that neither branch covers, Reference keeps its last value.
  if (p->fault_reaction == 0 || sm_prot.state == PROT_ON_OK) {
    // Value 0.5 with Min 0.2 and Max 1.0 gives 0.2 + 0.5 x 0.8 = 0.6.
    p->Reference = p->Min + _IQmpy(p->Value, p->Max - p->Min);
  } else if (p->fault_reaction == 1 && sm_prot.state == PROT_FAIL) {
    p->Reference = p->Min + _IQmpy(p->fault_Value, p->Max - p->Min);
  }
#if FW_IMAGE_DIO_MODULE_EARLY
  p->pid.pid_ref_reg3 = p->Reference;  // no reference filter on the earlier revision
#else
  // The lower bound rules out a division by zero and a filter gain above 1.
  const int32_t t = p->filter_T < DAC_FILTER_T_MIN ? DAC_FILTER_T_MIN : p->filter_T;
  // A filter_T of 0.01 s moves output_value by a tenth of the remaining distance per call, the
  // minimum of 0.001 s by all of it.
  p->output_value = fw::iq::wrap_add(p->output_value, _IQmpy(_IQdiv(DAC_STEP_TS, t),
                                                             fw::iq::wrap_sub(p->Reference, p->output_value)));
  p->pid.pid_ref_reg3 = p->output_value;
#endif
  p->pid.pid_fdb_reg3 = p->Feedback;
  p->pid.calc(&p->pid);
  p->Output = p->pid.pid_out_reg3;
  // An IQ24 fraction times a plain integer gives a plain integer: 0.5 of 20000 becomes 10000.
  return static_cast<uint16_t>(_IQmpy(p->Output, static_cast<int32_t>(period)));
}

void DAC_PWM_calc(TdacPWM* p) {
#if !FW_IMAGE_DIO_MODULE_EARLY
  if (p->dac1.filter_T <= DAC_FILTER_T_MIN - 1) p->dac1.filter_T = DAC_FILTER_T_MIN;
  if (p->dac2.filter_T <= DAC_FILTER_T_MIN - 1) p->dac2.filter_T = DAC_FILTER_T_MIN;
#endif
  gd32::TimerRegs& t = gd32::timer_regs(DAC_PWM_TIMER);
  const uint32_t period = t.CAR.read();
  t.CHCV[DAC_PWM_CH_DAC2] = p->dac2.calc(&p->dac2, period);
  t.CHCV[DAC_PWM_CH_DAC1] = p->dac1.calc(&p->dac1, period);
}
