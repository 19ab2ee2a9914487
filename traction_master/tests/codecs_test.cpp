// The 8-bit codecs of the master's PDOs, against independently computed values.
#include <gtest/gtest.h>

#include <cmath>

#include "traction_master/board.h"
#include "traction_master/sm_net.h"
#include "traction_master/tm_types.h"

namespace {

constexpr int32_t iq(double v) { return static_cast<int32_t>(v * 16777216.0); }

struct EncRow {
  const char* name;
  uint16_t (*enc)(int32_t);
  int32_t in;
  uint16_t out;
  uint16_t speedBase = 1000;
  uint16_t udcBase = 825;
};

class Encoders : public ::testing::TestWithParam<EncRow> {};

TEST_P(Encoders, SendTheAgreedByte) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;
  iqParameters.tdSpeedBaseVal = GetParam().speedBase;
  iqParameters.dcdcUdcBaseVal = GetParam().udcBase;
  EXPECT_EQ(GetParam().enc(GetParam().in), GetParam().out) << GetParam().name;
  iqParameters = IQ_PARAMETERS_DEFAULTS;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Encoders,
    ::testing::Values(
        EncRow{"torque 1.0 saturates at 127", TDTrqRefTo8bit, iq(1.0), 127},
        EncRow{"torque -1.0 is 0x80", TDTrqRefTo8bit, iq(-1.0), 0x80},
        EncRow{"torque -1.5 holds at 0x80", TDTrqRefTo8bit, iq(-1.5), 0x80},
        EncRow{"torque 0.5 is 64", TDTrqRefTo8bit, iq(0.5), 64},
        // 500 rpm of 5000 is 12.8 counts; plus one eighth of a count, truncated: 12.
        EncRow{"speed 0.5 of 1000 rpm", TDSpdLimTo8bit, iq(0.5), 12},
        EncRow{"speed limit at full scale", TDSpdLimTo8bit, iq(5.0), 127},
        EncRow{"speed limit beyond full scale", TDSpdLimTo8bit, iq(100.0), 127},
        EncRow{"negative speed limit", TDSpdLimTo8bit, iq(-0.5), static_cast<uint16_t>(static_cast<uint8_t>(-13))},
        // 750/1620 * 256 = 118.5, truncated.
        EncRow{"750 V with base 825", TDUdcRefTo8bit, iq(750.0 / 825.0), 118},
        EncRow{"1620 V holds at 255", TDUdcRefTo8bit, iq(1620.0 / 825.0), 255},
        EncRow{"negative voltage gives 0", TDUdcRefTo8bit, iq(-0.1), 0},
        EncRow{"fan 1.0 level 7", IMFreqRefToLevel, iq(1.0), 7},
        EncRow{"fan above 1.0 level 7", IMFreqRefToLevel, iq(3.0), 7},
        EncRow{"fan 0.5 level 3", IMFreqRefToLevel, iq(0.5), 3},
        EncRow{"fan 0.2 level 1", IMFreqRefToLevel, iq(0.2), 1},
        EncRow{"fan 0.05 level 0", IMFreqRefToLevel, iq(0.05), 0},
        EncRow{"fan negative level 0", IMFreqRefToLevel, iq(-1.0), 0},
        // Far outside the byte's range the products no longer fit in 32 bits: the byte
        // saturates at the end of its range instead of wrapping to the other end.
        EncRow{"fan -20.0 level 0", IMFreqRefToLevel, iq(-20.0), 0},
        EncRow{"speed -70 of base 10000 holds at -128", TDSpdLimTo8bit, iq(-70.0), 0x80, 10000},
        EncRow{"speed 70 of base 10000 holds at 127", TDSpdLimTo8bit, iq(70.0), 127, 10000},
        EncRow{"120 pu of base 2000 V holds at 255", TDUdcRefTo8bit, iq(120.0), 255, 1000, 2000},
        EncRow{"-120 pu of base 2000 V gives 0", TDUdcRefTo8bit, iq(-120.0), 0, 1000, 2000},
        EncRow{"1000 V of base 2000 V", TDUdcRefTo8bit, iq(0.5), 158, 1000, 2000}));

