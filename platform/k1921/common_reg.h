#pragma once
// K1921VK01T common register block NT_COMMON_REG (clocks, PLL, peripheral resets, terminal
// functions). The documentation names the registers; their offsets inside the block are our
// choice, fixed here for both builds and for the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct CommonRegBlock {
  fw::Reg32 PLL_CTRL;   // +0x00 bits 8-15 PLL_DIV, bit 31 power-down
  fw::Reg32 PLL_OD;     // +0x04
  fw::Reg32 PLL_NR;     // +0x08
  fw::Reg32 PLL_NF;     // +0x0C
  fw::Reg32 SYS_CLK;    // +0x10 bits 0-2 SEL (request), bits 8-10 CURR_SRC (read back)
  fw::Reg32 APB_CLK;    // +0x14
  fw::Reg32 UART_CLK;   // +0x18
  fw::Reg32 SPI_CLK;    // +0x1C
  fw::Reg32 PER_RST0;   // +0x20
  fw::Reg32 PER_RST1;   // +0x24 bit 3 PWMRST1
  fw::Reg32 GPIODEN0;   // +0x28
  fw::Reg32 GPIODEN1;   // +0x2C
  fw::Reg32 GPIODEN2;   // +0x30
  fw::Reg32 GPIODEN3;   // +0x34
  fw::Reg32 ADC_CTRL0;  // +0x38
  fw::Reg32 ADC_CTRL1;  // +0x3C
  fw::Reg32 ADC_CTRL2;  // +0x40
  fw::Reg32 USB_CTRL;   // +0x44
  fw::Reg32 GPIOPCTL[8];  // +0x48 GPIOPCTLA ... GPIOPCTLH, 2 bits per pin
  fw::Reg32 GPIOQUALEN_GH;    // +0x68 input qualification on: port G pins in bits 0-15, H in 16-31
  fw::Reg32 GPIOQUALMODE_GH;  // +0x6C qualification mode, same bit layout
  fw::Reg32 GPIOQUALSAMPLE;   // +0x70 sampling period: port G in bits 0-15, port H in bits 16-31
  uint32_t reserved[35];  // room for the registers the images add
};
static_assert(sizeof(CommonRegBlock) == 0x100);
static_assert(__builtin_offsetof(CommonRegBlock, SYS_CLK) == 0x10);
static_assert(__builtin_offsetof(CommonRegBlock, GPIOPCTL) == 0x48 &&
              __builtin_offsetof(CommonRegBlock, GPIOQUALSAMPLE) == 0x70);

inline constexpr uint32_t kCommonRegBase = 0x80030000u;
inline CommonRegBlock* NT_COMMON_REG() { return fw::block_at<CommonRegBlock>(kCommonRegBase); }

using SYS_CLK_SEL = fw::Field<0, 3>;
using SYS_CLK_CURR_SRC = fw::Field<8, 3>;
using PLL_CTRL_PLL_DIV = fw::Field<8, 8>;
using PLL_CTRL_PD = fw::Field<31, 1>;
inline constexpr uint32_t SYS_CLK_SRC_REF = 0;  // the 12 MHz reference oscillator
inline constexpr uint32_t SYS_CLK_SRC_PLL = 4;
inline constexpr uint32_t PER_RST1_PWMRST1 = 1u << 3;
inline constexpr uint32_t USB_CTRL_CLKSEL_CLKEN = 6;

// Main (boot) flash controller: the access time in wait states.
struct BootFlashBlock {
  fw::Reg32 T_ACC;  // +0x00
  uint32_t reserved[15];
};
static_assert(sizeof(BootFlashBlock) == 0x40);
inline constexpr uint32_t kBootFlashBase = 0xA001C000u;
inline BootFlashBlock* NT_BOOTFLASH() { return fw::block_at<BootFlashBlock>(kBootFlashBase); }

}  // namespace k1921
