// Offset calibrations: line-voltage offsets from their integrals, and the DC-link correction
// toward the external reference with its bound and its loss.
#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_offset.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace {

// Both calibrations work on the globals adc, sw and drv_params, which SetUp clears along with the
// lost-message counter. FilterK is set before init, which leaves it at 16777, about 0.001 with 24
// fractional bits.
struct OffsetTest : ::testing::Test {
  TAutoOffset o = AUTO_OFFSET_DEFAULTS;
  TAutoUdCalibration c = AUTO_UD_CALIBRATION;
  void SetUp() override {
    adc = TAdcDrv{};
    sw = TSysSwitches{};
    drv_params = TDrvParams{};
    td_fake::rpdo5_drop_counter = 0;
    o.FilterK = 167;
    o.init(&o);
  }
};

TEST_F(OffsetTest, InitSetsTheGain) { EXPECT_EQ(o.FilterK, 16777); }

TEST_F(OffsetTest, OffsetFromTheIntegral) {
  // g = (_1_U_nom x gain) >> 16 = 1000 with _1_U_nom 65536 and gain 1000.
  drv_params._1_U_nom = 65536;
  adc.UL1_gain = 1000;
  adc.UL2_gain = 1000;
  struct Row {
    const char* name;
    int32_t integral;
    int16_t want;
  };
  // The offset has the opposite sign to the integral. Integrals of 33554 and -33554 give -17 and
  // 16, as rounding down a magnitude between 16 and 17 does. Far beyond the range the result stops
  // at 32767 on either side; -32768 is not used.
  const Row rows[] = {
      {"0.002 gives -17", 33554, -17},
      {"negative integral", -33554, 16},
      {"beyond the 16-bit range", -2000000000, 32767},
      {"beyond on the other side", 2000000000, -32767},
  };
  for (const Row& row : rows) {
    o.UL1_int = row.integral;
    // The second channel stays at zero so that any mixing of the two line voltages would show in
    // UL2_offset.
    o.UL2_int = 0;
    o.slow_calc(&o);
    EXPECT_EQ(adc.UL1_offset, row.want) << row.name;
    EXPECT_EQ(adc.UL2_offset, 0) << row.name;
  }
  adc.UL1_gain = 0;  // g = 0: offset 0
  o.UL1_int = 33554;
  o.slow_calc(&o);
  EXPECT_EQ(adc.UL1_offset, 0);
}

TEST_F(OffsetTest, IntegralsGrowEveryMillisecondAndSaturate) {
  adc.UL1 = _IQ(1.0);
  adc.UL2 = -_IQ(2.0);
  o.fast_calc(&o);
  EXPECT_EQ(o.UL1_int, 16777);
  EXPECT_EQ(o.UL2_int, -33554);
  // One step adds 1.0 x 16777 to the first integral and takes 33554 from the second, so 100 counts
  // of room force both past their ends.
  o.UL1_int = INT32_MAX - 100;
  o.UL2_int = INT32_MIN + 100;
  o.fast_calc(&o);
  EXPECT_EQ(o.UL1_int, INT32_MAX);  // held, not wrapped to a negative integral
  EXPECT_EQ(o.UL2_int, INT32_MIN);
}

TEST_F(OffsetTest, DcLinkCorrectionMovesAThirtySecondPerMillisecond) {
  // Extern 0.8, measured 0.7, FilterK 1.0: offset_n = 0.1 (1 - (31/32)^n), bounded by 0.05.
  sw.AutoUdCalibrationEna = 1;
  c.Udc_Extern = _IQ(0.8);
  adc.Udc = _IQ(0.7);
  c.FilterK = _IQ(1.0);
  // A bound of 0.5 cannot be reached while the correction heads for 0.1, so the loop sees the
  // filter alone; its first step is 0.1 / 32 = 0.003125.
  c.UdcOffsetMax = _IQ(0.5);
  double expect = 0;
  for (int ms = 1; ms <= 100; ++ms) {
    c.ms_calc(&c);
    expect += (0.1 - expect) / 32.0;
    ASSERT_NEAR(c.UdcOffset / 16777216.0, expect, 2e-6) << ms;
  }
  c.fast_calc(&c);
  EXPECT_EQ(c.UdcCal, adc.Udc + c.UdcOffset);
  // After 100 steps the correction is about 0.096, already above the new bound, so a single step
  // must cut it to exactly 0.05.
  c.UdcOffsetMax = _IQ(0.05);
  c.ms_calc(&c);
  EXPECT_EQ(c.UdcOffset, _IQ(0.05));
}

TEST_F(OffsetTest, LostReferenceOrSwitchedOffClearsTheCorrection) {
  sw.AutoUdCalibrationEna = 1;
  c.Udc_Extern = _IQ(0.8);
  adc.Udc = _IQ(0.7);
  c.FilterK = _IQ(1.0);
  c.UdcOffsetMax = _IQ(0.5);
  c.ms_calc(&c);
  ASSERT_GT(c.UdcOffset, 0);
  // The reference counts as lost from 600 on: 599 still keeps the correction, 600 clears it in the
  // same step.
  td_fake::rpdo5_drop_counter = 599;
  c.ms_calc(&c);
  EXPECT_GT(c.UdcOffset, 0);
  td_fake::rpdo5_drop_counter = 600;
  c.ms_calc(&c);
  EXPECT_EQ(c.UdcOffset, 0);
  c.fast_calc(&c);
  EXPECT_EQ(c.UdcCal, adc.Udc);
  // With the reference back, one step builds a correction again, so that switching off has
  // something to clear.
  td_fake::rpdo5_drop_counter = 0;
  c.ms_calc(&c);
  sw.AutoUdCalibrationEna = 0;
  c.ms_calc(&c);
  EXPECT_EQ(c.UdcOffset, 0);
}

}  // namespace
