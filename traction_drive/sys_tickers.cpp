#include "traction_drive/sys_tickers.h"

#include "common/logger.h"
#include "k1921/user_memory.h"
#include "traction_drive/ports.h"

namespace {
float percent(uint32_t value, uint32_t threshold) {
  // Before the first computation the thresholds are 0: no load to report yet.
  if (threshold == 0) return 0.0f;
  return static_cast<float>(value) / static_cast<float>(threshold) * 100.0f;
}
}  // namespace

void SysTickers_ms_calc(SSysTickers* p) {
  p->T_msProtect = SYS_TICKERS_MS_PROTECT;
  p->T_ms_LoadPercent = percent(p->T_ms, p->T_msProtect);
  p->T_ms_LoadPercentMax = percent(p->T_ms_max, p->T_msProtect);
  // The PWM timers count up and down: one carrier period is 2 * k_pwm ticks.
  const uint32_t k_pwm = td::port::pwm_k_pwm();
  const uint32_t pwm_period = 2u * k_pwm;
  p->T_pwmProtect = pwm_period * 95u / 100u;
  p->T_pwm_LoadPercent = percent(p->T_pwm, p->T_pwmProtect);
  p->T_pwm_LoadPercentMax = percent(p->T_pwm_max, p->T_pwmProtect);
  const uint32_t k_adc = td::port::pwm_k_adc_int();
  p->T_adcProtect = k_adc == 0 ? p->T_pwmProtect : pwm_period * 95u / (100u * k_adc);
  p->T_adc_LoadPercent = percent(p->T_adc, p->T_adcProtect);
  p->T_adc_LoadPercentMax = percent(p->T_adc_max, p->T_adcProtect);
}

void SysTickers_reset(SSysTickers* p) {
  p->T_ms_max = 0;
  p->T_pwm_max = 0;
  p->T_adc_max = 0;
}

void td_log_now(uint16_t code) {
  // A record written from a fault or before a reset must not be refused or left queued: the
  // interrupted queue operation never resumes, and events already queued are stored first.
  FaultLog.FIFO.busy_flag = 0;
  for (uint16_t i = 0; i < LOG_FIFO_SIZE && FaultLog.FIFO.number_of_msgs != 0; ++i) FaultLog.background_calc(&FaultLog);
  FaultLog.write(&FaultLog, code);
  FaultLog.background_calc(&FaultLog);
  userMemory.flush(&userMemory);
}

void writeNMItoFaults(uint32_t address, uint16_t code) {
  td_log_now(static_cast<uint16_t>(code * 256u + 8u));
  td_log_now(static_cast<uint16_t>(address & 0xFFFFu));
  td_log_now(static_cast<uint16_t>(address >> 16));
}

void td_processor_fault(const uint32_t* frame, uint16_t code) {
  td::port::pwm_off();
  writeNMItoFaults(frame[FAULT_FRAME_PC_WORD], code);
#if FW_TARGET
  for (;;) {
  }
#endif
}

#if FW_TARGET
extern "C" [[noreturn]] void td_fault_entry(const uint32_t* frame, uint32_t code) {
  td_processor_fault(frame, static_cast<uint16_t>(code));
  for (;;) {
  }
}
// The exception entry leaves the interrupted code's frame on the stack it was using.
#define TD_FAULT_VECTOR(name, code)               \
  extern "C" __attribute__((naked)) void name() { \
    __asm volatile(                               \
        "tst lr, #4\n"                            \
        "ite eq\n"                                \
        "mrseq r0, msp\n"                         \
        "mrsne r0, psp\n"                         \
        "movs r1, #" #code "\n"                   \
        "b td_fault_entry\n");                    \
  }
#else
// On the host there is no stacked frame: the handlers record address 0.
#define TD_FAULT_VECTOR(name, code)   \
  extern "C" void name() {            \
    const uint32_t frame[8] = {};     \
    td_processor_fault(frame, code);  \
  }
#endif

// Codes as NMI_FAULT_CODE ... USAGE_FAULT_CODE (literals for the assembler).
static_assert(NMI_FAULT_CODE == 1 && HARD_FAULT_CODE == 2 && MEM_MANAGE_FAULT_CODE == 3 && BUS_FAULT_CODE == 4 &&
              USAGE_FAULT_CODE == 5);
TD_FAULT_VECTOR(NMI_Handler, 1)
TD_FAULT_VECTOR(HardFault_Handler, 2)
TD_FAULT_VECTOR(MemManage_Handler, 3)
TD_FAULT_VECTOR(BusFault_Handler, 4)
TD_FAULT_VECTOR(UsageFault_Handler, 5)
