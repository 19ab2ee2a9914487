// Vector table of the traction master, in flash at the application's start; start-up copies it
// to the start of RAM and points the vector-table base there.
#include <array>

#include "k1921/co_can_k1921.h"
#include "k1921/startup.h"
#include "platform/k1921/can.h"
#include "traction_master/sm_sys.h"

#if FW_TARGET
extern "C" uint32_t _estack;
#endif

namespace {
constexpr unsigned kFirstFault = 2;  // NMI
constexpr unsigned kLastFault = 6;   // usage fault

constexpr std::array<fw::Vector, TM_VECTORS - 1> handlers() {
  std::array<fw::Vector, TM_VECTORS - 1> h{};
  for (unsigned v = 1; v < TM_VECTORS; ++v) {
    fw::Vector f = defaultISRhandler;
    if (v >= kFirstFault && v <= kLastFault) f = defaultFaultHandler;
    if (v == 16 + TM_TIMER1_IRQ) f = TIM1_IRQHandler;
    if (v == 16 + k1921::CAN1_IRQn) f = CAN1_IRQHandler;
    if (v == 16 + k1921::CAN2_IRQn) f = CAN2_IRQHandler;
    h[v - 1] = f;
  }
#if FW_TARGET
  h[0] = Reset_Handler;
#else
  h[0] = nullptr;  // on the host the boot runner enters the image
#endif
  return h;
}
}  // namespace

#if FW_TARGET
__attribute__((section(".isr_vector"), used))
constinit const TmVectorTable tm_vectors = {&_estack, handlers()};
#else
constinit const TmVectorTable tm_vectors = {nullptr, handlers()};
#endif
