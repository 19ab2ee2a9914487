#include "k1921/startup.h"

#include "platform/core/cortex_m.h"
#include "platform/core/fw_image.h"
#include "platform/core/fw_irq.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"

using namespace k1921;

namespace {

void pause(uint32_t passes) {
  for (uint32_t i = 0; i < passes; ++i) {
    __asm volatile("" ::: "memory");  // keeps the delay loop from being optimised away
  }
}

// Final pin-function values of the safe state, 2 bits per pin; pins marked kKeep are not
// written (they keep what the bootloader left, with their alternate function).
constexpr uint8_t kKeep = 0xFF;
constexpr uint8_t kPinFunction[kGpioPorts][16] = {
    /* A */ {2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    /* B */ {kKeep, kKeep, kKeep, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* C */ {2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    /* D */ {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0},
    /* E */ {2, kKeep, 2, 2, 2, 2, 2, 0, 2, 2, kKeep, 2, 0, 0, 0, 0},
    /* F */ {2, 2, 1, 2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
    /* G */ {0, 0, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2, 0, 0, 0},
    /* H */ {0, 1, 1, 1, 1, 1, 1, 1, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep},
};

// Pins whose alternate function the safe state keeps: B0-B2, D11, E0, E1, E10.
constexpr uint32_t kAltFuncKept[kGpioPorts] = {0, 0x7u, 0, 1u << 11, (1u << 0) | (1u << 1) | (1u << 10), 0, 0, 0};

}  // namespace

void Init_Clk_Pll_Div_Fvco200() {
  CommonRegBlock* r = NT_COMMON_REG();
  // The switch waits have no time limit: a clock source that never reports itself selected
  // stops the start-up here, before anything runs on a wrong clock.
  do {
    r->SYS_CLK = SYS_CLK_SRC_REF;
    pause(50);
  } while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != SYS_CLK_SRC_REF);
  r->PLL_OD = 0;
  r->PLL_NR = 1;
  r->PLL_CTRL.modify(PLL_CTRL_PLL_DIV::mask, 0);
  r->PLL_NF = 48;  // a 200 MHz VCO from the 12 MHz crystal: the 100 MHz system clock
  r->SYS_CLK = SYS_CLK_SRC_PLL;
  while (SYS_CLK_CURR_SRC::get(r->SYS_CLK) != SYS_CLK_SRC_PLL) {
    pause(250);
  }
}

void InitCLK() {
  CommonRegBlock* r = NT_COMMON_REG();
  NT_BOOTFLASH()->T_ACC = 6;  // flash access time for 100 MHz
  r->USB_CTRL = USB_CTRL_CLKSEL_CLKEN;
  r->PER_RST1 |= PER_RST1_PWMRST1;
  Init_Clk_Pll_Div_Fvco200();
  r->APB_CLK = 0x010FFFFFu;  // both QEP units, comparator, PWM0-8, watchdog, ADC; I2C off
  for (int i = 0; i < 100; ++i) {
    r->PER_RST0 = 0;
    r->PER_RST1 = 0;
  }
  r->PER_RST0 = 0xFFFFFFFFu;
  r->PER_RST1 = 0xFFFFFFFFu;
  r->GPIODEN0 = 0xFFFFFFFFu;
  r->GPIODEN1 = 0xFFFFFFFFu;
  r->GPIODEN2 = 0xFFFFFFFFu;
  r->GPIODEN3 = 0xFFFFFFFFu;
  r->ADC_CTRL0 = 0x0F0F0F0Fu;  // ADC modules 0-11: clock on, divider on, divider field 3
  r->ADC_CTRL1 = 0x0F0F0F0Fu;
  r->ADC_CTRL2 = 0x0F0F0F0Fu;
  r->UART_CLK = 0x07070707u;
  r->SPI_CLK = 0x00070000u;  // SPI2 only
}

void FPUInit() { fw::enable_fpu(); }

void K1921VK01T_GPIO_SafeInit() {
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    NT_GPIO(port)->ALTFUNCCLR = ~kAltFuncKept[port];
  }
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    NT_GPIO(port)->OUTENCLR = 0xFFFFFFFFu;
  }
  CommonRegBlock* r = NT_COMMON_REG();
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    for (unsigned pin = 0; pin < 16; ++pin) {
      const uint8_t f = kPinFunction[port][pin];
      if (f == kKeep) continue;
      r->GPIOPCTL[port].modify(3u << (2 * pin), static_cast<uint32_t>(f) << (2 * pin));
    }
  }
}

void SystemInit() {
  InitCLK();
  FPUInit();
  K1921VK01T_GPIO_SafeInit();
}

// converter_brake brings its own software reset and reset handler, which record the reset
// cause first.
#if !FW_IMAGE_CONVERTER_BRAKE
void propReset() {
#if FW_TARGET
  fw::cm4::scb()->AIRCR = 0x05FA0004u;
  __DSB();
#else
  NVIC_SystemReset();
#endif
}
#endif  // !FW_IMAGE_CONVERTER_BRAKE

void defaultISRhandler() {}

void defaultFaultHandler() {
  fw::irq_save();
#if FW_TARGET
  for (;;) {
    __asm volatile("bkpt 0x01");
  }
#endif
}

#if FW_TARGET && !FW_IMAGE_CONVERTER_BRAKE
extern "C" {
extern uint8_t _sidata, _sdata, _edata, _sbss, _ebss;
int main();
}

// The bootloader jumps here with its own stack; the handler copies and clears RAM, enables
// the FPU, then sets the application's stack and enters main.
extern "C" __attribute__((naked, noreturn)) void Reset_Handler() {
  __asm volatile(
      K1921_STARTUP_COPY_DATA_CLEAR_BSS
      "  ldr r0, =0xE000ED88\n"  // CPACR: full access to coprocessors 10 and 11
      "  ldr r1, [r0]\n"
      "  orr r1, r1, #0x00300000\n"
      "  str r1, [r0]\n"
      "  orr r1, r1, #0x00C00000\n"
      "  str r1, [r0]\n"
      "  dsb\n"
      "  isb\n"
      "  ldr r0, =0x2002FFFC\n"
      "  msr msp, r0\n"
      "  bl main\n"
      "5: b 5b\n");
}
#endif
