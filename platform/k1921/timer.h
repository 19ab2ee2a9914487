#pragma once
// K1921VK01T general timers NT_TIMER0-NT_TIMER2: 32-bit down-counters at the system clock
// that reload at zero. Register names are the chip's; the base addresses, the offsets and
// the interrupt numbers are our choice, named here once for the firmware and the host model
// (the 1 ms timer of the images is timer 1 on interrupt line 4).
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct TimerBlock {
  fw::Reg32 CTRL;       // +0x00
  fw::Reg32 VALUE;      // +0x04 the counter, counting down at the system clock
  fw::Reg32 RELOAD;     // +0x08 loaded into VALUE after it passed 0
  fw::Reg32 INTSTATUS;  // +0x0C bit 0 set at each reload; writing 1 clears it
};
static_assert(sizeof(TimerBlock) == 0x10);
static_assert(__builtin_offsetof(TimerBlock, RELOAD) == 0x08 && __builtin_offsetof(TimerBlock, INTSTATUS) == 0x0C);

inline constexpr unsigned kTimers = 3;
inline constexpr uint32_t kTimerBase = 0x40000000u;  // timer n at kTimerBase + 0x1000 n
inline constexpr int kTimerIrq0 = 3;                 // timer n on interrupt line 3 + n
[[gnu::always_inline]] inline TimerBlock* NT_TIMER(unsigned n) { return fw::block_at<TimerBlock>(kTimerBase + 0x1000u * n); }
inline TimerBlock* NT_TIMER0() { return NT_TIMER(0); }
inline TimerBlock* NT_TIMER1() { return NT_TIMER(1); }
inline TimerBlock* NT_TIMER2() { return NT_TIMER(2); }

inline constexpr uint32_t TIMER_CTRL_ON = 1u << 0;
inline constexpr uint32_t TIMER_CTRL_INTEN = 1u << 3;
inline constexpr uint32_t TIMER_INTSTATUS_INT = 1u << 0;

}  // namespace k1921
