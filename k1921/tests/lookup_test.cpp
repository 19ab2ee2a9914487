// Look-up tables: on a point, between points, outside on both sides with extrapolation and
// with clamping, the inverse, too few points, equal abscissas and an oversized Count.
#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "k1921/lookup.h"

namespace {

constexpr int32_t k1 = 16777216;  // 1.0 in IQ24

int32_t fwd(SLookUpXY& t, int32_t x) {
#if FW_IMAGE_TRACTION_MASTER
  return t.Calc(x, &t);
#else
  return t.calc(x, &t);
#endif
}
int32_t clamped(SLookUpXY& t, int32_t x) {
#if FW_IMAGE_TRACTION_MASTER
  return t.Calc_NoExtrapolation(x, &t);
#else
  return t.calc_NoExtrapolation(x, &t);
#endif
}
int32_t inv(SLookUpXY& t, int32_t y) {
#if FW_IMAGE_TRACTION_MASTER
  return t.Calc_inv(y, &t);
#else
  return t.calc_inv(y, &t);
#endif
}

// X = 0, 1, 2 and Y = 0, 10, 30.
SLookUpXY three_points() {
  SLookUpXY t = LOOKUP_DEFAULTS;
  t.Count = 3;
  const int32_t xs[] = {0, k1, 2 * k1}, ys[] = {0, 10 * k1, 30 * k1};
  for (int i = 0; i < 3; ++i) {
    t.X[i] = xs[i];
    t.Y[i] = ys[i];
  }
  return t;
}

TEST(LookUpXY, DefaultsUseTheWholeArray) {
  constinit static TLookUpXY t = LOOKUP_DEFAULTS;
  EXPECT_EQ(t.Count, LOOKUPXY_COUNT);
  EXPECT_EQ(LOOKUPXY_COUNT, fw::kImage == fw::Image::traction_master ? 5 : 6);
}

TEST(LookUpXY, ForwardWithAndWithoutExtrapolation) {
  struct Row {
    const char* name;
    int32_t x, extrapolated, clamped;
  };
  const Row rows[] = {
      {"on the first point", 0, 0, 0},
      {"on a middle point", k1, 10 * k1, 10 * k1},
      {"on the last point", 2 * k1, 30 * k1, 30 * k1},
      {"between points", 3 * k1 / 2, 20 * k1, 20 * k1},
      {"quarter into the first segment", k1 / 4, 5 * k1 / 2, 5 * k1 / 2},
      {"beyond the last point", 3 * k1, 50 * k1, 30 * k1},
      {"before the first point", -k1, -10 * k1, 0},
  };
  for (const auto& r : rows) {
    SLookUpXY t = three_points();
    EXPECT_EQ(fwd(t, r.x), r.extrapolated) << r.name;
    EXPECT_EQ(t.PrevX, r.x) << r.name;
    EXPECT_EQ(t.PrevY, r.extrapolated) << r.name;
    EXPECT_EQ(clamped(t, r.x), r.clamped) << r.name;
    EXPECT_EQ(t.PrevY, r.clamped) << r.name;
  }
}

TEST(LookUpXY, InverseExtrapolates) {
  struct Row {
    const char* name;
    int32_t y, x;
  };
  const Row rows[] = {
      {"between points", 20 * k1, 3 * k1 / 2},
      {"on a point", 10 * k1, k1},
      {"beyond the last point", 40 * k1, 5 * k1 / 2},
      {"before the first point", -5 * k1, -k1 / 2},
  };
  for (const auto& r : rows) {
    SLookUpXY t = three_points();
    EXPECT_EQ(inv(t, r.y), r.x) << r.name;
    EXPECT_EQ(t.PrevY, r.y) << r.name;
    EXPECT_EQ(t.PrevX, r.x) << r.name;
  }
}

TEST(LookUpXY, FewerThanTwoPointsGiveZeroAndLeaveTheResultField) {
  for (uint16_t count : {0, 1}) {
    SLookUpXY t = three_points();
    t.Count = count;
    t.PrevY = 77;
    EXPECT_EQ(fwd(t, k1 / 2), 0);
    EXPECT_EQ(t.PrevX, k1 / 2);
    EXPECT_EQ(t.PrevY, 77);
    EXPECT_EQ(inv(t, k1), 0);
    EXPECT_EQ(t.PrevY, k1);
  }
}

TEST(LookUpXY, EqualAbscissasGiveTheSegmentStartValue) {
  // X = 0, 1, 1, 2: a step of the curve at x = 1 from 10 to 20, the zero-width segment
  // itself is never chosen by the search.
  SLookUpXY t = LOOKUP_DEFAULTS;
  t.Count = 4;
  const int32_t xs[] = {0, k1, k1, 2 * k1}, ys[] = {0, 10 * k1, 20 * k1, 30 * k1};
  for (int i = 0; i < 4; ++i) {
    t.X[i] = xs[i];
    t.Y[i] = ys[i];
  }
  EXPECT_EQ(fwd(t, k1), 10 * k1);  // the first segment reaches x = 1 already
  EXPECT_EQ(fwd(t, 3 * k1 / 2), 25 * k1);
  // Two points on one abscissa: the extended first and last segments divide by zero.
  SLookUpXY d = LOOKUP_DEFAULTS;
  d.Count = 2;
  d.X[0] = d.X[1] = k1;
  d.Y[0] = 3 * k1;
  d.Y[1] = 5 * k1;
  EXPECT_EQ(fwd(d, 0), 3 * k1);
  EXPECT_EQ(fwd(d, 2 * k1), 5 * k1);
}

TEST(LookUpXY, CountBeyondTheArrayUsesTheArray) {
  SLookUpXY t = LOOKUP_DEFAULTS;
  for (uint16_t i = 0; i < LOOKUPXY_COUNT; ++i) {
    t.X[i] = i * k1;
    t.Y[i] = 2 * i * k1;
  }
  t.Count = 200;
  const int32_t beyond = LOOKUPXY_COUNT * k1;  // one past the last point
  EXPECT_EQ(fwd(t, beyond), 2 * beyond);
  EXPECT_EQ(clamped(t, beyond), 2 * (LOOKUPXY_COUNT - 1) * k1);
}

#if FW_IMAGE_TRACTION_MASTER
SLookUpXYfloat float_points() {
  SLookUpXYfloat t = LOOKUPFLOAT_DEFAULTS;
  t.Count = 3;
  const float xs[] = {0.0f, 1.0f, 2.0f}, ys[] = {0.0f, 10.0f, 30.0f};
  for (int i = 0; i < 3; ++i) {
    t.X[i] = xs[i];
    t.Y[i] = ys[i];
  }
  return t;
}

TEST(LookUpXYfloat, ForwardClampsInverseExtrapolates) {
  struct Row {
    const char* name;
    float x, y_clamped;
  };
  const Row rows[] = {
      {"on a point", 1.0f, 10.0f}, {"between points", 1.5f, 20.0f},
      {"beyond", 3.0f, 30.0f},     {"before", -1.0f, 0.0f},
  };
  for (const auto& r : rows) {
    SLookUpXYfloat t = float_points();
    EXPECT_FLOAT_EQ(t.Calc_NoExtrapolation(&t, r.x), r.y_clamped) << r.name;
    EXPECT_FLOAT_EQ(t.PrevX, r.x) << r.name;
    EXPECT_FLOAT_EQ(t.PrevY, r.y_clamped) << r.name;
  }
  SLookUpXYfloat t = float_points();
  EXPECT_FLOAT_EQ(t.Calc_inv(&t, 20.0f), 1.5f);
  EXPECT_FLOAT_EQ(t.Calc_inv(&t, 40.0f), 2.5f);
  EXPECT_FLOAT_EQ(t.Calc_inv(&t, -5.0f), -0.5f);
  EXPECT_FLOAT_EQ(t.PrevX, -0.5f);
  t.Count = 1;
  EXPECT_EQ(t.Calc_NoExtrapolation(&t, 1.0f), 0.0f);
}

// The clamped forward form never extends a segment; the inverse does, over equal ordinates.
TEST(LookUpXYfloat, ZeroWidthSegmentGivesItsStartValueNotNaN) {
  SLookUpXYfloat t = LOOKUPFLOAT_DEFAULTS;
  t.Count = 2;
  t.X[0] = t.X[1] = 1.0f;
  t.Y[0] = 3.0f;
  t.Y[1] = 5.0f;
  EXPECT_FLOAT_EQ(t.Calc_NoExtrapolation(&t, 1.0f), 3.0f);
  // Inverse over Y = 3, 3: at y = 3 the extended first segment would be 0 / 0.
  t.X[1] = 2.0f;
  t.Y[1] = 3.0f;
  EXPECT_FLOAT_EQ(t.Calc_inv(&t, 4.0f), 2.0f);
  EXPECT_FLOAT_EQ(t.Calc_inv(&t, 3.0f), 1.0f);
}
#endif

}  // namespace
