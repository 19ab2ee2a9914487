#pragma once
// The I/O module's periodic timers of the GD32F405 (TIMER1, TIMER5, TIMER6): update interrupt
// enable and flag, and their interrupt lines. The registers are those of timer.h.
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/timer.h"

namespace gd32 {
inline constexpr uint32_t kTIMER1 = 0x40000000u;
inline constexpr uint32_t kTIMER5 = 0x40001000u;
inline constexpr uint32_t kTIMER6 = 0x40001400u;
using TIMER_DMAINTEN_UPIE = fw::Field<0, 1>;  // update interrupt enable
using TIMER_INTF_UPIF = fw::Field<0, 1>;      // update flag, cleared by writing 0
inline constexpr uint32_t TIMER_INTF_UPIF_BIT = 1u;
}  // namespace gd32

inline constexpr int32_t TIMER1_IRQn = 28;
inline constexpr int32_t TIMER5_DAC_IRQn = 54;
inline constexpr int32_t TIMER6_IRQn = 55;
