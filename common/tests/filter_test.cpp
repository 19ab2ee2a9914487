// First-order filter: frozen, copying, and a step response against 1 - (1 - T)^n.
#include <gtest/gtest.h>

#include "common/filter.h"

namespace {

void step(SFilter& f) {
#if FW_IMAGE_TRACTION_DRIVE
  FILTER_Calc(&f);
#else
  f.calc(&f);
#endif
}

TEST(Filter, DefaultsOfThisImage) {
  // constinit makes the build fail if the defaults of an image ever need code at start-up to
  // initialise.
  constinit static TFilter f = FILTER_DEFAULTS;
  EXPECT_EQ(f.output, 0);
#if FW_IMAGE_DIO
  EXPECT_EQ(f.T, 4096);
  EXPECT_EQ(f.calc, &FILTER_Calc);
#elif FW_IMAGE_CONVERTER_BRAKE
  EXPECT_EQ(f.T, 167772);
  EXPECT_EQ(f.calc, &TFilter_Calc);
#elif FW_IMAGE_TRACTION_MASTER
  EXPECT_EQ(f.T, 0);
  EXPECT_EQ(f.calc, &TFilter_Calc);
#else
  EXPECT_EQ(f.T, 1677721);
#endif
}

TEST(Filter, StepsTable) {
  struct Row {
    const char* name;
    int32_t T, output0, input;
    int steps;
    int32_t want;
  };
  // Each step adds T times the remaining difference, with 16777216 as 1.0. For T = 0.25 the output
  // goes 4194304, then + 3145728 = 7340032, then + 2359296 = 9699328. In the last row INT32_MAX -
  // INT32_MIN wraps to -1, and INT32_MIN - 1 wraps back to INT32_MAX.
  const Row rows[] = {
      {"T = 0 never moves", 0, 12345, 16777216, 100, 12345},
      {"T = 1.0 copies the input in one step", 16777216, -5000000, 7000000, 1, 7000000},
      {"T = 0.25, one step: 1 - 0.75", 4194304, 0, 16777216, 1, 4194304},
      {"T = 0.25, two steps: 1 - 0.75^2", 4194304, 0, 16777216, 2, 7340032},
      {"T = 0.25, three steps: 1 - 0.75^3", 4194304, 0, 16777216, 3, 9699328},
      {"difference wraps in 32 bits", 16777216, INT32_MIN, INT32_MAX, 1, INT32_MAX},
  };
  for (const auto& r : rows) {
    SFilter f = FILTER_DEFAULTS;
    f.T = r.T;
    f.output = r.output0;
    f.input = r.input;
    for (int i = 0; i < r.steps; ++i) step(f);
    EXPECT_EQ(f.output, r.want) << r.name;
  }
}

TEST(Filter, BothNamesAreTheSameStep) {
  SFilter a = FILTER_DEFAULTS, b = FILTER_DEFAULTS;
  a.T = b.T = _IQ(0.1);
  a.input = b.input = _IQ(0.7);
  for (int i = 0; i < 5; ++i) {
    FILTER_Calc(&a);
    TFilter_Calc(&b);
    EXPECT_EQ(a.output, b.output);
  }
  // Equal outputs would also result if neither function moved, so the output must have left zero.
  EXPECT_GT(a.output, 0);
}

}  // namespace
