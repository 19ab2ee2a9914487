// IQ constants, product, divisions and the saturating conversion; the same tables run on the
// emulated Cortex-M4 (iq_on_target.cpp).
#include <gtest/gtest.h>

#include "common/tests/iq_cases.h"

namespace {

// The volatile round trip makes the value a run-time one, so the library functions really execute
// instead of being folded into constants.
template <typename T>
T through_memory(T v) {
  volatile T m = v;  // keeps the compiler from folding the case at build time
  return m;
}

TEST(IqConstants, RoundToSinglePrecisionThenTruncate) {
  for (const auto& c : iq_cases::kConsts) EXPECT_EQ(c.got, c.want) << c.name;
  // This repeats three table rows at build time. In single precision 0.3 times 2^24 is exactly
  // 5033165, whereas in double it is 5033164.8 and would truncate to 5033164.
  static_assert(_IQ(0.3) == 5033165 && _IQ(0.1) == 1677721 && _IQ(0.01) == 167772);
}

TEST(IqConstants, RuntimeArgumentGivesTheSameAsTheConstant) {
  EXPECT_EQ(_IQ(through_memory(0.3f)), 5033165);
  EXPECT_EQ(_IQ10(through_memory(-1.5f)), -1536);
}

TEST(IqMpy, FloorsAndWraps) {
  for (const auto& c : iq_cases::kMpys) {
    EXPECT_EQ(_IQmpy(through_memory(c.a), through_memory(c.b)), c.want) << c.name;
    // The arguments here skip the volatile copy, so the compiler is free to fold this product; the
    // line above forces a run-time one.
    EXPECT_EQ(_IQ24mpy(c.a, c.b), c.want) << c.name;
  }
}

TEST(IqDiv, ZeroDivisorSaturationAndFloatPrecision) {
  for (const auto& c : iq_cases::kDivs) {
    // run_div sends a count other than 10, 16, 18 or 21 to the IQ24 division, so a new format in
    // the table also needs its own case there.
    EXPECT_EQ(iq_cases::run_div(c.n, through_memory(c.a), through_memory(c.b)), c.want) << c.name;
  }
  EXPECT_EQ(_IQdiv(-3, 2), _IQ24div(-3, 2));
}

TEST(SatF32ToI32, NanZeroOutOfRangeNearestLimit) {
  for (const auto& c : iq_cases::kSats) EXPECT_EQ(fw::sat_f32_to_i32(through_memory(c.f)), c.want) << c.name;
}

TEST(SatF32ToNarrowerTypes, SameRuleAtTheirLimits) {
  struct Row {
    const char* name;
    float f;
    // 64-bit columns hold both -32768 and 4294967295, so one row type serves all three targets
    // without a sign conversion.
    int64_t i16, u16, u32;
  };
  const Row rows[] = {
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
      {"above every range", 1e20f, 32767, 65535, 4294967295},
      {"below every range", -1e20f, -32768, 0, 0},
      {"-0.5 truncates to 0", -0.5f, 0, 0, 0},
      {"-1.0 is below the unsigned range", -1.0f, -1, 0, 0},
      {"65535.9 truncates", 65535.9f, 32767, 65535, 65535},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(fw::sat_f32_to_i16(r.f), r.i16) << r.name;
    EXPECT_EQ(fw::sat_f32_to_u16(r.f), r.u16) << r.name;
    EXPECT_EQ(fw::sat_f32_to_u32(r.f), r.u32) << r.name;
  }
}

}  // namespace
