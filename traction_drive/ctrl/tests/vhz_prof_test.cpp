// V/f profile over its four regions, both signs of the frequency.
#include "traction_drive/ctrl/vhz_prof.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"

namespace {

// The slope row by hand: (0.525 - 0.05) / (1.0 - 0.05) = 0.5 of the rise of 0.9, plus Vmin 0.1,
// gives 0.55.
TEST(VhzProf, Regions) {
  struct Row {
    const char* name;
    float f;
    float want;  // per unit, worked out from the straight line through (FL, Vmin), (FH, Vmax)
  };
  const Row rows[] = {
      {"below FL", 0.01f, 0.1f},
      {"at FL", 0.05f, 0.1f},
      {"middle of the slope", 0.525f, 0.55f},
      {"negative frequency alike", -0.525f, 0.55f},
      {"at FH", 1.0f, 1.0f},
      {"between FH and Fmax", 1.2f, 1.0f},
  };
  for (const Row& row : rows) {
    // A fresh profile starts with vout 0, so no row can pass on a value left by the row before.
    TVhzProf v = VHZPROF_DEFAULTS;
    v.FL = _IQ(0.05);
    v.FH = _IQ(1.0);
    v.Fmax = _IQ(1.5);
    v.Vmin = _IQ(0.1);
    v.Vmax = _IQ(1.0);
    v.freq = _IQ(row.f);
    v.calc(&v);
    EXPECT_NEAR(v.vout, static_cast<double>(row.want) * 16777216.0, 8.0) << row.name;
  }
}

TEST(VhzProf, AtOrAboveFmaxKeepsTheLastValue) {
  TVhzProf v = VHZPROF_DEFAULTS;
  v.FL = _IQ(0.05);
  v.FH = _IQ(1.0);
  v.Fmax = _IQ(1.5);
  v.Vmin = _IQ(0.1);
  v.Vmax = _IQ(1.0);
  // 0.3 lies on the slope and gives about 0.337, which differs from Vmin, Vmax and 0, so a held
  // value cannot be mistaken for a recomputed one.
  v.freq = _IQ(0.3);
  v.calc(&v);
  const int32_t last = v.vout;
  v.freq = _IQ(1.5);
  v.calc(&v);
  EXPECT_EQ(v.vout, last);
  v.freq = -_IQ(2.0);
  v.calc(&v);
  EXPECT_EQ(v.vout, last);
}

TEST(VhzProf, EqualCornersGiveVmin) {
  TVhzProf v = VHZPROF_DEFAULTS;
  // With FL equal to FH the test f <= FL already catches 0.5, so the slope and its zero divisor
  // are not reached.
  v.FL = v.FH = _IQ(0.5);
  v.Fmax = _IQ(1.0);
  v.Vmin = _IQ(0.2);
  v.Vmax = _IQ(0.9);
  v.freq = _IQ(0.5);
  v.calc(&v);
  EXPECT_EQ(v.vout, _IQ(0.2));
}

}  // namespace
