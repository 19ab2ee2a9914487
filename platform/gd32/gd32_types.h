#pragma once
// Basic types of the GD32F4xx peripheral library as the board code calls it: status and
// enable words, the peripheral-base convention (a peripheral is named by its base address).
#include <cstdint>

enum FlagStatus : uint32_t { RESET = 0, SET = 1 };
enum ControlStatus : uint32_t { DISABLE = 0, ENABLE = 1 };
enum ErrStatus : uint32_t { ERROR = 0, SUCCESS = 1 };

// Peripheral base addresses of the GD32F405 (the chip's memory map).
namespace gd32 {
inline constexpr uint32_t kTIMER4 = 0x40000C00u;
inline constexpr uint32_t kRTC = 0x40002800u;
inline constexpr uint32_t kSPI1 = 0x40003800u;
inline constexpr uint32_t kI2C1 = 0x40005800u;
inline constexpr uint32_t kCAN0 = 0x40006400u;
inline constexpr uint32_t kCAN1 = 0x40006800u;
inline constexpr uint32_t kPMU = 0x40007000u;
inline constexpr uint32_t kGPIOA = 0x40020000u;  // ports A-I every 0x400
inline constexpr uint32_t kGPIOStride = 0x400u;
inline constexpr uint32_t kRCU = 0x40023800u;
inline constexpr uint32_t kDMA0 = 0x40026000u;
inline constexpr uint32_t kDMA1 = 0x40026400u;
}  // namespace gd32
