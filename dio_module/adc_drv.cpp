/*
 * Samples seven analog signals without processor work per conversion and turns the raw counts into
 * scaled values. After init, a timer update triggers the three converters together and circular
 * DMA keeps refilling Result. The fast step copies Result into the channels and applies offset,
 * gain and, except on the early image, a first-order filter. The slow step derives gainNom from
 * the Gain settings, so values stay at zero until it has run with a gain set.
 */
#include "dio_module/adc_drv.h"

#include <initializer_list>

#include "common/iq_math.h"
#include "platform/core/fw_bus_address.h"
#include "platform/core/fw_reg.h"
#include "platform/gd32/adc.h"
#include "platform/gd32/basic_timer.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/timer.h"

namespace {
using namespace gd32;

// The conversion plan: channels of each ADC's routine sequence, in rank order. With DMA mode 0
// the results land rank by rank, ADC0, ADC1, ADC2 (slots 0-8).
constexpr uint32_t kSequence0[3] = {0, 4, 14}, kSequence1[2] = {1, 5}, kSequence2[2] = {2, 3};

// Builds one converter's sequence from 5-bit channel fields, rank 0 lowest: channels 0, 4 and 14
// give 0 | 4 << 5 | 14 << 10 = 0x3880. RSQ2 has room for six ranks, so n must be 1 to 6.
void sequence(AdcRegs& r, const uint32_t* channels, unsigned n) {
  uint32_t rsq2 = 0;
  for (unsigned i = 0; i < n; ++i) {
    rsq2 |= channels[i] << (5 * i);
    // Sample times are 3-bit fields split over two registers, channels 0-9 in SAMPT1 and the
    // higher ones in SAMPT0; channel 14 lands at bit 12. The value is ORed in, which relies on the
    // fields still being zero.
    if (channels[i] < 10) {
      r.SAMPT1 = r.SAMPT1.read() | ADC_SAMPLETIME_15 << (3 * channels[i]);
    } else {
      r.SAMPT0 = r.SAMPT0.read() | ADC_SAMPLETIME_15 << (3 * (channels[i] - 10));
    }
  }
  r.RSQ2 = rsq2;
  // The length field holds the number of conversions minus one, so three channels are written as
  // 2.
  r.RSQ0 = ADC_RSQ0_RL::val(n - 1u);
}

// The 32-bit product of factor and count, wrapping as the chip's multiply does.
int32_t target_of(const TADCChannel& c) {
  // The offset is in raw counts and is added before the gain; the sum is signed, so a negative
  // offset can take it below zero.
  const int32_t count = static_cast<int32_t>(c.valueRaw) + c.Offset;
  return static_cast<int32_t>(static_cast<uint32_t>(c.gainNom) * static_cast<uint32_t>(count));
}

// One first-order step towards gainNom x (raw + offset) with the factor 0.0001 s / T. A time
// constant below one fast period counts as one period, so the factor never exceeds 1.0 and the
// division never meets 0, even before the background has checked the settings.
[[maybe_unused]] void filter_step(TADCChannel& c, int32_t t_filter) {
  const int32_t target = target_of(c);
  const int32_t t = t_filter < ADC_T_FILTER_MIN ? ADC_T_FILTER_MIN : t_filter;
  // With t at 1677 the factor is 1.0 and Value jumps straight to the target; with the supplies'
  // 167772 it is about 0.01, closing one hundredth of the gap per step.
  const int32_t k = _IQdiv(ADC_FAST_TS, t);
  c.Value = fw::iq::wrap_add(c.Value, _IQmpy(k, fw::iq::wrap_sub(target, c.Value)));
}

// Needs the 64-bit product, since a large gain overflows 32 bits. A gain of 1000 gives 1827038000
// >> 16 = 27878, then >> 3 = 3484.
[[maybe_unused]] int32_t input_gain(int16_t gain) {
  return static_cast<int32_t>((static_cast<int64_t>(gain) * 1827038) >> 16) >> 3;
}
}  // namespace

