#pragma once
// The K1921 board skeleton: a traction-master board that starts up, runs both CAN channels
// with a dictionary of the stack's own entries and an empty scheduler. The images replace its
// scheduler with their system objects.
#include <array>
#include <cstdint>

#include "platform/core/cortex_m.h"

inline constexpr unsigned SKELETON_VECTORS = 148;  // 16 core vectors and 132 interrupt lines
inline constexpr int SKELETON_TIMER_IRQ = 4;        // timer 1, the 1 ms interrupt
inline constexpr uint32_t SKELETON_TIMER_RELOAD = 100000u - 1u;  // 1 ms at 100 MHz

// Entry 0 is the initial stack pointer, then the handlers (entry 1 the reset handler).
struct SkeletonVectorTable {
  const void* initial_sp;
  std::array<fw::Vector, SKELETON_VECTORS - 1> handlers;
};
static_assert(sizeof(SkeletonVectorTable) == SKELETON_VECTORS * sizeof(void*));
extern const SkeletonVectorTable skeleton_vectors;

extern uint32_t skeleton_ms;          // milliseconds counted by the 1 ms interrupt
extern uint32_t skeleton_background;  // background passes

void skeleton_timer_isr();
// Dictionary callback of 0x2700 (the block-transfer command word) on either channel.
void skeleton_bt_callback(uint16_t par, uint16_t tag);
int skeleton_main();
