// Vector table of the traction drive, in flash at the application's start; the reset handler
// copies it to the start of RAM and points the table base there.
#include <array>

#include "k1921/co_can_k1921.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"

#if FW_TARGET
extern "C" uint32_t _estack;
extern "C" void Reset_Handler();
#endif

namespace {

using Table = std::array<fw::Vector, TD_VECTORS - 1>;

constexpr Table handlers() {
  Table t{};
  for (unsigned v = 1; v < TD_VECTORS; ++v) t[v - 1] = td::defaultISRhandler;
  auto at = [&t](unsigned vector, fw::Vector f) { t[vector - 1] = f; };
#if FW_TARGET
  at(1, Reset_Handler);
#else
  at(1, nullptr);  // on the host the boot runner enters the image
#endif
  at(2, NMI_Handler);
  at(3, HardFault_Handler);
  at(4, MemManage_Handler);
  at(5, BusFault_Handler);
  at(6, UsageFault_Handler);
  at(16 + TD_IRQ_1MS, TIM1_IRQHandler);
  at(16 + TD_IRQ_EPWM0, EPWM_0_IRQHandler);
  at(16 + TD_IRQ_FAST, EPWM_3_IRQHandler);
  at(16 + TD_IRQ_ADC_START, EPWM_8_IRQHandler);
  at(16 + TD_IRQ_CAP3, ECAP3_IRQHandler);
  at(16 + TD_IRQ_CAP4, ECAP4_IRQHandler);
  at(16 + TD_IRQ_CAP5, ECAP5_IRQHandler);
  at(16 + TD_IRQ_CAN1, CAN1_IRQHandler);
  at(16 + TD_IRQ_CAN2, CAN2_IRQHandler);
  return t;
}

}  // namespace

#if FW_TARGET
__attribute__((section(".isr_vector"), used)) constinit const TdVectorTable td_vectors = {
    &_estack, handlers()};
#else
constinit const TdVectorTable td_vectors = {nullptr, handlers()};
#endif
