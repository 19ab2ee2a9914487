// Temperature measurement on the GPIO model: the sensor curves and formula, the multiplexer
// timeline in virtual milliseconds, the manual state, the masks and the offset trim.
#include "traction_drive/ctrl/temper_convert.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/models/gpio_model.h"
#include "traction_drive/ctrl/adc_drv.h"

namespace {

struct TemperTest : ::testing::Test {
  k1921::model::Gpio gpio;
  TTemperConvert t = TemperConvert;
  void SetUp() override {
    adc = TAdcDrv{};
    t.init(&t);
    t.ExtTemperMult1Mask = 0x1E;
    t.ExtTemperMult2Mask = 0x1E;
    for (TFilter* f : {&t.ExtfTempMotorPhase1, &t.ExtfTempMotorPhase2, &t.ExtfTempMotorPhase3, &t.ExtfTempMotorEx1,
                       &t.ExtfTempInvU, &t.ExtfTempInvV, &t.ExtfTempInvW, &t.fZeroVoltageInv}) {
      f->T = 1 << 24;  // unsmoothed, so a reading shows at once
    }
  }
  unsigned address() const { return (gpio.port(7).dataout >> 4) & 3u; }  // A1 A0
  void ms(int n = 1) {
    for (int i = 0; i < n; ++i) t.msCalc(&t);
  }
};

TEST_F(TemperTest, SensorCurvesAndFormula) {
  EXPECT_NEAR(t.LookUpXY_f5.calc(_IQ(0.646), &t.LookUpXY_f5) / 16777216.0, 2.0, 1e-3);
  EXPECT_NEAR(t.LookUpXY_f8.calc(_IQ(1.644), &t.LookUpXY_f8) / 16777216.0, -2.5, 1e-3);
  EXPECT_NEAR(calcFormula7(_IQ(2.3726)) / 16777216.0, 5.0, 2e-3);  // about 100 degrees C
  EXPECT_NEAR(calcFormula7(_IQ(1.7056)) / 16777216.0, 0.0, 1e-3);
}

TEST_F(TemperTest, MultiplexerCycleTimeline) {
  // ms 1: state 0 -> 1 · ms 2: address of state 1 (A0 A1 high) · ms 3-7 settle · ms 8 read 1 ·
  // ms 9 address of state 2 · ... · ms 29 state 4 read, the set complete.
  adc.TempMotorMpy = _IQ(2.3726);  // 100 degrees C
  adc.TempInvMpy = _IQ(0.646);     // 40 degrees C
  ms();
  EXPECT_EQ(t.state, 1);
  ms();
  EXPECT_EQ(address(), 3u);
  EXPECT_EQ(t.multCode, 3);
  ms(5);
  EXPECT_EQ(t.ExtTempMotorPhase1, 0);
  ms();
  EXPECT_NEAR(t.ExtTempMotorPhase1 / 16777216.0, 5.0, 2e-3);
  EXPECT_NEAR(t.ExtTempInvU / 16777216.0, 2.0, 1e-3);
  EXPECT_EQ(t.state, 2);
  ms();
  EXPECT_EQ(address(), 2u);  // A0 low, A1 high
  ms(13);
  EXPECT_NE(t.ExtTempInvW, 0);
  EXPECT_EQ(t.ExtTempMotorEx1, 0);
  ms(7);
  EXPECT_EQ(address(), 0u);
  EXPECT_NEAR(t.ExtTempMotorEx1 / 16777216.0, 5.0, 2e-3);
  EXPECT_EQ(t.zeroVoltageInv, _IQ(0.646));  // state 4 reads the raw reference voltage
  t.SlowCalc(&t);
  EXPECT_NEAR(t.TempMotorMax / 16777216.0, 5.0, 2e-3);
  EXPECT_NEAR(t.TempInvMax / 16777216.0, 2.0, 1e-3);
}

TEST_F(TemperTest, ManualStateHoldsTheAddressAndReadsEveryMillisecond) {
  t.StateManual = 2;
  t.ADC_autoOffsetEnaInv = 1;
  ms(7);
  EXPECT_EQ(address(), 2u);
  adc.TempMotorMpy = _IQ(2.0);
  ms();
  const int32_t first = t.ExtTempMotorPhase2;
  EXPECT_NEAR(first / 16777216.0, 7.4975 * 2.0 - 12.7875, 1e-3);
  adc.TempMotorMpy = _IQ(2.1);
  ms();
  EXPECT_GT(t.ExtTempMotorPhase2, first);
  EXPECT_EQ(t.ExtTempMotorPhase1, 0);
  EXPECT_EQ(adc.TempInvMpy_offset, 1);  // one trim, at the single state entry
  t.StateManual = 7;
  ms();
  EXPECT_EQ(t.StateManual, 0);
}

TEST_F(TemperTest, ClearedMaskBitRemovesASensor) {
  t.ExtTemperMult1Mask = 0x16;  // bit 3 clear
  adc.TempMotorMpy = _IQ(2.3726);
  t.ExtTempMotorPhase3 = _IQ(9.0);
  ms(29);
  EXPECT_EQ(t.ExtTempMotorPhase3, 0);
  adc.TempMotorMpy = _IQ(1.7056);  // the others read about 0 degrees from now on
  ms(28);
  t.SlowCalc(&t);
  EXPECT_LT(t.TempMotorMax, _IQ(0.01));
}

TEST_F(TemperTest, OffsetTrimFallsOneCountPerStateEntryWhileTheReferenceReadsAbove) {
  t.ADC_autoOffsetEnaInv = 1;
  t.zeroVoltageInv = _IQ(0.01);
  adc.TempInvMpy = _IQ(0.01);  // the reference input reads above zero
  ms(1 + 7 * 4);
  EXPECT_EQ(adc.TempInvMpy_offset, -5);  // the start and four state entries
  adc.TempInvMpy_offset = INT16_MIN;
  ms(7);
  EXPECT_EQ(adc.TempInvMpy_offset, INT16_MIN);  // held, not wrapped
}

}  // namespace
