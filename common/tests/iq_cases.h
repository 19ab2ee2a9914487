#pragma once
// Cases of the IQ arithmetic and the saturating conversion, shared by the host test and the
// program that runs on the emulated Cortex-M4, so that both builds meet the same expectations.
// Expected values were worked out by hand from the rules (float rounding, floor shift,
// truncation toward zero, saturation), not by running the code under test.
#include <cstdint>
#include <limits>

#include "common/iq_math.h"
#include "common/sat.h"

namespace iq_cases {

inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Constants as the macros produce them (evaluated by each compiler).
struct ConstCase {
  const char* name;
  int32_t got;
  int32_t want;
};
inline constexpr ConstCase kConsts[] = {
    {"IQ24 0.3 rounds to float first", _IQ(0.3), 5033165},
    {"IQ24 0.1", _IQ(0.1), 1677721},
    {"IQ24 0.01", _IQ(0.01), 167772},
    {"IQ24 -0.3 truncates toward zero", _IQ(-0.3), -5033165},
    {"IQ24 1.0", _IQ(1.0), 16777216},
    {"IQ24 -0.5", _IQ24(-0.5), -8388608},
    {"IQ10 1.5", _IQ10(1.5), 1536},
    {"IQ16 0.1", _IQ16(0.1), 6553},
    {"IQ30 1.0", _IQ30(1.0), 1073741824},
    {"IQ1 -2.5", _IQ1(-2.5), -5},
    {"IQ24 128.0 saturates", _IQ(128.0), kMax},
    {"IQ24 -128.0 is the lower limit", _IQ(-128.0), kMin},
};

struct MpyCase {
  const char* name;
  int32_t a, b, want;
};
inline constexpr MpyCase kMpys[] = {
    {"-1 * 1 floors to -1", -1, 1, -1},
    {"1 * 1 floors to 0", 1, 1, 0},
    {"1.0 * 1.0", 16777216, 16777216, 16777216},
    {"0.5 * -0.5", 8388608, -8388608, -4194304},
    {"just under -1 LSB floors to -1", -3, 5592405, -1},
    {"keeps the low 32 bits", 0x40000000, 0x7FFFFFFF, -64},
    {"min * min wraps to 0", kMin, kMin, 0},
    {"min * 1.0", kMin, 16777216, kMin},
};

struct DivCase {
  const char* name;
  int n;  // fractional bits of the quotient: 10, 16, 18, 21 or 24
  int32_t a, b, want;
};
inline constexpr DivCase kDivs[] = {
    {"zero divisor gives 0", 24, 1, 0, 0},
    {"IQ10 zero divisor gives 0", 10, -7, 0, 0},
    {"-3 / 2 is -1.5", 24, -3, 2, -25165824},
    {"max / 1 saturates", 24, kMax, 1, kMax},
    {"min / 1 stays at the limit", 24, kMin, 1, kMin},
    {"200 / 1 saturates high", 24, 200, 1, kMax},
    {"-200 / 1 saturates low", 24, -200, 1, kMin},
    {"1 / 3 truncates", 24, 1, 3, 5592405},
    {"only a float mantissa of precision", 24, 16777217, 16777216, 16777216},
    {"0.3 / 1.0 is exact", 24, 5033165, 16777216, 5033165},
    {"IQ10 1 / 3", 10, 1, 3, 341},
    {"IQ10 saturates", 10, 5000000, 2, kMax},
    {"IQ16 7 / 2", 16, 7, 2, 229376},
    {"IQ16 -1 / 3 truncates toward zero", 16, -1, 3, -21845},
    {"IQ18 -1 / 3", 18, -1, 3, -87381},
    {"IQ21 5 / 4", 21, 5, 4, 2621440},
    {"IQ21 negative divisor", 21, 1000, -1, -2097152000},
};

inline int32_t run_div(int n, int32_t a, int32_t b) {
  switch (n) {
    case 10: return _IQ10div(a, b);
    case 16: return _IQ16div(a, b);
    case 18: return _IQ18div(a, b);
    case 21: return _IQ21div(a, b);
    default: return _IQ24div(a, b);
  }
}

struct SatCase {
  const char* name;
  float f;
  int32_t want;
};
inline constexpr SatCase kSats[] = {
    {"NaN gives 0", std::numeric_limits<float>::quiet_NaN(), 0},
    {"+inf gives max", std::numeric_limits<float>::infinity(), kMax},
    {"-inf gives min", -std::numeric_limits<float>::infinity(), kMin},
    {"2^31 gives max", 2147483648.0f, kMax},
    {"largest float below 2^31", 2147483520.0f, 2147483520},
    {"-2^31 is exact", -2147483648.0f, kMin},
    {"below -2^31 gives min", -2147483904.0f, kMin},
    {"-1.5 truncates toward zero", -1.5f, -1},
    {"1.999 truncates", 1.999f, 1},
    {"-0.0 gives 0", -0.0f, 0},
};

}  // namespace iq_cases
