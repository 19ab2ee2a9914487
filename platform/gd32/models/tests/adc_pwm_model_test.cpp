// The ADC, DMA and PWM-timer models: three ADCs converting in parallel at TIMER1's trigger
// output with their results moved into RAM rank by rank, the requests that stop after the
// DMA's last transfer without SYNCDDM, and a compare output's shadowed values and its pin.
#include <gtest/gtest.h>

#include "platform/core/fw_bus_address.h"
#include "platform/gd32/adc.h"
#include "platform/gd32/basic_timer.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/adc_model.h"
#include "platform/gd32/models/basic_timer_model.h"
#include "platform/gd32/models/dma_model.h"
#include "platform/gd32/models/pwm_timer_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/gd32/timer.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"

using namespace gd32;

namespace {

fw::host::VClock& vclk() { return fw::host::clock(); }

class AdcModel : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    fw::host::nvic().reset();
    // Each pin reads 100 x port + pin: PA0 0, PA4 4, PC4 204 ...
    adcs.set_levels([](uint32_t port, unsigned pin) { return static_cast<uint16_t>((port - GPIOA) / 0x400u * 100u + pin); });
  }
  // The three sequences (0, 4, 14), (1, 5), (2, 3) at 15 ADC cycles, ADC0 on TIMER1's update,
  // DMA1 channel 0 into `slots`.
  void set_up(uint32_t syncctl, uint32_t dma_count, bool circular) {
    const uint32_t seq[3][3] = {{0, 4, 14}, {1, 5, 0}, {2, 3, 0}};
    const unsigned len[3] = {3, 2, 2};
    for (unsigned n = 0; n < 3; ++n) {
      AdcRegs& r = adc_regs(n);
      r.RSQ2 = seq[n][0] | seq[n][1] << 5 | seq[n][2] << 10;
      r.RSQ0 = ADC_RSQ0_RL::val(len[n] - 1);
      r.SAMPT1 = 0x249249u & 0x3FFFFFFFu;  // code 1 for channels 0-9
      r.SAMPT0 = 0x249249u;
      r.CTL0 = ADC_CTL0_SM::mask;
      r.CTL1 = ADC_CTL1_ADCON::mask;
    }
    adc_regs(0).CTL1 = ADC_CTL1_ADCON::mask | ADC_CTL1_ETMRC::val(ADC_EXTTRIG_RISING) |
                       ADC_CTL1_ETSRC::val(ADC_EXTTRIG_ROUTINE_T1_TRGO);
    adc_common_regs().SYNCCTL = syncctl;
    DmaChannelRegs& ch = dma_regs(DMA1).CH[0];
    ch.CHPADDR = kAdcSyncDataAddress;
    ch.CHM0ADDR = fw::bus_address(slots, sizeof slots);
    ch.CHCNT = dma_count;
    ch.CHCTL = DMA_CHCTL_MNAGA::mask | DMA_CHCTL_PWIDTH::val(DMA_WIDTH_16BIT) | DMA_CHCTL_MWIDTH::val(DMA_WIDTH_16BIT) |
               (circular ? DMA_CHCTL_CMEN::mask : 0u) | DMA_CHCTL_CHEN::mask;
    TimerRegs& t = timer_regs(kTIMER1);
    t.PSC = 0;
    t.CAR = 19999;
    t.CTL1 = TIMER_CTL1_MMC::val(TIMER_TRI_OUT_SRC_UPDATE);
    t.CTL0 = TIMER_CTL0_CEN::mask;
  }
  static constexpr uint32_t kMode0 = ADC_SYNCCTL_SYNCM::val(ADC_ALL_ROUTINE_PARALLEL) |
                                     ADC_SYNCCTL_SYNCDMA::val(ADC_SYNC_DMA_MODE0) |
                                     ADC_SYNCCTL_ADCCK::val(ADC_ADCCK_HCLK_DIV5);
  model::System sys;
  model::BasicTimers timers;
  model::Dma dma{DMA1};
  model::Adcs adcs{timers, dma};
  uint16_t slots[10] = {};
};

// t=0 timer started · update at 20000 · ranks of 27 ADC clocks (135 ticks) end at 20135,
// 20270, 20405 · the next sequence at 40000 starts over the slots (circular).
TEST_F(AdcModel, ParallelSequenceLandsRankByRankInRam) {
  set_up(kMode0 | ADC_SYNCCTL_SYNCDDM::mask, 9, true);
  vclk().advance_to(20134);
  EXPECT_EQ(dma.transfers(0), 0u);
  vclk().advance_to(20135);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 1u);
  EXPECT_EQ(slots[2], 2u);
  EXPECT_EQ(dma.transfers(0), 3u);
  vclk().advance_to(20405);
  // Rank 3: ADC0 channel 14 (PC4); ADC1 and ADC2 convert their third rank, channel 0.
  const uint16_t expect[9] = {0, 1, 2, 4, 5, 3, 204, 0, 0};
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(slots[i], expect[i]) << i;
  EXPECT_EQ(adcs.sequences(), 1u);
  EXPECT_NE(dma_regs(DMA1).INTF0.read() & DMA_FLAG_FTF, 0u);
  EXPECT_EQ(adc_regs(0).RDATA.read(), 204u);
  slots[0] = 0xFFFF;
  vclk().advance_to(40135);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(dma.transfers(0), 12u);
}

