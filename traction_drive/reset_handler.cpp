// Reset handler of the traction drive: its own stack first, then data, the vector table moved
// to RAM with the table base pointing there, the floating-point unit, and main.
#include <cstdint>

#include "k1921/startup.h"

#if FW_TARGET
extern "C" {
extern uint8_t _sidata, _sdata, _edata, _sbss, _ebss;
int main();

__attribute__((naked, noreturn)) void Reset_Handler() {
  __asm volatile(
      "  ldr r0, =0x2002FFFC\n"
      "  msr msp, r0\n"
      K1921_STARTUP_COPY_DATA_CLEAR_BSS
      // 150 vector words from the application's start to the start of RAM.
      "  ldr r0, =0x00010000\n"
      "  ldr r1, =0x20000000\n"
      "  movs r2, #150\n"
      "5: ldr r3, [r0], #4\n"
      "  str r3, [r1], #4\n"
      "  subs r2, r2, #1\n"
      "  bne 5b\n"
      "  ldr r0, =0xE000ED88\n"  // CPACR: coprocessors 10 and 11, full access
      "  ldr r1, [r0]\n"
      "  orr r1, r1, #0x00300000\n"
      "  str r1, [r0]\n"
      "  orr r1, r1, #0x00C00000\n"
      "  str r1, [r0]\n"
      "  dsb\n"
      "  isb\n"
      "  ldr r0, =0xE000ED08\n"  // VTOR
      "  ldr r1, =0x20000000\n"
      "  str r1, [r0]\n"
      "  dsb\n"
      "  bl main\n"
      "6: b 6b\n");
}
}
#endif
