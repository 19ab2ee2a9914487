#pragma once
// Interrupt statistics of the traction drive: counters, durations, maxima and loads of the
// fast, ADC-start and 1 ms interrupts, against thresholds at 95 percent of each period; and
// the records processor faults leave in the event log.
#include <cstddef>
#include <cstdint>

struct SSysTickers;
using TSysTickers = SSysTickers;

void SysTickers_reset(SSysTickers* p);
void SysTickers_ms_calc(SSysTickers* p);

struct SSysTickers {
  uint32_t counter_main_loop;
  uint32_t background_drop_counter;
  uint16_t CounterCAP_isr;
  uint16_t cap0_counter, cap1_counter, cap2_counter;
  uint32_t overload_1msFlag;
  uint32_t counter_1ms;
  uint32_t T_ms, T_ms_max;
  uint32_t T_msProtect;
  uint32_t prevCpuTimer_ms;
  float T_ms_LoadPercent, T_ms_LoadPercentMax;
  uint32_t counter_PWM;
  uint32_t dropCounter_PWM;
  uint32_t T_pwm, T_pwm_max, T_pwmProtect, prevCpuTimer_pwm;
  float T_pwm_LoadPercent, T_pwm_LoadPercentMax;
  uint32_t counter_ADC, T_adc, T_adc_max, T_adcProtect, prevCpuTimer_adc;
  float T_adc_LoadPercent, T_adc_LoadPercentMax;
  void (*reset)(SSysTickers*);
  void (*ms_calc)(SSysTickers*);
};

inline constexpr SSysTickers SYS_TICKERS_DEFAULTS = {
    .reset = SysTickers_reset,
    .ms_calc = SysTickers_ms_calc,
};

static_assert(offsetof(SSysTickers, overload_1msFlag) == 16 && offsetof(SSysTickers, counter_PWM) == 48 &&
              offsetof(SSysTickers, counter_ADC) == 80 && offsetof(SSysTickers, T_adc_LoadPercentMax) == 104);

extern TSysTickers sysTickers;

// 1 ms threshold: 95 percent of the 100000 ticks of a millisecond.
inline constexpr uint32_t SYS_TICKERS_MS_PROTECT = 95000u;

// Processor-fault codes; the record code is code * 256 + 8.
inline constexpr uint16_t NMI_FAULT_CODE = 1;
inline constexpr uint16_t HARD_FAULT_CODE = 2;
inline constexpr uint16_t MEM_MANAGE_FAULT_CODE = 3;
inline constexpr uint16_t BUS_FAULT_CODE = 4;
inline constexpr uint16_t USAGE_FAULT_CODE = 5;
inline constexpr uint16_t PWM_WATCHDOG_EVENT = 0xA08;  // fast interrupt lost (system supervisor)

// Writes one event record through to the parameter memory at once, behind the events already
// queued, for records that must survive a stop or reset that follows.
void td_log_now(uint16_t code);
// Writes the three records of one processor fault: its code, then the low and the high half
// of the address, each moved to parameter memory and flushed before the next.
void writeNMItoFaults(uint32_t address, uint16_t code);
// The common body of the fault vectors: PWM blocked, the records written from the stacked
// frame, then the core stays here. Returns only on the host, for tests.
void td_processor_fault(const uint32_t* frame, uint16_t code);
// Offset of the fault address in the stacked frame, in words: the stacked return address
// (program counter) of the interrupted code.
inline constexpr unsigned FAULT_FRAME_PC_WORD = 6;

extern "C" void NMI_Handler();
extern "C" void HardFault_Handler();
extern "C" void MemManage_Handler();
extern "C" void BusFault_Handler();
extern "C" void UsageFault_Handler();
