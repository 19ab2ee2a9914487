#pragma once
// Interrupt-controller helpers of the library: line enable with a pre-emption and a
// sub-priority under the chosen grouping (the chip has 4 priority bits).
#include <cstdint>

inline constexpr uint32_t NVIC_PRIGROUP_PRE4_SUB0 = 3;  // 4 bits pre-emption, 0 sub-priority

void nvic_priority_group_set(uint32_t nvic_prigroup);
void nvic_irq_enable(int32_t nvic_irq, uint8_t pre_priority, uint8_t sub_priority);
void nvic_irq_disable(int32_t nvic_irq);

// Interrupt lines of the GD32F405 that the board code uses.
inline constexpr int32_t CAN0_TX_IRQn = 19;
inline constexpr int32_t CAN0_RX0_IRQn = 20;
inline constexpr int32_t CAN1_TX_IRQn = 63;
inline constexpr int32_t CAN1_RX0_IRQn = 64;
