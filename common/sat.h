#pragma once
// The one float-to-integer conversion of the firmware. The Cortex-M4F converts with
// saturation (NaN gives 0, values beyond the range give the nearest limit, the rest truncate
// toward zero); C++ leaves those cases undefined, so every conversion goes through here and
// host and target agree bit for bit.
#include <cstdint>
#include <limits>
#include <type_traits>

namespace fw {

// Saturating conversion to any integer type of at most 32 bits.
template <typename Int>
constexpr Int sat_f32_to(float f) {
  static_assert(std::is_integral_v<Int> && sizeof(Int) <= 4, "32-bit integers at most");
  // The range ends as exact powers of two, which single precision holds exactly.
  constexpr int kBits = std::numeric_limits<Int>::digits;  // value bits, sign excluded
  constexpr float kUpper = static_cast<float>(1ull << kBits);  // first value above the range
  constexpr float kLower = std::is_signed_v<Int> ? -kUpper : 0.0f;
  if (f != f) return 0;  // NaN
  if (f >= kUpper) return std::numeric_limits<Int>::max();
  if (std::is_signed_v<Int> ? (f < kLower) : (f <= -1.0f)) return std::numeric_limits<Int>::min();
  return static_cast<Int>(f);
}

[[gnu::always_inline]] constexpr int32_t sat_f32_to_i32(float f) {
#if FW_TARGET
  // The core's own conversion (round toward zero) saturates and takes NaN to 0, the same
  // result in one instruction; constant expressions take the portable path.
  if (!std::is_constant_evaluated()) {
    float r;
    __asm("vcvt.s32.f32 %0, %1" : "=t"(r) : "t"(f));
    return __builtin_bit_cast(int32_t, r);
  }
#endif
  return sat_f32_to<int32_t>(f);
}
constexpr uint32_t sat_f32_to_u32(float f) { return sat_f32_to<uint32_t>(f); }
constexpr int16_t sat_f32_to_i16(float f) { return sat_f32_to<int16_t>(f); }
constexpr uint16_t sat_f32_to_u16(float f) { return sat_f32_to<uint16_t>(f); }

}  // namespace fw
