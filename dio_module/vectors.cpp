// Vector table of the I/O module, in flash at the application's start (0x08008000), and on the
// chip the reset handler.
#include <array>

#include "dio_module/can_gd32.h"
#include "dio_module/sm_sys.h"
#include "platform/core/cortex_m.h"
#include "platform/gd32/basic_timer.h"
#include "platform/gd32/misc.h"

namespace {
constexpr unsigned kVectors = 16 + 82;  // core vectors and the GD32F405's interrupt lines

void default_handler() {
  for (;;) {
  }
}
}  // namespace

#if FW_TARGET
extern "C" uint32_t _estack, _sidata, _sdata, _edata, _sbss, _ebss;
extern "C" int main();

namespace {
constexpr uint32_t kRcu = 0x40023800u;
inline volatile uint32_t& reg(uint32_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
constexpr uint32_t kPolls = 100000u;

// 200 MHz from the 8 MHz crystal through the PLL (8 / 8 x 400 / 2); AHB 200, APB2 100, APB1
// 50 MHz. Bounded waits: without the crystal the board stays on its 16 MHz internal clock.
void start_system_clock() {
  reg(kRcu + 0x00) = reg(kRcu + 0x00) | 1u << 16;  // HXTALEN
  uint32_t n = 0;
  while ((reg(kRcu + 0x00) & 1u << 17) == 0 && ++n < kPolls) {
  }
  if ((reg(kRcu + 0x00) & 1u << 17) == 0) return;
  reg(0x40023C00u) = (reg(0x40023C00u) & ~0xFu) | 6u;             // flash wait states
  reg(kRcu + 0x08) = (reg(kRcu + 0x08) & ~0xFCF0u) | 5u << 10 | 4u << 13;  // APB1 /4, APB2 /2
  reg(kRcu + 0x04) = 8u | 400u << 6 | 0u << 16 | 1u << 22 | 9u << 24;     // PSC 8, N 400, P 2, HXTAL, Q 9
  reg(kRcu + 0x00) = reg(kRcu + 0x00) | 1u << 24;  // PLLEN
  n = 0;
  while ((reg(kRcu + 0x00) & 1u << 25) == 0 && ++n < kPolls) {
  }
  if ((reg(kRcu + 0x00) & 1u << 25) == 0) return;
  reg(kRcu + 0x08) = (reg(kRcu + 0x08) & ~3u) | 2u;  // system clock from the PLL
  n = 0;
  while (((reg(kRcu + 0x08) >> 2) & 3u) != 2u && ++n < kPolls) {
  }
}
}  // namespace

extern "C" __attribute__((noreturn)) void Reset_Handler() {
  start_system_clock();
  uint32_t* src = &_sidata;
  for (uint32_t* d = &_sdata; d < &_edata;) *d++ = *src++;
  for (uint32_t* d = &_sbss; d < &_ebss;) *d++ = 0;
  fw::enable_fpu();
  main();
  for (;;) {
  }
}
#endif

namespace {
constexpr std::array<fw::Vector, kVectors - 1> handlers() {
  std::array<fw::Vector, kVectors - 1> h{};
  for (auto& v : h) v = default_handler;
#if FW_TARGET
  h[0] = Reset_Handler;
#else
  h[0] = nullptr;  // on the host the boot runner enters the image
#endif
  h[16 + TIMER1_IRQn - 1] = TIMER1_IRQHandler;
#if !FW_IMAGE_DIO_MODULE_EARLY
  h[16 + TIMER5_DAC_IRQn - 1] = TIMER5_DAC_IRQHandler;
#endif
  h[16 + TIMER6_IRQn - 1] = TIMER6_IRQHandler;
  h[16 + CAN1_TX_IRQn - 1] = CAN1_TX_IRQHandler;
  h[16 + CAN1_RX0_IRQn - 1] = CAN1_RX0_IRQHandler;
  return h;
}
}  // namespace

// Entry 0 is the initial stack pointer, then the handlers (entry 1 the reset handler).
struct DioVectorTable {
  const void* initial_sp;
  std::array<fw::Vector, kVectors - 1> handlers;
};
static_assert(sizeof(DioVectorTable) == kVectors * sizeof(void*));

#if FW_TARGET
__attribute__((section(".isr_vector"), used)) constinit const DioVectorTable dio_vectors = {&_estack, handlers()};
#else
constinit const DioVectorTable dio_vectors = {nullptr, handlers()};
#endif

const fw::Vector* dio_vector_table() { return reinterpret_cast<const fw::Vector*>(&dio_vectors); }
