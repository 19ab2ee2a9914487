// The drive's fixed-point trigonometry against double-precision references: every table
// entry, the documented exact values, and sweeps of the square root and the arc tangent
// within the error bounds of their methods.
#include "traction_drive/ctrl/iq_trig.h"

#include <gtest/gtest.h>

#include <cmath>

#include "traction_drive/ctrl/tests/trig_cases.h"

namespace {

using namespace trig_cases;
constexpr double kTwoPi = 6.283185307179586;

TEST(SinTable, EveryEntryIsTheTruncatedSine) {
  for (uint32_t i = 0; i < kSinTableSize; ++i) {
    const auto want = static_cast<int32_t>(std::trunc(32767.0 * std::sin(kTwoPi * i / kSinTableSize)));
    ASSERT_EQ(sinTable16384[i], want) << "entry " << i;
  }
}

TEST(SinCos, DocumentedValues) {
  for (const auto& c : kSins) {
    EXPECT_EQ(_IQ24sinPU(c.angle), c.sin) << c.name;
    EXPECT_EQ(_IQ24cosPU(c.angle), c.cos) << c.name;
  }
}

TEST(SinCos, WithinOneTableStepOfTheSineOverAllAngles) {
  // One step of 1/16384 turn plus the truncation of the entries and the 32767 full scale.
  const double bound = kTwoPi / 16384.0 + 3.0 / 32767.0;
  for (int64_t a = -(1 << 25); a < (1 << 25); a += 997) {
    const double turns = static_cast<double>(a) / 16777216.0;
    EXPECT_NEAR(_IQ24sinPU(static_cast<int32_t>(a)) / 16777216.0, std::sin(kTwoPi * turns), bound) << a;
    EXPECT_NEAR(_IQ24cosPU(static_cast<int32_t>(a)) / 16777216.0, std::cos(kTwoPi * turns), bound) << a;
  }
}

TEST(SinCos, AngleNearTheInt32LimitWraps) {
  // The cosine's quarter-turn offset may pass the int32 limit; only the low 24 bits count.
  EXPECT_EQ(_IQ24cosPU(0x7FFFFFFF), _IQ24sinPU((0x7FFFFFFF & 0xFFFFFF) + 0x400000));
  EXPECT_EQ(_IQ24sinPU(0x7FFFFFFF), _IQ24sinPU(0xFFFFFF));
}

TEST(Sqrt, DocumentedValues) {
  for (const auto& c : kSqrtExact) EXPECT_EQ(_IQsqrt(c.a), c.want) << c.name;
  EXPECT_EQ(_IQ24sqrt(16777216), 16777143);
}

TEST(Sqrt, NearRows) {
  for (const auto& c : kSqrtNear) EXPECT_NEAR(_IQsqrt(c.a), c.ref, sqrt_tolerance(c.ref)) << c.name;
}

TEST(Sqrt, SweepOverTheWholePositiveRange) {
  // Geometric sweep from one count to the int32 limit, including the small arguments where
  // the estimate alone would leave the int32 range.
  for (double x = 1.0; x < 2147483647.0; x *= 1.013) {
    const auto xi = static_cast<int32_t>(x);
    const double ref = std::sqrt(xi / 16777216.0) * 16777216.0;
    ASSERT_NEAR(_IQsqrt(xi), ref, sqrt_tolerance(ref)) << xi;
  }
}

TEST(Mag, DocumentedValuesAndAPythagoreanTriple) {
  for (const auto& c : kMagExact) EXPECT_EQ(_IQ24mag(c.a, c.b), c.want) << c.name;
  EXPECT_NEAR(_IQ24mag(_IQ(0.3), _IQ(-0.4)), 0.5 * 16777216.0, 0.5 * 16777216.0 * 1e-5 + 2);
  // Above about 11.3 per unit the 32-bit squares used to wrap; the magnitude stays exact.
  for (const double v : {12.0, 40.0, 90.0}) {
    EXPECT_NEAR(_IQ24mag(_IQ(v * 0.6), _IQ(v * -0.8)) / 16777216.0, v, v * 1e-5) << v;
  }
}

TEST(Atan2, DocumentedValues) {
  for (const auto& c : kAtanExact) EXPECT_EQ(_IQ24atan2PU(c.a, c.b), c.want) << c.name;
}

TEST(Atan2, NearRows) {
  for (const auto& c : kAtanNear) {
    EXPECT_LE(turn_distance(_IQ24atan2PU(c.a, c.b), static_cast<int32_t>(c.ref)), kAtanTolerance) << c.name;
  }
}

TEST(Atan2, AroundTheCircleAtSeveralRadii) {
  for (const double radius : {1e-4, 0.01, 1.0, 100.0}) {
    for (int k = 0; k < 3600; ++k) {
      const double th = kTwoPi * k / 3600.0;
      const auto x = static_cast<int32_t>(radius * std::cos(th) * 16777216.0);
      const auto y = static_cast<int32_t>(radius * std::sin(th) * 16777216.0);
      double ref = std::atan2(static_cast<double>(y), static_cast<double>(x)) / kTwoPi;
      if (ref < 0) ref += 1.0;
      const int32_t got = _IQ24atan2PU(y, x);
      ASSERT_GE(got, 0);
      ASSERT_LT(got, 1 << 24);
      ASSERT_LE(turn_distance(got, static_cast<int32_t>(std::lround(ref * 16777216.0)) & 0xFFFFFF), kAtanTolerance)
          << "radius " << radius << " angle " << k / 10.0;
    }
  }
}

}  // namespace