// The IQ16 reciprocal of the base value is truncated (1/1000 as 65 of 65536), so decoded
// values are within about 1 % of the exact ratio, and never above it.
void expect_within_reciprocal_precision(int32_t got, double want) {
  const double tol = std::fabs(want) * 0.01 + 16.0;
  EXPECT_NEAR(got, want, tol);
  EXPECT_LE(std::fabs(static_cast<double>(got)), std::fabs(want) + 16.0);
}

TEST(Decoders, TemperatureByteIsDegreesPlusForty) {
  const int32_t inv = iq16_reciprocal(20);
  expect_within_reciprocal_precision(convert_8bit_temperature_toIQ(0, inv), iq(-40.0 / 20.0));
  EXPECT_EQ(convert_8bit_temperature_toIQ(40, inv), 0);
  expect_within_reciprocal_precision(convert_8bit_temperature_toIQ(100, inv), iq(60.0 / 20.0));
}

TEST(Decoders, BipolarAndUnipolarEnds) {
  const int32_t inv = iq16_reciprocal(1000);  // speed base 1000, full scale 5000
  // s = 127 gives 254/255 of the full scale, s = -128 gives -256/255.
  expect_within_reciprocal_precision(convert_8bit_bipolar_toIQ(127, 5000, inv), iq(5.0 * 254 / 255));
  expect_within_reciprocal_precision(convert_8bit_bipolar_toIQ(0x80, 5000, inv), iq(-5.0 * 256 / 255));
  EXPECT_EQ(convert_8bit_bipolar_toIQ(0, 5000, inv), 0);
  expect_within_reciprocal_precision(convert_8bit_unipolar_toIQ(255, 1250, iq16_reciprocal(825)),
                                     iq(1250.0 / 825.0));
  EXPECT_EQ(convert_8bit_unipolar_toIQ(255, 1250, 0), 0);  // a base of 0 decodes to 0
}

TEST(Decoders, TooSmallABaseSaturatesInsteadOfWrapping) {
  // 2 * 1200 A over a base of 1 A: the ratio is far beyond the IQ24 range. Once the IQ16
  // intermediate overflowed, the sign flipped; the decoder now holds at the range ends.
  const int32_t inv = iq16_reciprocal(1);
  EXPECT_EQ(convert_8bit_bipolar_toIQ(100, 1200, inv), INT32_MAX);
  EXPECT_EQ(convert_8bit_bipolar_toIQ(0x9C, 1200, inv), INT32_MIN);  // -100
  EXPECT_GT(convert_8bit_unipolar_toIQ(1, 1200, inv), 0);
}

TEST(BaseValues, ReciprocalsFollowTheBasesInTheBackground) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;
  iqParameters.tempBaseVal = 0;
  iqParameters.tdSpeedBaseVal = 40000;  // above the 16-bit signed range of the product b * 65536
  iqParameters.slowCalc(&iqParameters);
  EXPECT_EQ(iqParameters._iq16_1_tempBaseVal, 0);
  EXPECT_EQ(iqParameters._iq16_1_dcdcUdcBaseVal, 65536 / 825);
  EXPECT_EQ(iqParameters._iq16_1_tdSpeedBaseVal, 1);  // 65536 / 40000, truncated
  iqParameters = IQ_PARAMETERS_DEFAULTS;
}

}  // namespace

namespace {

// A base value of 0 (the tool can write one) turns physical set-points into 0, not into the
// saturated infinity of a division by zero.
TEST(PerUnit, ZeroBaseGivesZeroAndOthersTruncate) {
  EXPECT_EQ(tmu::per_unit(750.0f, 0), 0);
  EXPECT_EQ(tmu::per_unit(750.0f, 825), 15252015);  // 0.90909 of the base, truncated
  EXPECT_EQ(tmu::per_unit(-200.0f, 825), -4067204);  // single precision: -4067203.88 rounds to .0 first
}

}  // namespace
