#pragma once
// General timers of the GD32F405: the register block the board code uses (TIMER1-TIMER6), the
// fields of the counter, trigger output and compare channels, and TIMER4, the 32-bit
// free-running stopwatch that counts down at 200 MHz.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {
inline constexpr uint32_t kTIMER2 = 0x40000400u;
inline constexpr uint32_t kTIMER3 = 0x40000800u;

struct TimerRegs {
  fw::Reg32 CTL0;    // 0x00
  fw::Reg32 CTL1;    // 0x04
  fw::Reg32 SMCFG;   // 0x08
  fw::Reg32 DMAINTEN;
  fw::Reg32 INTF;    // 0x10
  fw::Reg32 SWEVG;   // 0x14
  fw::Reg32 CHCTL0;  // 0x18 channels 0 and 1
  fw::Reg32 CHCTL1;  // 0x1C channels 2 and 3
  fw::Reg32 CHCTL2;  // 0x20 channel enables and polarities
  fw::Reg32 CNT;     // 0x24
  fw::Reg32 PSC;     // 0x28
  fw::Reg32 CAR;     // 0x2C
  fw::Reg32 CREP;    // 0x30
  fw::Reg32 CHCV[4]; // 0x34 compare values of channels 0-3
};
static_assert(offsetof(TimerRegs, CNT) == 0x24 && offsetof(TimerRegs, CAR) == 0x2C &&
              offsetof(TimerRegs, CHCV) + 2 * 4 == 0x3C);
inline TimerRegs& timer_regs(uint32_t base) { return *fw::block_at<TimerRegs>(base); }
using TIMER_CTL0_CEN = fw::Field<0, 1>;
using TIMER_CTL0_DIR = fw::Field<4, 1>;   // 1 = counting down
using TIMER_CTL0_ARSE = fw::Field<7, 1>;  // auto-reload shadow: a new CAR takes effect at the update
using TIMER_CTL1_MMC = fw::Field<4, 3>;   // master mode: what drives the trigger output
using TIMER_SWEVG_UPG = fw::Field<0, 1>;
// Channel 2 (low half) and channel 3 (high half) of CHCTL1, output compare mode.
using TIMER_CHCTL1_CH2COMSEN = fw::Field<3, 1>;  // compare shadow: a new CV takes effect at the update
using TIMER_CHCTL1_CH2COMCTL = fw::Field<4, 3>;
using TIMER_CHCTL1_CH3COMSEN = fw::Field<11, 1>;
using TIMER_CHCTL1_CH3COMCTL = fw::Field<12, 3>;
// Channel n's enable is bit 4n of CHCTL2, its polarity (1 = active low) bit 4n + 1.
constexpr uint32_t TIMER_CHCTL2_CHxEN(unsigned ch) { return 1u << (4 * ch); }
constexpr uint32_t TIMER_CHCTL2_CHxP(unsigned ch) { return 2u << (4 * ch); }

inline constexpr uint32_t TIMER_TRI_OUT_SRC_UPDATE = 2;  // MMC: the update event
// COMCTL: PWM mode 0 is active while the count is below the compare value, PWM mode 1 inactive.
inline constexpr uint32_t TIMER_OC_MODE_PWM0 = 6;
inline constexpr uint32_t TIMER_OC_MODE_PWM1 = 7;
}  // namespace gd32

inline constexpr uint32_t TIMER4 = gd32::kTIMER4;
uint32_t timer_counter_read(uint32_t timer_periph);
// The stopwatch of the I/O module: TIMER4's count (down-counting, 5 ns per tick).
inline uint32_t GET_INF_TIMER_VALUE() { return timer_counter_read(TIMER4); }
