#pragma once
// Start-up of the K1921VK01T boards: from the reset vector to the image's main, the clock
// system (12 MHz crystal, PLL with a 200 MHz VCO, 100 MHz system clock), the floating-point
// unit, peripheral clocks and resets, the safe state of every GPIO pin, the default interrupt
// handler and the software reset the stack uses.
#include <cstdint>

extern "C" void Reset_Handler();

void SystemInit();
void InitCLK();
void Init_Clk_Pll_Div_Fvco200();
void FPUInit();
void K1921VK01T_GPIO_SafeInit();
// The reset handlers' copy of the initialised data from flash and clearing of the zeroed data,
// word by word (fw_rules.ld asserts the bounds 4-aligned); uses r0-r3 and ends at label 4.
#define K1921_STARTUP_COPY_DATA_CLEAR_BSS \
  "  ldr r0, =_sidata\n"                  \
  "  ldr r1, =_sdata\n"                   \
  "  ldr r2, =_edata\n"                   \
  "1: cmp r1, r2\n"                       \
  "  bhs 2f\n"                            \
  "  ldr r3, [r0], #4\n"                  \
  "  str r3, [r1], #4\n"                  \
  "  b 1b\n"                              \
  "2: ldr r1, =_sbss\n"                   \
  "  ldr r2, =_ebss\n"                    \
  "  movs r3, #0\n"                       \
  "3: cmp r1, r2\n"                       \
  "  bhs 4f\n"                            \
  "  str r3, [r1], #4\n"                  \
  "  b 3b\n"                              \
  "4:\n"

// Software reset of the chip; it restarts through the bootloader.
void propReset();
// Handler of every interrupt vector without a handler of its own: returns at once.
void defaultISRhandler();
// Handler of the fault exceptions: returning from a fault would re-run the faulting
// instruction forever, so the core stops here with interrupts masked. The images' fault
// records take over from this point.
void defaultFaultHandler();

// Memory layout of the K1921 images (the linker script agrees, and asserts it).
inline constexpr uint32_t K1921_FLASH_APP_BASE = 0x00010000u;  // behind the CAN bootloader
inline constexpr uint32_t K1921_RAM_BASE = 0x20000000u;
inline constexpr uint32_t K1921_RAM_VECTORS_BYTES = 592u;  // 148 vectors
inline constexpr uint32_t K1921_STACK_TOP = 0x2002FFFCu;
