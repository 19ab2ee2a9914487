#pragma once
// K1921VK01T GPIO ports A-H (NT_GPIOA ... NT_GPIOH), one block of 0x1000 bytes each. The
// register names are the documentation's; the offsets are our choice, fixed here. The SET/CLR
// registers write ones to set or clear bits of the underlying OUTEN and ALTFUNC state; reading
// either of a pair returns that state.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct GpioBlock {
  fw::Reg32 DATA;        // +0x00 pin levels (read)
  fw::Reg32 DATAOUT;     // +0x04 output latch
  uint32_t reserved0[2];
  fw::Reg32 OUTENSET;    // +0x10
  fw::Reg32 OUTENCLR;    // +0x14
  fw::Reg32 ALTFUNCSET;  // +0x18
  fw::Reg32 ALTFUNCCLR;  // +0x1C
  uint32_t reserved1[248];
  // +0x400 masked access to pins 0-7: entry n writes bits 0-7 of the value to the pins k for
  // which bit k of n is set, and leaves the others; reading it gives those pins' levels.
  fw::Reg32 MASKLOWBYTE[256];
  // +0x800 masked access to pins 8-15: entry n writes bits 0-7 of the value to the pins 8 + k
  // for which bit k of n is set, and leaves the others; reading it gives those pins' levels.
  fw::Reg32 MASKHIGHBYTE[256];
  uint32_t reserved2[256];
};
static_assert(sizeof(GpioBlock) == 0x1000);
static_assert(__builtin_offsetof(GpioBlock, ALTFUNCCLR) == 0x1C);
static_assert(__builtin_offsetof(GpioBlock, MASKHIGHBYTE) == 0x800 && __builtin_offsetof(GpioBlock, MASKLOWBYTE) == 0x400);

inline constexpr uint32_t kGpioBase = 0x80010000u;
inline constexpr unsigned kGpioPorts = 8;  // A ... H
[[gnu::always_inline]] inline GpioBlock* NT_GPIO(unsigned port) { return fw::block_at<GpioBlock>(kGpioBase + 0x1000u * port); }

}  // namespace k1921
