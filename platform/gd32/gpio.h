#pragma once
// GPIO ports A-I of the GD32F405 and the library's GPIO functions.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

struct GpioRegs {
  fw::Reg32 CTL;     // 0x00 two mode bits per pin
  fw::Reg32 OMODE;   // 0x04 open drain
  fw::Reg32 OSPD;    // 0x08 two speed bits per pin
  fw::Reg32 PUD;     // 0x0C two pull bits per pin
  fw::Reg32 ISTAT;   // 0x10
  fw::Reg32 OCTL;    // 0x14
  fw::Reg32 BOP;     // 0x18 write: bits 0-15 set, 16-31 clear
  fw::Reg32 LOCK;    // 0x1C
  fw::Reg32 AFSEL0;  // 0x20 four bits per pin 0-7
  fw::Reg32 AFSEL1;  // 0x24 pins 8-15
  fw::Reg32 BC;      // 0x28 write: clear
  fw::Reg32 TG;      // 0x2C write: toggle
};
static_assert(offsetof(GpioRegs, BOP) == 0x18 && sizeof(GpioRegs) == 0x30);
inline GpioRegs& gpio_regs(uint32_t port) { return *fw::block_at<GpioRegs>(port); }

// Reset values of a port (the debug pins of A and B are configured at reset).
struct GpioResetValues {
  uint32_t CTL, OSPD, PUD;
};
constexpr GpioResetValues gpio_reset_values(uint32_t port) {
  if (port == kGPIOA) return {0xA8000000u, 0x0C000000u, 0x64000000u};
  if (port == kGPIOA + kGPIOStride) return {0x00000280u, 0x000000C0u, 0x00000100u};
  return {0, 0, 0};
}

}  // namespace gd32

inline constexpr uint32_t GPIOA = gd32::kGPIOA;
inline constexpr uint32_t GPIOB = gd32::kGPIOA + 1 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOC = gd32::kGPIOA + 2 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOD = gd32::kGPIOA + 3 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOE = gd32::kGPIOA + 4 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOF = gd32::kGPIOA + 5 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOG = gd32::kGPIOA + 6 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOH = gd32::kGPIOA + 7 * gd32::kGPIOStride;
inline constexpr uint32_t GPIOI = gd32::kGPIOA + 8 * gd32::kGPIOStride;

constexpr uint32_t GPIO_PIN(unsigned n) { return 1u << n; }
inline constexpr uint32_t GPIO_PIN_0 = 1u << 0, GPIO_PIN_1 = 1u << 1, GPIO_PIN_4 = 1u << 4,
                          GPIO_PIN_5 = 1u << 5, GPIO_PIN_6 = 1u << 6, GPIO_PIN_8 = 1u << 8,
                          GPIO_PIN_13 = 1u << 13, GPIO_PIN_14 = 1u << 14, GPIO_PIN_15 = 1u << 15;

// Field values, as written into the two- or four-bit field of each selected pin.
inline constexpr uint32_t GPIO_MODE_INPUT = 0, GPIO_MODE_OUTPUT = 1, GPIO_MODE_AF = 2, GPIO_MODE_ANALOG = 3;
inline constexpr uint32_t GPIO_PUPD_NONE = 0, GPIO_PUPD_PULLUP = 1, GPIO_PUPD_PULLDOWN = 2;
inline constexpr uint8_t GPIO_OTYPE_PP = 0, GPIO_OTYPE_OD = 1;
inline constexpr uint32_t GPIO_OSPEED_2MHZ = 0, GPIO_OSPEED_25MHZ = 1, GPIO_OSPEED_50MHZ = 2, GPIO_OSPEED_200MHZ = 3;
constexpr uint32_t GPIO_AF(unsigned n) { return n & 0xFu; }
inline constexpr uint32_t GPIO_AF_4 = 4, GPIO_AF_5 = 5, GPIO_AF_9 = 9;

// Back to the reset state through the clock unit's reset line of the port.
void gpio_deinit(uint32_t gpio_periph);
void gpio_mode_set(uint32_t gpio_periph, uint32_t mode, uint32_t pull_up_down, uint32_t pin);
void gpio_output_options_set(uint32_t gpio_periph, uint8_t otype, uint32_t speed, uint32_t pin);
void gpio_af_set(uint32_t gpio_periph, uint32_t alt_func_num, uint32_t pin);
void gpio_bit_set(uint32_t gpio_periph, uint32_t pin);
void gpio_bit_reset(uint32_t gpio_periph, uint32_t pin);
FlagStatus gpio_input_bit_get(uint32_t gpio_periph, uint32_t pin);
FlagStatus gpio_output_bit_get(uint32_t gpio_periph, uint32_t pin);
