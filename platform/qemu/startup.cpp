// Reset path of the emulated test board: data copy, bss clear, FPU on, main, exit.
#include <cstdint>
#include <cstring>

#include "platform/core/cortex_m.h"
#include "platform/qemu/semihost.h"

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
int main();
void Reset_Handler();
void Fault_Handler();
}

namespace {
uint32_t semihost_call(uint32_t op, const void* arg) {
  register uint32_t r0 __asm("r0") = op;
  register const void* r1 __asm("r1") = arg;
  __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}
}  // namespace

namespace fw::semihost {
void write(const char* text) { semihost_call(0x04, text); }  // SYS_WRITE0
void exit(bool success) {
  // SYS_EXIT with ADP_Stopped_ApplicationExit ends qemu with status 0; any other reason with 1.
  semihost_call(0x18, reinterpret_cast<const void*>(success ? 0x20026u : 0x20024u));
  for (;;) {
  }
}
}  // namespace fw::semihost

extern "C" void Reset_Handler() {
  fw::enable_fpu();
  const uint32_t* src = &_sidata;
  for (uint32_t* dst = &_sdata; dst < &_edata;) *dst++ = *src++;
  for (uint32_t* dst = &_sbss; dst < &_ebss;) *dst++ = 0;
  const int rc = main();
  fw::semihost::exit(rc == 0);
}

extern "C" void Fault_Handler() {
  fw::semihost::write("fault exception\n");
  fw::semihost::exit(false);
}

__attribute__((section(".isr_vector"), used)) const void* const g_vectors[16] = {
    &_estack,
    reinterpret_cast<const void*>(&Reset_Handler),
    reinterpret_cast<const void*>(&Fault_Handler),  // NMI
    reinterpret_cast<const void*>(&Fault_Handler),  // HardFault
    reinterpret_cast<const void*>(&Fault_Handler),  // MemManage
    reinterpret_cast<const void*>(&Fault_Handler),  // BusFault
    reinterpret_cast<const void*>(&Fault_Handler),  // UsageFault
};
