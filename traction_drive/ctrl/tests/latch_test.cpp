// Peak latch: maxima of magnitudes and of signed values, cleared while protection is off.
#include "traction_drive/ctrl/latch.h"

#include <gtest/gtest.h>

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace {

// The latch reads the globals adc and cur_par, and the protection flag is global too, so SetUp
// puts all three back before init; otherwise one test's maxima or flag would reach the next.
struct LatchTest : ::testing::Test {
  TLatch l = LATCH_DEFAULTS;
  void SetUp() override {
    adc = TAdcDrv{};
    cur_par = TCUR_PAR_DEFAULTS;
    td_fake::protection_off = false;
    l.init(&l);
  }
};

TEST_F(LatchTest, KeepsTheLargestValues) {
  const struct {
    float iflux, is, udc, power, speed;
  } steps[] = {{0.2f, -0.6f, 0.9f, 0.3f, -0.8f}, {-0.5f, 0.1f, -1.1f, -0.9f, 0.4f}, {0.1f, 0.2f, 0.5f, 0.1f, 0.1f}};
  // No maximum sits in the last step, so a latch that merely kept the newest value would fail.
  // Power runs 0.3, -0.9, 0.1 and must end at 0.3, whereas Udc with -1.1 must end at 1.1.
  for (const auto& s : steps) {
    adc.Iflux = _IQ(s.iflux);
    cur_par.Is = _IQ(s.is);
    adc.Udc = _IQ(s.udc);
    cur_par.power = _IQ(s.power);
    cur_par.speed = _IQ(s.speed);
    l.fast_calc(&l);
    l.ms_calc(&l);
  }
  EXPECT_EQ(l.Iflux_max, _IQ(0.5));
  EXPECT_EQ(l.Is_max, _IQ(0.6));
  EXPECT_EQ(l.Udc_max, _IQ(1.1));
  EXPECT_EQ(l.Power_max, _IQ(0.3));  // signed: the largest positive power
  EXPECT_EQ(l.speed_max, _IQ(0.4));
}

TEST_F(LatchTest, WhileProtectionIsOffEveryMillisecondClearsAll) {
  td_fake::protection_off = true;
  adc.Iflux = _IQ(0.7);
  cur_par.Is = _IQ(0.8);
  adc.Udc = _IQ(1.0);
  l.fast_calc(&l);
  EXPECT_EQ(l.Is_max, _IQ(0.8));  // the fast step raises it in between
  l.ms_calc(&l);
  EXPECT_EQ(l.Iflux_max, 0);
  EXPECT_EQ(l.Is_max, 0);
  EXPECT_EQ(l.Udc_max, 0);
  td_fake::protection_off = false;
  // There is no fast step before this call: ms_calc alone brings Udc_max back from 0 to 1.0.
  l.ms_calc(&l);
  EXPECT_EQ(l.Udc_max, _IQ(1.0));
}

}  // namespace