constinit TAdcDrv adc = {
    .AIn1 = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .AIn2 = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .AIn3 = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .U_5V = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .U_3_3V = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .Dac_fback1 = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .Dac_fback2 = {.Gain = 0, .Offset = 0, .valueRaw = 0, .Value = 0, .gainNom = 0},
    .Result = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
#if !FW_IMAGE_DIO_MODULE_EARLY
    .AIn1_T_filter = ADC_T_FILTER_MIN, .AIn2_T_filter = ADC_T_FILTER_MIN, .AIn3_T_filter = ADC_T_FILTER_MIN,
    .Dac_fback1_T_filter = ADC_T_FILTER_MIN, .Dac_fback2_T_filter = ADC_T_FILTER_MIN,
#endif
    .init = AdcDrv_init, .fast_calc = AdcDrv_fast_calc, .slow_calc = AdcDrv_slow_calc, .ms_calc = AdcDrv_ms_calc};

void AdcDrv_init(TAdcDrv* p) {
  constexpr uint32_t kPortA = GPIOC - 2 * gd32::kGPIOStride;
  gpio_mode_set(kPortA, GPIO_MODE_ANALOG, GPIO_PUPD_NONE, 0x3Fu);  // PA0-PA5
  gpio_mode_set(GPIOC, GPIO_MODE_ANALOG, GPIO_PUPD_NONE, 1u << 4);
  adc_common_regs().SYNCCTL = ADC_SYNCCTL_SYNCM::val(ADC_ALL_ROUTINE_PARALLEL) |
                              ADC_SYNCCTL_SYNCDMA::val(ADC_SYNC_DMA_MODE0) | ADC_SYNCCTL_SYNCDDM::mask |
                              ADC_SYNCCTL_ADCCK::val(ADC_ADCCK_HCLK_DIV5);
  sequence(adc_regs(0), kSequence0, 3);
  sequence(adc_regs(1), kSequence1, 2);
  sequence(adc_regs(2), kSequence2, 2);
  // Scan mode makes a trigger run through the whole sequence instead of its first rank only.
  for (unsigned n = 0; n < kAdcUnits; ++n) adc_regs(n).CTL0 = ADC_CTL0_SM::mask;
  // ADC0 starts on TIMER1's update; ADC1 and ADC2 follow it.
  timer_regs(kTIMER1).CTL1 = TIMER_CTL1_MMC::val(TIMER_TRI_OUT_SRC_UPDATE);
  adc_regs(0).CTL1 = ADC_CTL1_DMA::mask | ADC_CTL1_DDM::mask | ADC_CTL1_ETMRC::val(ADC_EXTTRIG_RISING) |
                     ADC_CTL1_ETSRC::val(ADC_EXTTRIG_ROUTINE_T1_TRGO);
  // No trigger or DMA request of their own: in parallel mode both are driven through ADC0.
  adc_regs(1).CTL1 = 0;
  adc_regs(2).CTL1 = 0;
  // Counts down so that ADC0, which takes the trigger, is switched on last, when its followers are
  // already on.
  for (int n = kAdcUnits - 1; n >= 0; --n) {
    AdcRegs& r = adc_regs(static_cast<unsigned>(n));
    r.CTL1 = r.CTL1.read() | ADC_CTL1_ADCON::mask;
    // The volatile counter keeps the compiler from removing the wait. It blocks once per
    // converter, so init belongs in start-up only.
    for (volatile uint32_t i = 0; i < ADC_CALIBRATION_DELAY;) {
      i = i + 1;
    }
    r.CTL1 = r.CTL1.read() | ADC_CTL1_CLB::mask;
  }
  DmaChannelRegs& dma = dma_regs(DMA1).CH[DMA_CH0];
  // The channel is disabled first because its address and count registers accept writes only while
  // it is off; CHEN comes with the last write.
  dma.CHCTL = 0;
  dma.CHPADDR = kAdcSyncDataAddress;
  dma.CHM0ADDR = fw::bus_address(&p->Result[0], sizeof p->Result);
  // Nine transfers are three ranks of three converters. Circular mode then restarts at slot 0, so
  // each signal keeps its slot.
  dma.CHCNT = ADC_DMA_TRANSFERS;
  dma.CHCTL = DMA_CHCTL_TM::val(DMA_PERIPH_TO_MEMORY) | DMA_CHCTL_CMEN::mask | DMA_CHCTL_MNAGA::mask |
              DMA_CHCTL_PWIDTH::val(DMA_WIDTH_16BIT) | DMA_CHCTL_MWIDTH::val(DMA_WIDTH_16BIT) |
              DMA_CHCTL_PRIO::val(DMA_PRIORITY_HIGH) | DMA_CHCTL_PERIEN::val(0) | DMA_CHCTL_CHEN::mask;
}

