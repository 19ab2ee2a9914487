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
