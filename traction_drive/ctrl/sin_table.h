#pragma once
// The sine table behind every sine and cosine of the drive's control: one turn in 16384 steps,
// entry i = 32767 sin(2 pi i / 16384) truncated toward zero. Constant data in flash.
#include <array>
#include <cstdint>

inline constexpr uint32_t kSinTableSize = 16384;

extern const std::array<int16_t, kSinTableSize> sinTable16384;