// Slots follow rank, then converter: slot 0 is ADC0 channel 0, slot 3 is ADC0 channel 4, slot 6 is
// ADC0 channel 14. Changing a kSequence table means changing this mapping too. Slots 7 and 8
// belong to the shorter sequences and are not read.
void AdcDrv_fast_calc(TAdcDrv* p) {
  p->AIn3.valueRaw = static_cast<uint16_t>(p->Result[0]);
  p->AIn1.valueRaw = static_cast<uint16_t>(p->Result[1]);
  p->AIn2.valueRaw = static_cast<uint16_t>(p->Result[2]);
  p->Dac_fback1.valueRaw = static_cast<uint16_t>(p->Result[3]);
  p->Dac_fback2.valueRaw = static_cast<uint16_t>(p->Result[4]);
  p->U_3_3V.valueRaw = static_cast<uint16_t>(p->Result[5]);
  p->U_5V.valueRaw = static_cast<uint16_t>(p->Result[6]);
#if FW_IMAGE_DIO_MODULE_EARLY
  // No filtering on the earlier revision.
  for (TADCChannel* c : {&p->AIn1, &p->AIn2, &p->AIn3, &p->Dac_fback1, &p->Dac_fback2, &p->U_3_3V, &p->U_5V}) {
    c->Value = target_of(*c);
  }
#else
  filter_step(p->AIn1, p->AIn1_T_filter);
  filter_step(p->AIn2, p->AIn2_T_filter);
  filter_step(p->AIn3, p->AIn3_T_filter);
  filter_step(p->Dac_fback1, p->Dac_fback1_T_filter);
  filter_step(p->Dac_fback2, p->Dac_fback2_T_filter);
  filter_step(p->U_3_3V, ADC_SUPPLY_T_FILTER);
  filter_step(p->U_5V, ADC_SUPPLY_T_FILTER);
#endif
}

void AdcDrv_slow_calc(TAdcDrv* p) {
#if FW_IMAGE_DIO_MODULE_EARLY
  for (TADCChannel* c : {&p->AIn1, &p->AIn2, &p->AIn3}) {
    c->gainNom = static_cast<int32_t>((static_cast<int64_t>(c->Gain) * 1827038) >> 16) * 16;
  }
#else
  for (TADCChannel* c : {&p->AIn1, &p->AIn2, &p->AIn3}) c->gainNom = input_gain(c->Gain);
#endif
  p->Dac_fback1.gainNom = p->Dac_fback1.Gain * 4096;
  p->Dac_fback2.gainNom = p->Dac_fback2.Gain * 4096;
  p->U_5V.gainNom = p->U_5V.Gain * 16;
  p->U_3_3V.gainNom = p->U_3_3V.Gain * 16;
#if !FW_IMAGE_DIO_MODULE_EARLY
  for (int32_t* t : {&p->AIn1_T_filter, &p->AIn2_T_filter, &p->AIn3_T_filter, &p->Dac_fback1_T_filter,
                     &p->Dac_fback2_T_filter}) {
    // Also catches zero and negative settings; the corrected value is written back, so a reader of
    // the setting sees what is in use.
    if (*t <= ADC_T_FILTER_MIN - 1) *t = ADC_T_FILTER_MIN;
  }
#endif
}

// Nothing to do each millisecond; it fills the ms_calc pointer of adc.
void AdcDrv_ms_calc(TAdcDrv*) {}
