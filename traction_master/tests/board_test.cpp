// Capacitor voltage control, fault-bit logging, torque sensor, LED ramps and traction control.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/logger.h"
#include "traction_master/board.h"
#include "traction_master/cap_volt.h"
#include "traction_master/devices.h"
#include "traction_master/sm_protect.h"

namespace {

// The control reads the online flags from the global drive blocks, so these are reset before and
// after each test; otherwise an inverter left online would change the averages of later tests.
class CapVolt : public ::testing::Test {
 protected:
  TcapVoltageControl c = CAPVOLT_CONTROL_DEFAULTS;
  void SetUp() override {
    drive1Params = DRIVE_STRUCT_DEFAULTS;
    drive2Params = DRIVE_STRUCT_DEFAULTS;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(CapVolt, AverageOfTheOnlineInvertersFeedsTheFormula) {
  drive1Params.onlineStatus.bit.td1Online = 1;
  drive1Params.onlineStatus.bit.td2Online = 1;
  c.td1speed = 600.0f;
  c.td2speed = -600.0f;
  // The average is filtered, hence the many steps before it is compared.
  for (int k = 0; k < 2000; ++k) c.calc(&c);
  EXPECT_NEAR(c.speedAverage1, 600.0f, 0.5f);
  const double w = 600.0 * 0.006481481;
  // Opposite signs must not cancel: the magnitudes average 600. Then w is about 3.889, 3004 * w *
  // w about 45431, and the root of 954569 about 977.
  EXPECT_NEAR(c.outputVoltage1, std::sqrt(1e6 - 3004.0 * w * w), 0.5);
  EXPECT_FLOAT_EQ(c.outputVoltage2, 1000.0f);  // drive 2 stands still
  drive1Params.onlineStatus.bit.td1Online = 0;  // only the second inverter counts
  // Far off on purpose: if the offline inverter still counted, the average would be 2950 instead
  // of 900.
  c.td1speed = 5000.0f;
  c.td2speed = 900.0f;
  for (int k = 0; k < 3000; ++k) c.calc(&c);
  EXPECT_NEAR(c.speedAverage1, 900.0f, 0.5f);
}

TEST_F(CapVolt, LimitsAndBadInputsGiveTheMinimumVoltage) {
  drive1Params.onlineStatus.bit.td1Online = 1;
  // The filter is preset to its final value so that one step is enough. At 3000, w is about 19.44
  // and the radicand about -136000.
  c.speedAverage1 = 3000.0f;  // negative radicand
  c.td1speed = 3000.0f;
  c.calc(&c);
  EXPECT_FLOAT_EQ(c.outputVoltage1, 750.0f);
  c.minVoltage = 1100.0f;  // above the maximum: the lower limit wins
  c.calc(&c);
  EXPECT_FLOAT_EQ(c.outputVoltage1, 1100.0f);
  c.minVoltage = 750.0f;
  // A NaN fails every ordinary comparison, so it could slip through a plain clamp; the minimum is
  // expected instead.
  c.tdToCarSpeed = std::numeric_limits<float>::quiet_NaN();
  c.calc(&c);
  EXPECT_FLOAT_EQ(c.outputVoltage1, 750.0f);
  c.tdToCarSpeed = 0.006481481f;
  c.calcType = CAP_VOLT_BY_TABLE;  // the unset table
  c.calc(&c);
  EXPECT_FLOAT_EQ(c.outputVoltage1, 750.0f);
}

TEST(FaultLogs, EachBitIsLoggedOncePerAppearanceAndARefusedWriteIsRetried) {
  // Static because the global logger keeps its address until the defaults are restored at the end.
  static volatile uint32_t now = 0;
  FaultLog = LOGGER_DEFAULTS;
  FaultLog.time_ptr = &now;
  FaultLog.FIFO.busy_flag = 1;  // refuses every write
  TfaultLogs f = FAULTLOGS_DEFAULTS;
  smProtDrive2.bitFaultMasked = 1u << 5;
  for (int t = 0; t < 16; ++t) f.msCalc(&f);
  EXPECT_EQ(f.bitFaultDrive2Written, 0u);
  // Sixteen calls visit bit 5 once. The total counts the refused attempt too, while the written
  // mask stays 0, which is what brings the retry.
  EXPECT_EQ(f.totalWritten, 1u);
  FaultLog.FIFO.busy_flag = 0;
  for (int t = 0; t < 16; ++t) f.msCalc(&f);
  EXPECT_EQ(f.totalWritten, 2u);
  EXPECT_EQ(f.bitFaultDrive2Written, 1u << 5);
  TEvent e{};
  ASSERT_EQ(Event_FIFO_Read(&FaultLog.FIFO, &e), EVENT_FIFO_SUCCESSFUL);
  // Codes run on across the units, 16 for each: drive 2 starts at 16, so bit 5 gives 21, and the
  // power supply starts at 32, so its bit 15 gives 47.
  EXPECT_EQ(e.ev_code, 21u);  // bit 5 of drive 2
  for (int t = 0; t < 64; ++t) f.msCalc(&f);
  EXPECT_EQ(f.totalWritten, 2u);  // still set: not logged again
  smProtDrive2.bitFaultMasked = 0;
  for (int t = 0; t < 16; ++t) f.msCalc(&f);
  smProtIPS.bitFaultMasked = 1u << 15;
  for (int t = 0; t < 16; ++t) f.msCalc(&f);
  ASSERT_EQ(Event_FIFO_Read(&FaultLog.FIFO, &e), EVENT_FIFO_SUCCESSFUL);
  EXPECT_EQ(e.ev_code, 47u);
  smProtIPS.bitFaultMasked = 0;
  FaultLog = LOGGER_DEFAULTS;
}

TEST(TorqueSensor, FrequencyValidityAndTorque) {
  TtrqMeasure t = TRQ_MEASURE_DEFAULTS;
  TrqMeasure_Update(&t, 0, 1000);
  // The frequency in kHz is 100000 divided by the distance of the captures: 1000 gives 100, 10000
  // gives 10.
  EXPECT_FLOAT_EQ(t.frequencyInstant, 100.0f);
  t = TRQ_MEASURE_DEFAULTS;
  t.frequencyFiltered = 10.0f;
  uint32_t c0 = 0;
  // Shifting both captures by 77 each time makes them count as new at an unchanged distance.
  for (int k = 0; k < 10; ++k, c0 += 77) TrqMeasure_Update(&t, c0, c0 + 10000);
  EXPECT_EQ(t.sensorOk, 1u);
  EXPECT_FLOAT_EQ(t.torque, 0.0f);
  TrqMeasure_Update(&t, t.cap0prev, t.cap1prev);  // no new captures
  EXPECT_EQ(t.sensorOk, 0u);
  EXPECT_FLOAT_EQ(t.torque, 0.0f);
  // The second value wraps below zero as an unsigned number, yet the distance is still taken as
  // 10000.
  TrqMeasure_Update(&t, 5000, 5000 - 10000);  // the captures in the other order
  EXPECT_NEAR(t.frequencyInstant, 10.0f, 0.01f);
  t.frequencyFiltered = 15.0f;
  t.frequencyInstant = 15.0f;
  TrqMeasure_Update(&t, 1, 1 + 6667);  // keeps the filter at 15 kHz within float precision
  // 100000 / 6667 is just under 15, so rounding decides on which side of the limit the filter
  // lands; the expectation follows the filter.
  EXPECT_EQ(t.sensorOk, t.frequencyFiltered <= 15.0f ? 1u : 0u);
}

TEST(Leds, FirstRampReversesAfter1000msAtHalfThePeriod) {
  uint16_t cmp = 0, dir = 0;
  int t = 0;
  // The bound of 5000 ends the loop if the direction never turns.
  while (dir == 0 && t < 5000) {
    cmp = LED_step(cmp, 10, &dir);
    ++t;
  }
  EXPECT_EQ(t, 1000);
  EXPECT_EQ(cmp, 10000u);
  while (dir == 1 && t < 5000) {
    cmp = LED_step(cmp, 10, &dir);
    ++t;
  }
  EXPECT_EQ(t, 2000);
  EXPECT_EQ(cmp, 0u);
}

TEST(TractionControl, LimitFromTheSlowestRunningInverter) {
  drive1Params = DRIVE_STRUCT_DEFAULTS;
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  Ttcs t = TCS_DEFAULTS;
  t.enable = 1;
  drive1Params.driveParams.td1speed = static_cast<int32_t>(0.4 * IQ24_ONE);
  // Drive 2's first inverter turns backwards; by magnitude it is the slower, 0.2 against 0.4.
  drive2Params.driveParams.td1speed = static_cast<int32_t>(-0.2 * IQ24_ONE);
  t.calc(&t);
  EXPECT_EQ(t.minSpeedTd, 0u);  // none running
  EXPECT_EQ(t.speedLimitOutput, globalRefs.speedLimMax);
  drive1Params.td1Status.all = 1;
  drive2Params.td1Status.all = 1;
  t.calc(&t);
  // Inverters are numbered from 1 across both drives, so 3 is the first of drive 2, and 0 means
  // none.
  EXPECT_EQ(t.minSpeedTd, 3u);
  EXPECT_NEAR(t.speedLimitOutput, 0.3 * IQ24_ONE, 2);
  drive1Params = DRIVE_STRUCT_DEFAULTS;
  drive2Params = DRIVE_STRUCT_DEFAULTS;
}

}  // namespace
