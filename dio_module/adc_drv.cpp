#include "dio_module/adc_drv.h"

#include <initializer_list>

#include "common/iq_math.h"
#include "platform/core/fw_reg.h"
#include "platform/gd32/gpio.h"

namespace {
// ADC registers used (offsets of one ADC's block).
struct AdcRegs {
  fw::Reg32 STAT;    // 0x00
  fw::Reg32 CTL0;    // 0x04: SM (scan) bit 8
  fw::Reg32 CTL1;    // 0x08: ADCON 0, CLB 2, DMA 8, DDM 9, ETMRC 28-29, ETSRC 24-27
  fw::Reg32 SAMPT0;  // 0x0C: channels 10-18
  fw::Reg32 SAMPT1;  // 0x10: channels 0-9
  fw::Reg32 pad[6];
  fw::Reg32 RSQ0;    // 0x2C: length - 1 in bits 20-23
  fw::Reg32 RSQ1;    // 0x30
  fw::Reg32 RSQ2;    // 0x34: ranks 1-6, 5 bits each
};
struct AdcCommonRegs {
  fw::Reg32 SSTAT;     // 0x00
  fw::Reg32 SYNCCTL;   // 0x04: SYNCM 0-4, SYNCDMA 14-15, SYNCDDM 13, ADCCK 16-18
  fw::Reg32 SYNCDATA;  // 0x08
};
struct DmaChannelRegs {
  fw::Reg32 CTL;     // CHEN 0, TM 6-7, CMEN 8, PNAGA 9, MNAGA 10, PWIDTH 11-12, MWIDTH 13-14, PRIO 16-17
  fw::Reg32 CNT;
  fw::Reg32 PADDR;
  fw::Reg32 M0ADDR;
};

constexpr uint32_t kCtl1AdcOn = 1u << 0, kCtl1Calibrate = 1u << 2, kCtl1Dma = 1u << 8, kCtl1Ddm = 1u << 9;
constexpr uint32_t kCtl1TriggerRising = 1u << 28;
constexpr uint32_t kCtl1TriggerTimer1Trgo = 0xBu << 24;
constexpr uint32_t kSyncRoutineParallel = 0x16u;  // all three ADCs, routine parallel
constexpr uint32_t kSyncDmaMode1 = 1u << 14, kSyncDmaContinued = 1u << 13, kAdcClockHclkDiv5 = 0x6u << 16;
constexpr uint32_t kSampleCode = 1u;  // 15 ADC cycles

AdcRegs& adc_regs(unsigned n) { return *fw::block_at<AdcRegs>(ADC0_BASE + n * ADC_STRIDE); }

void sequence(AdcRegs& r, const uint32_t* channels, unsigned n) {
  uint32_t rsq2 = 0;
  for (unsigned i = 0; i < n; ++i) {
    rsq2 |= channels[i] << (5 * i);
    if (channels[i] < 10) {
      r.SAMPT1 = r.SAMPT1.read() | kSampleCode << (3 * channels[i]);
    } else {
      r.SAMPT0 = r.SAMPT0.read() | kSampleCode << (3 * (channels[i] - 10));
    }
  }
  r.RSQ2 = rsq2;
  r.RSQ0 = (n - 1u) << 20;
}

// The 32-bit product of factor and count, wrapping as the chip's multiply does.
int32_t target_of(const TADCChannel& c) {
  const int32_t count = static_cast<int32_t>(c.valueRaw) + c.Offset;
  return static_cast<int32_t>(static_cast<uint32_t>(c.gainNom) * static_cast<uint32_t>(count));
}

// One first-order step towards gainNom x (raw + offset) with the factor 0.0001 s / T. A time
// constant below one fast period counts as one period, so the factor never exceeds 1.0 and the
// division never meets 0, even before the background has checked the settings.
[[maybe_unused]] void filter_step(TADCChannel& c, int32_t t_filter) {
  const int32_t target = target_of(c);
  const int32_t t = t_filter < ADC_T_FILTER_MIN ? ADC_T_FILTER_MIN : t_filter;
  const int32_t k = _IQdiv(ADC_FAST_TS, t);
  c.Value = fw::iq::wrap_add(c.Value, _IQmpy(k, fw::iq::wrap_sub(target, c.Value)));
}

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
  AdcCommonRegs& common = *fw::block_at<AdcCommonRegs>(ADC_COMMON_BASE);
  common.SYNCCTL = kSyncRoutineParallel | kSyncDmaMode1 | kSyncDmaContinued | kAdcClockHclkDiv5;
  const uint32_t seq0[3] = {0, 4, 14}, seq1[2] = {1, 5}, seq2[2] = {2, 3};
  sequence(adc_regs(0), seq0, 3);
  sequence(adc_regs(1), seq1, 2);
  sequence(adc_regs(2), seq2, 2);
  for (unsigned n = 0; n < 3; ++n) adc_regs(n).CTL0 = 1u << 8;  // scan
  adc_regs(0).CTL1 = kCtl1Dma | kCtl1Ddm | kCtl1TriggerRising | kCtl1TriggerTimer1Trgo;
  adc_regs(1).CTL1 = 0;
  adc_regs(2).CTL1 = 0;
  for (int n = 2; n >= 0; --n) {
    AdcRegs& r = adc_regs(static_cast<unsigned>(n));
    r.CTL1 = r.CTL1.read() | kCtl1AdcOn;
    for (volatile uint32_t i = 0; i < ADC_CALIBRATION_DELAY;) {
      i = i + 1;
    }
    r.CTL1 = r.CTL1.read() | kCtl1Calibrate;
  }
  DmaChannelRegs& dma = *fw::block_at<DmaChannelRegs>(DMA1_BASE + 0x10u);
  dma.CTL = 0;
  dma.PADDR = ADC_COMMON_BASE + 0x08u;
  dma.M0ADDR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&p->Result[0]));
  dma.CNT = ADC_DMA_TRANSFERS;
  // Peripheral to memory, circular, memory incrementing, 16 bit both sides, high priority.
  dma.CTL = (1u << 8) | (1u << 10) | (1u << 11) | (1u << 13) | (2u << 16) | 1u;
}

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
    if (*t <= ADC_T_FILTER_MIN - 1) *t = ADC_T_FILTER_MIN;
  }
#endif
}

void AdcDrv_ms_calc(TAdcDrv*) {}
