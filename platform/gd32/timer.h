#pragma once
// General timers of the GD32F405: the registers the board code reads (TIMER4, the 32-bit
// free-running stopwatch that counts down at 200 MHz).
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {
struct TimerRegs {
  fw::Reg32 CTL0;    // 0x00
  fw::Reg32 CTL1;    // 0x04
  fw::Reg32 SMCFG;   // 0x08
  fw::Reg32 DMAINTEN;
  fw::Reg32 INTF;    // 0x10
  fw::Reg32 SWEVG;   // 0x14
  fw::Reg32 CHCTL0;
  fw::Reg32 CHCTL1;
  fw::Reg32 CHCTL2;
  fw::Reg32 CNT;     // 0x24
  fw::Reg32 PSC;     // 0x28
  fw::Reg32 CAR;     // 0x2C
};
static_assert(offsetof(TimerRegs, CNT) == 0x24 && offsetof(TimerRegs, CAR) == 0x2C);
inline TimerRegs& timer_regs(uint32_t base) { return *fw::block_at<TimerRegs>(base); }
using TIMER_CTL0_CEN = fw::Field<0, 1>;
using TIMER_CTL0_DIR = fw::Field<4, 1>;  // 1 = counting down
}  // namespace gd32

inline constexpr uint32_t TIMER4 = gd32::kTIMER4;
uint32_t timer_counter_read(uint32_t timer_periph);
// The stopwatch of the I/O module: TIMER4's count (down-counting, 5 ns per tick).
inline uint32_t GET_INF_TIMER_VALUE() { return timer_counter_read(TIMER4); }
