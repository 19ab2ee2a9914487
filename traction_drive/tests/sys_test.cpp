// Load supervision: thresholds from the carrier, overrun faults of the 1 ms and fast steps,
// the background watchdog, nominal reciprocals.
#include <gtest/gtest.h>

#include "common/dlog.h"
#include "platform/host/nvic_model.h"
#include "platform/host/reg_bus.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/timer.h"
#include "platform/core/fw_irq.h"
#include "platform/host/vclock.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;

// The ms() helper sets this before it raises the 1 ms interrupt; tests of the fast step set it
// directly and call the handler themselves.
uint32_t g_step_ticks = 0;  // duration the next stand-in step takes

// The stand-in steps move the free-running timer 2 (counting down) by their duration.
void timed_step(SSM_Sys*) {
  const uint32_t a = k1921::kTimerBase + 0x2000u + 4u;
  // Subtracting imitates a down-counter, so the difference between the handler's readings before
  // and after the step equals g_step_ticks exactly. The tests can therefore compare durations to
  // the tick.
  fw::host::poke32(a, fw::host::peek32(a) - g_step_ticks);
}

struct Sys : ::testing::Test {
  void SetUp() override {
    td_fake::reset_all();
    dlog_init(&dlog);  // as the system initialisation does before the interrupts run
    sm_sys = SM_Sys_DEFAULTS;
    sm_sys.ms_calc = timed_step;
    sm_sys.fast_calc = timed_step;
    // Starts near the top of the 32-bit range: the longest sequence here uses 287002 ticks, so the
    // count never passes zero during a test.
    fw::host::poke32(k1921::kTimerBase + 0x2000u + 4u, 0xFFFFFFF0u);
  }
  void TearDown() override { sm_sys = SM_Sys_DEFAULTS; }
  // Runs one 1 ms interrupt whose step lasts the given number of ticks.
  void ms(uint32_t ticks) {
    g_step_ticks = ticks;
    TIM1_IRQHandler();
  }
};

// The fast threshold is 1.9 times k_pwm, and the ADC threshold is that divided by k_adc_int, while
// the 1 ms threshold stays at 95000. Fractions are dropped: 4545 gives 8635.5, so 8635, and a
// third of it gives 2878.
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
  // Loads are percentages of the threshold, not of the period: a step exactly at its threshold
  // reads 100, and 190000 against 95000 reads 200. The carrier settings of the last row still
  // hold, so ms_calc derives the same T_pwmProtect again.
  sysTickers.T_pwm = sysTickers.T_pwmProtect;
  sysTickers.T_ms_max = 190000;
  sysTickers.ms_calc(&sysTickers);
  EXPECT_FLOAT_EQ(sysTickers.T_pwm_LoadPercent, 100.0f);
  EXPECT_FLOAT_EQ(sysTickers.T_ms_LoadPercentMax, 200.0f);
}

// The fields get distinct nonzero values first, so a field cleared or kept by mistake would show.
// The last duration and the step counter must survive the reset.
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
  // One tick above the threshold already counts as an overrun; the short step after it breaks the
  // run, so the 96000 that follows counts as a first overrun again.
  ms(95001);
  ms(1000);
  ms(96000);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_1K, 0);
  EXPECT_EQ(sysTickers.T_ms, 96000u);
  ms(95001);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_1K, F2_PROGRAM_1K);
  EXPECT_EQ(sysTickers.T_ms_max, 96000u);  // the previous step's duration
  // The counter advances with every step, whether or not it overran.
  EXPECT_EQ(sysTickers.counter_1ms, 4u);
}

// The limit itself is allowed: 9500 ticks against 9500 raise nothing, 9501 do. Unlike the 1 ms
// step, a single overrun of the fast step is enough for its fault.
TEST_F(Sys, FastStepOverrunAndItsCounters) {
  sysTickers.T_pwmProtect = 9500;
  // Nonzero beforehand, so that the zero checked below must come from the handler.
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

// The drop counter grows by one per 1 ms interrupt, and no background loop runs here to clear it.
// The fault needs more than 50000: the first call reaches 50000 without a fault, the second
// reaches 50001 and raises it.
TEST_F(Sys, ABackgroundStarvedFor50SecondsFaults) {
  sysTickers.T_msProtect = 95000;
  sysTickers.background_drop_counter = 49999;
  // Ten ticks are far below the threshold, which keeps the 1 ms overrun out of this test.
  ms(10);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_BACKGROUND, 0);  // 50000 ms
  ms(10);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_BACKGROUND, F2_PROGRAM_BACKGROUND);
}

TEST_F(Sys, AdcStartInterruptStartsEverySequencerAndAcknowledgesItsTimer) {
  // The registers are zeroed first, so the values read back below were written by the handler.
  // Offset 0x8000 selects PWM unit 8.
  fw::host::poke32(k1921::kAdcBase + __builtin_offsetof(k1921::AdcBlock, PSSI), 0);
  fw::host::poke32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETCLR), 0);
  fw::host::poke32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETINTCLR), 0);
  EPWM_8_IRQHandler();
  EXPECT_EQ(sysTickers.counter_ADC, 1u);
  EXPECT_EQ(fw::host::peek32(k1921::kAdcBase + __builtin_offsetof(k1921::AdcBlock, PSSI)), k1921::ADC_PSSI_GSYNC);
  EXPECT_EQ(fw::host::peek32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETCLR)), 1u);
  EXPECT_EQ(fw::host::peek32(k1921::kPwmBase + 0x8000u + __builtin_offsetof(k1921::PwmBlock, ETINTCLR)), 1u);
  EXPECT_EQ(sm_prot.bit_fault2 & F2_PROGRAM_ADC, 0);
}

