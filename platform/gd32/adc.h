#pragma once
// The three ADCs of the GD32F405 (ADC0-ADC2, 12 bits) and their common synchronisation block.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {
inline constexpr uint32_t kADC0 = 0x40012000u;
inline constexpr uint32_t kAdcStride = 0x100u;             // ADC1 and ADC2 follow
inline constexpr uint32_t kAdcCommon = kADC0 + 0x300u;     // SSTAT, SYNCCTL, SYNCDATA
inline constexpr unsigned kAdcUnits = 3;

struct AdcRegs {
  fw::Reg32 STAT;    // 0x00
  fw::Reg32 CTL0;    // 0x04
  fw::Reg32 CTL1;    // 0x08
  fw::Reg32 SAMPT0;  // 0x0C sample time of channels 10-18, three bits each
  fw::Reg32 SAMPT1;  // 0x10 channels 0-9
  fw::Reg32 IOFF[4];
  fw::Reg32 WDHT;
  fw::Reg32 WDLT;
  fw::Reg32 RSQ0;    // 0x2C routine sequence length - 1 in bits 20-23, ranks 13-16
  fw::Reg32 RSQ1;    // 0x30 ranks 7-12
  fw::Reg32 RSQ2;    // 0x34 ranks 1-6, five bits each
  fw::Reg32 ISQ;
  fw::Reg32 IDATA[4];
  fw::Reg32 RDATA;   // 0x4C routine data
};
static_assert(offsetof(AdcRegs, RSQ0) == 0x2C && offsetof(AdcRegs, RDATA) == 0x4C);
struct AdcCommonRegs {
  fw::Reg32 SSTAT;     // 0x00
  fw::Reg32 SYNCCTL;   // 0x04
  fw::Reg32 SYNCDATA;  // 0x08 results of the synchronised ADCs, read by DMA
};
inline AdcRegs& adc_regs(unsigned n) { return *fw::block_at<AdcRegs>(kADC0 + n * kAdcStride); }
inline AdcCommonRegs& adc_common_regs() { return *fw::block_at<AdcCommonRegs>(kAdcCommon); }
inline constexpr uint32_t kAdcSyncDataAddress = kAdcCommon + offsetof(AdcCommonRegs, SYNCDATA);

using ADC_STAT_EOC = fw::Field<1, 1>;
using ADC_STAT_STRC = fw::Field<4, 1>;  // a routine sequence has started
using ADC_CTL0_SM = fw::Field<8, 1>;    // scan mode
using ADC_CTL1_ADCON = fw::Field<0, 1>;
using ADC_CTL1_CLB = fw::Field<2, 1>;   // calibration; cleared by the ADC when it is done
using ADC_CTL1_DMA = fw::Field<8, 1>;
using ADC_CTL1_DDM = fw::Field<9, 1>;
using ADC_CTL1_DAL = fw::Field<11, 1>;  // 1: left-aligned data
using ADC_CTL1_ETSRC = fw::Field<24, 4>;  // routine trigger source
using ADC_CTL1_ETMRC = fw::Field<28, 2>;  // routine trigger edge
using ADC_RSQ0_RL = fw::Field<20, 4>;
using ADC_SYNCCTL_SYNCM = fw::Field<0, 5>;
using ADC_SYNCCTL_SYNCDDM = fw::Field<13, 1>;  // DMA requests go on after the DMA's last transfer
using ADC_SYNCCTL_SYNCDMA = fw::Field<14, 2>;
using ADC_SYNCCTL_ADCCK = fw::Field<16, 3>;

// Field values.
inline constexpr uint32_t ADC_EXTTRIG_ROUTINE_T1_TRGO = 6;  // ETSRC: TIMER1's trigger output
inline constexpr uint32_t ADC_EXTTRIG_RISING = 1;           // ETMRC
inline constexpr uint32_t ADC_ALL_ROUTINE_PARALLEL = 0x16;  // SYNCM: all three ADCs, routine parallel
inline constexpr uint32_t ADC_SYNC_DMA_MODE0 = 1;           // SYNCDMA: one 16-bit result per request
inline constexpr uint32_t ADC_SYNC_DMA_MODE1 = 2;           // SYNCDMA: two results per request
inline constexpr uint32_t ADC_ADCCK_HCLK_DIV5 = 4;          // ADCCK
inline constexpr uint32_t ADC_SAMPLETIME_15 = 1;            // sample-time code: 15 ADC cycles
// ADC cycles of each sample-time code; a conversion adds 12 cycles.
inline constexpr uint16_t kAdcSampleCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};
inline constexpr uint32_t kAdcConversionCycles = 12;
}  // namespace gd32
