// The sine table, computed by the compiler: a quarter turn by a Taylor series in double
// (evaluated at build time only), the other quarters by symmetry, which truncation toward
// zero keeps exact (sin(pi - x) = sin x, sin(x + pi) = -sin x).
#include "traction_drive/ctrl/sin_table.h"

#include <array>

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin x for 0 <= x <= pi/2; 30 terms are far beyond double precision there.
constexpr double taylor_sin(double x) {
  double term = x, sum = x;
  for (int n = 1; n < 30; ++n) {
    term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

constexpr int16_t quarter_entry(uint32_t i) {  // 0 <= i <= 4096
  if (i == 0) return 0;
  if (i == kSinTableSize / 4) return 32767;
  return static_cast<int16_t>(32767.0 * taylor_sin(2.0 * kPi * static_cast<double>(i) / kSinTableSize));
}

constexpr std::array<int16_t, kSinTableSize> make_table() {
  std::array<int16_t, kSinTableSize> t{};
  constexpr uint32_t q = kSinTableSize / 4;
  for (uint32_t i = 0; i <= q; ++i) t[i] = quarter_entry(i);
  for (uint32_t i = q + 1; i < 2 * q; ++i) t[i] = t[2 * q - i];
  for (uint32_t i = 2 * q; i < kSinTableSize; ++i) t[i] = static_cast<int16_t>(-t[i - 2 * q]);
  return t;
}

}  // namespace

constinit const std::array<int16_t, kSinTableSize> sinTable16384 = make_table();

