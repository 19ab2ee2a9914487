#pragma once
// Cases of the drive's fixed-point trigonometry, shared by the host test and the program that
// runs on the emulated Cortex-M4. Exact rows are the documented values of the algorithms;
// "near" rows carry a reference worked out in double precision outside the code under test
// (sqrt(x / 2^24) 2^24, atan2(y, x) / 2 pi wrapped to one turn) and the error bound of the
// method: 1e-5 of the root (two Newton steps), 0.0017 turn for the third-order arc tangent
// (for vectors well above the one count that the method adds to |y|).
#include <cstdint>

namespace trig_cases {

inline constexpr int32_t kAtanTolerance = 28521;  // 0.0017 turn in IQ24

struct SinCase {
  const char* name;
  int32_t angle, sin, cos;
};
inline constexpr SinCase kSins[] = {
    {"zero", 0, 0, 16776704},
    {"quarter turn", 4194304, 16776704, 0},
    {"one and a quarter turns read as a quarter", 20971520, 16776704, 0},
    {"half turn", 8388608, 0, -16776704},
    {"three quarters", 12582912, -16776704, 0},
    {"negative quarter is three quarters", -4194304, -16776704, 0},
    {"eighth turn is table entry 2048", 2097152, 23169 * 512, 23169 * 512},
    {"below one step keeps entry 0", 1023, 0, 16776704},
};

struct IntCase {
  const char* name;
  int32_t a, b, want;
};
inline constexpr IntCase kSqrtExact[] = {
    {"one, 73 counts low", 16777216, 0, 16777143},
    {"four", 67108864, 0, 33554284},
    {"a quarter", 4194304, 0, 8388572},
    {"zero", 0, 0, 0},
    {"negative gives zero", -16777216, 0, 0},
};
inline constexpr IntCase kMagExact[] = {
    {"beyond the int32 range saturates", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
    {"unit vector on the axis", 16777216, 0, 16777143},
    {"zero vector", 0, 0, 0},
};
inline constexpr IntCase kAtanExact[] = {
    {"positive x axis, a hair below one turn", 0, 16777216, 0xFFFFFB},
    {"positive y axis", 16777216, 0, 0x400005},
    {"negative x axis", 0, -16777216, 0x800005},
    {"negative y axis", -16777216, 0, 0xBFFFFB},
    {"diagonal", 16777216, 16777216, 0x200000},
    {"zero vector reads a quarter turn", 0, 0, 0x400005},
};

struct NearCase {
  const char* name;
  int32_t a, b;
  double ref;
};
inline constexpr NearCase kSqrtNear[] = {
    {"one count", 1, 0, 4096.0},
    {"three counts", 3, 0, 7094.5},
    {"a hundred counts", 100, 0, 40960.0},
    {"below the first scaling bound", 4095, 0, 262112.0},
    {"at the first scaling bound", 4096, 0, 262144.0},
    {"where the plain method wraps", 70000, 0, 1083699.7},
    {"just below the second bound", 131071, 0, 1482904.7},
    {"2^18 counts", 262144, 0, 2097152.0},
    {"1/16", 1048576, 0, 4194304.0},
    {"0.3", 5033165, 0, 9189259.8},
    {"64", 1073741824, 0, 134217728.0},
    {"largest value", 2147483647, 0, 189812531.2},
};
inline constexpr NearCase kAtanNear[] = {
    {"3-4-5 first quadrant", 3 << 20, 4 << 20, 1718262},
    {"fourth quadrant", -3 << 20, 4 << 20, 15058954},
    {"second quadrant", 4 << 20, -3 << 20, 5912566},
    {"third quadrant", -4 << 20, -3 << 20, 10864650},
    {"three eighths", 16777216, -16777216, 6291456},
    {"largest diagonal keeps its angle", 2147483647, 2147483647, 2097152},
    {"most negative y", -2147483647 - 1, 1, 12582912},
    {"most negative x", 5000, -2147483647 - 1, 8388602},
    {"second quadrant, unequal parts", 123456, -654321, 7890658},
};

// Distance of two angles on the circle, in IQ24 counts.
inline int32_t turn_distance(int32_t a, int32_t b) {
  int32_t d = static_cast<int32_t>((static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) & 0xFFFFFFu);
  return d > 0x800000 ? 0x1000000 - d : d;
}

inline double sqrt_tolerance(double ref) { return ref * 1e-5 > 8.0 ? ref * 1e-5 : 8.0; }

}  // namespace trig_cases
