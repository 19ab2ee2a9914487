#pragma once
// K1921VK01T watchdog NT_WDT: a down-counter with interrupt and reset, whose registers accept
// writes only while the lock register holds the lock-access value. Register names are the
// chip's; the base address and offsets are our choice, named here once for the firmware and
// the host model. Its clock and reset are bit 19 of APB_CLK and bit 0 of PER_RST0 in the
// common registers.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct WdtBlock {
  fw::Reg32 LOAD;     // +0x00 reload value
  fw::Reg32 VALUE;    // +0x04 counter (read)
  fw::Reg32 CTRL;     // +0x08 bit 0 interrupt enable, bit 1 reset enable
  fw::Reg32 INTCLR;   // +0x0C
  fw::Reg32 RIS;      // +0x10
  uint32_t reserved[763];
  fw::Reg32 LOCK;     // +0xC00 0x1ACCE551 unlocks the other registers, any other value locks
};
static_assert(__builtin_offsetof(WdtBlock, LOCK) == 0xC00);

inline constexpr uint32_t kWdtBase = 0x4001B000u;
inline WdtBlock* NT_WDT() { return fw::block_at<WdtBlock>(kWdtBase); }

inline constexpr uint32_t WDT_LOCK_ACCESS = 0x1ACCE551u;
inline constexpr uint32_t WDT_CTRL_INTEN = 1u << 0;
inline constexpr uint32_t WDT_CTRL_RESEN = 1u << 1;
inline constexpr uint32_t WDT_APB_CLK_BIT = 1u << 19;
inline constexpr uint32_t WDT_PER_RST0_BIT = 1u << 0;
inline constexpr int WDT_IRQn = 0;

}  // namespace k1921
