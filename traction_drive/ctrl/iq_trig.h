#pragma once
// Sine, cosine, square root, vector magnitude and vector angle in IQ24 for the drive's fast
// context: a table read for the sine, a bit-pattern estimate refined by two Newton steps for
// the square root, a third-order polynomial on the octant ratio for the angle. No loops and
// no library calls, so every caller can use them once per carrier period.
// Angles are IQ24 fractions of one electrical turn; only their low 24 bits count.
#include <bit>
#include <cstdint>

#include "common/iq_math.h"
#include "common/sat.h"
#include "traction_drive/ctrl/sin_table.h"

// Full scale of sine and cosine: 32767 << 9, just below 1.0.
inline constexpr int32_t kIqTrigFullScale = 32767 << 9;

[[gnu::always_inline]] inline int32_t _IQ24sinPU(int32_t a) {
  return static_cast<int32_t>(sinTable16384[static_cast<uint32_t>(a >> 10) & (kSinTableSize - 1)]) * 512;
}

// The sine a quarter turn later.
[[gnu::always_inline]] inline int32_t _IQ24cosPU(int32_t a) { return _IQ24sinPU(fw::iq::wrap_add(a, 0x400000)); }

// Square root of x >= 0; arguments of 0 or below give 0 (callers that form sums of squares
// rely on that for wrapped sums). Below about 2^17 counts (0.008) the estimate is so large
// that its square leaves the int32 range and the Newton steps wrap into a wrong, even
// negative, root; such arguments are taken 2^12 or 2^18 times larger and their root 2^6 or
// 2^9 times smaller, which is exact in the real numbers and keeps the steps in range.
inline int32_t _IQsqrt(int32_t x) {
  if (x <= 0) return 0;
  int shift = 0;
  if (x < (1 << 12)) {
    x <<= 18;
    shift = 9;
  } else if (x < (1 << 18)) {
    x <<= 12;
    shift = 6;
  }
  const float f = static_cast<float>(x) * (1.0f / 16777216.0f);
  const uint32_t bits = 0x5F3759DFu - (std::bit_cast<uint32_t>(f) >> 1);
  int32_t r = fw::sat_f32_to_i32(std::bit_cast<float>(bits) * 16777216.0f);
  r = _IQmpy(r, fw::iq::wrap_sub(25165824, _IQmpy(x >> 1, _IQmpy(r, r))));  // 1.5 - x r^2 / 2
  r = _IQmpy(r, fw::iq::wrap_sub(25165824, _IQmpy(x >> 1, _IQmpy(r, r))));
  return _IQmpy(x, r) >> shift;
}
inline int32_t _IQ24sqrt(int32_t x) { return _IQsqrt(x); }

// Magnitude of (a, b). The squares are summed in 64 bits: in 32 bits they wrap above about
// 11.3 per unit, and a limiter fed the wrapped (small or zero) magnitude would let the
// deepest modulation through. A magnitude beyond the int32 range (components near 128 per
// unit) reads INT32_MAX, so whatever compares it with a limit sees it over the limit.
[[gnu::always_inline]] inline int32_t _IQ24mag(int32_t a, int32_t b) {
  const int64_t s = ((static_cast<int64_t>(a) * a) >> 24) + ((static_cast<int64_t>(b) * b) >> 24);
  if (s <= INT32_MAX) return _IQsqrt(static_cast<int32_t>(s));
  // s is below 2^40: sqrt(s) = 32 sqrt(s / 1024), the argument back in range.
  const int64_t m = static_cast<int64_t>(_IQsqrt(static_cast<int32_t>(s >> 10))) << 5;
  return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
}

// Angle of the vector (x, y) in turns, 0 .. 1.0 (low 24 bits). The 1 added to |y| keeps both
// denominators nonzero, so (0, 0) gives a quarter turn. Differences and sums are formed in
// 64 bits, so vectors near the int32 limits keep their angle.
inline int32_t _IQ24atan2PU(int32_t y, int32_t x) {
  const int64_t ay = (y < 0 ? -static_cast<int64_t>(y) : static_cast<int64_t>(y)) + 1;
  const int64_t x64 = x;
  int64_t num, den;
  int32_t base;
  if (x >= 0) {
    num = x64 - ay;
    den = x64 + ay;
    base = 0x200000;
  } else {
    num = x64 + ay;
    den = ay - x64;
    base = 0x600000;
  }
  // Differences and sums within the int32 range (all but vectors near its limits) convert as
  // int32: the core's own conversion rather than the library's 64-bit one, the same value.
  const auto to_float = [](int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX ? static_cast<float>(static_cast<int32_t>(v)) : static_cast<float>(v);
  };
  const int32_t r = fw::sat_f32_to_i32(to_float(num) / to_float(den) * 16777216.0f);
  int32_t angle = _IQmpy(_IQmpy(r, _IQmpy(r, r)), 524155) - _IQmpy(r, 2621312) + base;
  if (y < 0) angle = -angle;
  return angle & 0xFFFFFF;
}
