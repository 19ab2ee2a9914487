// Load supervision: thresholds from the carrier, overrun faults of the 1 ms and fast steps,
// the background watchdog, nominal reciprocals.
#include <gtest/gtest.h>

#include "platform/host/reg_bus.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/timer.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;

uint32_t g_step_ticks = 0;  // duration the next stand-in step takes

// The stand-in steps move the free-running timer 2 (counting down) by their duration.
void timed_step(SSM_Sys*) {
  const uint32_t a = k1921::kTimerBase + 0x2000u + 4u;
  fw::host::poke32(a, fw::host::peek32(a) - g_step_ticks);
}

struct Sys : ::testing::Test {
  void SetUp() override {
    td_fake::reset_all();
    sm_sys = SM_Sys_DEFAULTS;
    sm_sys.ms_calc = timed_step;
    sm_sys.fast_calc = timed_step;
    fw::host::poke32(k1921::kTimerBase + 0x2000u + 4u, 0xFFFFFFF0u);
  }
  void TearDown() override { sm_sys = SM_Sys_DEFAULTS; }
  void ms(uint32_t ticks) {
    g_step_ticks = ticks;
    TIM1_IRQHandler();
  }
};

TEST_F(Sys, ThresholdsFollowTheCarrier) {
  struct Row {
    uint32_t k_pwm, k_adc, pwm, adc;
  } rows[] = {{5000, 1, 9500, 9500}, {50000, 1, 95000, 95000}, {5000, 2, 9500, 4750}, {4545, 3, 8635, 2878}};
  for (const Row& r : rows) {
    ctrl.k_pwm = r.k_pwm;
    ctrl.k_adc_int = r.k_adc;
    sysTickers.ms_calc(&sysTickers);
    EXPECT_EQ(sysTickers.T_msProtect, 95000u);
    EXPECT_EQ(sysTickers.T_pwmProtect, r.pwm) << r.k_pwm;
    EXPECT_EQ(sysTickers.T_adcProtect, r.adc) << r.k_pwm << "/" << r.k_adc;
  }
  sysTickers.T_pwm = sysTickers.T_pwmProtect;
  sysTickers.T_ms_max = 190000;
  sysTickers.ms_calc(&sysTickers);
  EXPECT_FLOAT_EQ(sysTickers.T_pwm_LoadPercent, 100.0f);
  EXPECT_FLOAT_EQ(sysTickers.T_ms_LoadPercentMax, 200.0f);
}

TEST_F(Sys, ResetClearsOnlyTheMaxima) {
  sysTickers.T_ms = 5;
  sysTickers.T_ms_max = 6;
  sysTickers.T_pwm_max = 7;
  sysTickers.T_adc_max = 8;
  sysTickers.counter_1ms = 9;
  sysTickers.reset(&sysTickers);
  EXPECT_EQ(sysTickers.T_ms_max + sysTickers.T_pwm_max + sysTickers.T_adc_max, 0u);
  EXPECT_EQ(sysTickers.T_ms, 5u);
  EXPECT_EQ(sysTickers.counter_1ms, 9u);
}

// 1 ms steps: over, under, over -> no fault; over, over -> F2_PROGRAM_1K.
TEST_F(Sys, OneMillisecondOverrunFaultsOnlyTwiceInARow) {
  sysTickers.T_msProtect = 95000;
  ms(95001);
  ms(1000);
  ms(96000);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_1K, 0);
  EXPECT_EQ(sysTickers.T_ms, 96000u);
  ms(95001);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_1K, F2_PROGRAM_1K);
  EXPECT_EQ(sysTickers.T_ms_max, 96000u);  // the previous step's duration
  EXPECT_EQ(sysTickers.counter_1ms, 4u);
}

TEST_F(Sys, FastStepOverrunAndItsCounters) {
  sysTickers.T_pwmProtect = 9500;
  sysTickers.dropCounter_PWM = 3;
  g_step_ticks = 9500;
  EPWM_X_IRQHandler();
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_10K, 0);
  EXPECT_EQ(sysTickers.dropCounter_PWM, 0u);
  g_step_ticks = 9501;
  EPWM_X_IRQHandler();
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_10K, F2_PROGRAM_10K);
  EXPECT_EQ(sysTickers.T_pwm_max, 9501u);
  EXPECT_EQ(sysTickers.counter_PWM, 2u);
}

TEST_F(Sys, ABackgroundStarvedFor50SecondsFaults) {
  sysTickers.T_msProtect = 95000;
  sysTickers.background_drop_counter = 49999;
  ms(10);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_BACKGROUND, 0);  // 50000 ms
  ms(10);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_BACKGROUND, F2_PROGRAM_BACKGROUND);
}

TEST_F(Sys, AdcStartInterruptStartsEverySequencerAndAcknowledgesItsTimer) {
  fw::host::poke32(k1921::kAdcBase + __builtin_offsetof(k1921::AdcBlock, PSSI), 0);
  fw::host::poke32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETCLR), 0);
  EPWM_8_IRQHandler();
  EXPECT_EQ(sysTickers.counter_ADC, 1u);
  EXPECT_EQ(fw::host::peek32(k1921::kAdcBase + __builtin_offsetof(k1921::AdcBlock, PSSI)), k1921::ADC_PSSI_GSYNC);
  EXPECT_EQ(fw::host::peek32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETCLR)), 1u);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_ADC, 0);
}

TEST_F(Sys, NominalReciprocals) {
  EXPECT_EQ(td_reciprocal_nominal(0), 0);
  EXPECT_EQ(td_reciprocal_nominal(2), 0x800000);
  EXPECT_EQ(td_reciprocal_nominal(1000), 16777);
  EXPECT_EQ(td_reciprocal_nominal(-4), -0x400000);
}

}  // namespace