TEST_F(AdcModel, WithoutDdmRequestsStopAfterTheLastTransferUntilSyncctlIsWritten) {
  set_up(kMode0, 9, true);
  vclk().advance_to(60405);  // three sequences: only the first is moved
  EXPECT_EQ(adcs.sequences(), 3u);
  EXPECT_EQ(dma.transfers(0), 9u);
  adc_common_regs().SYNCCTL = kMode0;
  vclk().advance_to(80405);
  EXPECT_EQ(dma.transfers(0), 18u);
}

TEST_F(AdcModel, OtherTriggerSourceOrAdcOffConvertsNothing) {
  set_up(kMode0 | ADC_SYNCCTL_SYNCDDM::mask, 9, true);
  adc_regs(0).CTL1 = ADC_CTL1_ADCON::mask | ADC_CTL1_ETMRC::val(ADC_EXTTRIG_RISING) | ADC_CTL1_ETSRC::val(0xB);
  vclk().advance_to(40000);
  EXPECT_EQ(adcs.sequences(), 0u);
  adc_regs(0).CTL1 = ADC_CTL1_ETMRC::val(ADC_EXTTRIG_RISING) | ADC_CTL1_ETSRC::val(ADC_EXTTRIG_ROUTINE_T1_TRGO);
  vclk().advance_to(80000);
  EXPECT_EQ(adcs.sequences(), 0u);
}

// TIMER2 channel 3 in PWM mode 1 on PB1: t=0 started with CAR 99, CV 25 · CV 60 written in
// the first period takes effect from the update at 100 · the pin follows.
TEST(PwmTimerModel, ShadowedCompareAndThePinsLevel) {
  vclk().restart();
  vclk().set_hz(200000000u);
  model::System sys;
  model::PwmTimers pwm{sys};
  gpio_af_set(GPIOB, 2, GPIO_PIN_1);
  gpio_mode_set(GPIOB, GPIO_MODE_AF, GPIO_PUPD_NONE, GPIO_PIN_1);
  TimerRegs& t = timer_regs(kTIMER2);
  t.PSC = 0;
  t.CAR = 99;
  t.CHCTL1 = TIMER_CHCTL1_CH3COMCTL::val(TIMER_OC_MODE_PWM1) | TIMER_CHCTL1_CH3COMSEN::mask;
  t.CHCTL2 = TIMER_CHCTL2_CHxEN(3);
  t.CHCV[3] = 25;  // no update yet: the shadow is 0
  t.SWEVG = TIMER_SWEVG_UPG::mask;
  t.CTL0 = TIMER_CTL0_ARSE::mask | TIMER_CTL0_CEN::mask;
  model::PwmTimers::Output o = pwm.output(kTIMER2, 3);
  EXPECT_EQ(o.period_ticks, 100u);
  EXPECT_EQ(o.high_ticks, 75u);  // inactive below the compare value
  vclk().advance_to(24);
  EXPECT_FALSE(sys.pin_level(GPIOB, 1));
  vclk().advance_to(25);
  EXPECT_TRUE(sys.pin_level(GPIOB, 1));
  t.CHCV[3] = 60;
  vclk().advance_to(99);
  EXPECT_EQ(pwm.output(kTIMER2, 3).high_ticks, 75u);
  vclk().advance_to(100 + 30);
  EXPECT_EQ(pwm.output(kTIMER2, 3).high_ticks, 40u);
  EXPECT_FALSE(sys.pin_level(GPIOB, 1));
  EXPECT_EQ(pwm.updates(kTIMER2), 1u);
  // Active low: the complement.
  t.CHCTL2 = TIMER_CHCTL2_CHxEN(3) | TIMER_CHCTL2_CHxP(3);
  EXPECT_EQ(pwm.output(kTIMER2, 3).high_ticks, 60u);
  EXPECT_TRUE(sys.pin_level(GPIOB, 1));
  // A pin in another function does not carry the timer.
  gpio_mode_set(GPIOB, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, GPIO_PIN_1);
  EXPECT_FALSE(sys.pin_level(GPIOB, 1));
}

}  // namespace