// The timers raise their next event interrupt only once the handler has cleared both the
// event flag and the request: ten carrier periods give ten fast and ten ADC-start steps.
fw::Vector g_vectors[16 + TD_IRQ_LINES];
TEST_F(Sys, EventHandlersAcknowledgeSoTheirTimersInterruptEveryPeriod) {
  k1921::model::Pwm pwm;
  // Drops interrupt state left by earlier tests before the handlers are entered in the table.
  fw::host::nvic().reset();
  g_vectors[16 + TD_IRQ_FAST] = EPWM_3_IRQHandler;
  g_vectors[16 + TD_IRQ_ADC_START] = EPWM_8_IRQHandler;
  fw::set_vector_table(g_vectors);
  for (const unsigned t : {3u, 8u}) {
    k1921::PwmBlock* b = k1921::NT_PWM(t);
    b->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UPDOWN);
    // Counting up to 5000 and back down takes 10000 ticks, which is one carrier period.
    b->TBPRD = 5000;
    b->ETSEL = k1921::ETSEL_INTSEL::val(k1921::ET_CTR_ZERO) | k1921::ETSEL_INTEN;
  }
  NVIC_EnableIRQ(TD_IRQ_FAST);
  NVIC_EnableIRQ(TD_IRQ_ADC_START);
  // Bits 3 and 8 start the two units together, so both see the same ten periods.
  k1921::NT_PWM_SYNC()->PWM_SYNC = (1u << 3) | (1u << 8);
  fw::host::clock().advance(10 * 10000);
  // A handler that left its event flag or request set would get no further interrupts, and its
  // count would stay below ten.
  EXPECT_EQ(sysTickers.counter_PWM, 10u);
  EXPECT_EQ(sysTickers.counter_ADC, 10u);
  // Keeps these two lines from interrupting later tests, which run without this PWM model.
  NVIC_DisableIRQ(TD_IRQ_FAST);
  NVIC_DisableIRQ(TD_IRQ_ADC_START);
}

TEST_F(Sys, NominalReciprocals) {
  EXPECT_EQ(td_reciprocal_nominal(0), 0);
  EXPECT_EQ(td_reciprocal_nominal(2), 0x800000);
  EXPECT_EQ(td_reciprocal_nominal(1000), 16777);
  EXPECT_EQ(td_reciprocal_nominal(-4), -0x400000);
}

// This image's start-up variants on the models: the PLL selected, every output disabled, the
// pin functions at their safe values (kept pins untouched), and the reset back through the
// reference clock.
TEST(TdStartup, InitClkEndsOnThePllWithSafePins) {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  // All ones at the start make the clearing visible: a zero below was written by InitCLK, and a
  // remaining one belongs to a pin it left alone.
  for (unsigned p = 0; p < k1921::kGpioPorts; ++p) gpio.set_state(p, 0xFFFFu, 0xFFFFu);
  td::InitCLK();
  EXPECT_EQ(sysctl.current_source(), k1921::SYS_CLK_SRC_PLL);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, PLL_NF)), 48u);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, APB_CLK)), 0x010FFFFFu);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, SPI_CLK)), 0x00070000u);
  const uint32_t pctl[8] = {0x0000AAAAu, 0x00000080u, 0x00000AAAu, 0x00AAAAAAu,
                            0x008A2AA2u, 0x55500A9Au, 0x02A9AA60u, 0x00005554u};
  // Bits that must still be set afterwards: bits 0 to 2 of port 1, bit 11 of port 3, and bits 0, 1
  // and 10 of port 4.
  const uint32_t kept_alt[8] = {0, 0x7, 0, 0x800, 0x403, 0, 0, 0};
  for (unsigned p = 0; p < k1921::kGpioPorts; ++p) {
    EXPECT_EQ(gpio.port(p).outen, 0u) << p;
    EXPECT_EQ(gpio.port(p).altfunc, kept_alt[p] & 0xFFFFu) << p;
    EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, GPIOPCTL) + 4 * p), pctl[p]) << p;
  }
}

TEST(TdStartup, PropResetReturnsToTheReferenceClockThenResets) {
  k1921::model::SysCtl sysctl;
  // The request count is shared by the whole test program, so the check compares with the value
  // before the call and expects exactly one more.
  const uint32_t before = fw::host::system_reset_requests();
  td::propReset();
  EXPECT_EQ(fw::host::system_reset_requests(), before + 1);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, PLL_NF)), 24u);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, PLL_CTRL)) & (1u << 31), 0u);
  // Puts the interrupt mask back to 0 so that the tests that follow can take interrupts.
  fw::irq_restore(0);
}

}  // namespace
