// Vector table of converter_brake, in flash at the application's start; main copies it to RAM.
#include <array>

#include "converter_brake/adc_drv.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/reset_cause.h"
#include "converter_brake/sm_sys.h"
#include "k1921/co_can_k1921.h"
#include "k1921/startup.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/can.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/wdt.h"

#if FW_TARGET
// Supplied by the linker script; its address is the initial stack pointer, and its contents are
// not read.
extern "C" uint32_t _estack;
#endif

namespace {
// Entry h[v - 1] holds vector v, because vector 0, the stack pointer, is a separate member of the
// table.
constexpr std::array<fw::Vector, CB_VECTORS - 1> handlers() {
  std::array<fw::Vector, CB_VECTORS - 1> h{};
  // Runs before the specific assignments, which would otherwise be overwritten, and leaves no
  // vector null.
  for (unsigned v = 1; v < CB_VECTORS; ++v) h[v - 1] = defaultISRhandler;
  h[2 - 1] = NMI_Handler;
  h[3 - 1] = HardFault_Handler;
  h[4 - 1] = MemManage_Handler;
  h[5 - 1] = BusFault_Handler;
  h[6 - 1] = UsageFault_Handler;
  // Device interrupts follow the 16 system vectors of the Cortex-M, so IRQ 0 lands in h[15].
  h[16 + k1921::WDT_IRQn - 1] = WWDG_IRQHandler;
  h[16 + TIM0_IRQn - 1] = TIM0_IRQHandler;
  h[16 + TIM1_IRQn - 1] = TIM1_IRQHandler;
  h[16 + k1921::EPWM_TZ_0_IRQn - 1] = EPWM_TZ_0_IRQHandler;
  h[16 + k1921::ADC_SEQ0_IRQn - 1] = ADC_SEQ0_IRQHandler;
  h[16 + k1921::CAN1_IRQn - 1] = CAN1_IRQHandler;
  h[16 + k1921::CAN2_IRQn - 1] = CAN2_IRQHandler;
#if FW_TARGET
  h[0] = Reset_Handler;
#else
  h[0] = nullptr;  // on the host the boot runner enters the image
#endif
  return h;
}
}  // namespace

#if FW_TARGET
// The used attribute keeps the table although no code here refers to it.
__attribute__((section(".isr_vector"), used)) constinit const CbVectorTable cb_vectors = {&_estack, handlers()};
#else
constinit const CbVectorTable cb_vectors = {nullptr, handlers()};
#endif
