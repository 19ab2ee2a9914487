#pragma once
// K1921VK01T multi-sequencer ADC NT_ADC: twelve converter modules, eight sequencers that
// convert a set of channels on a trigger, and 32 digital comparators that hold the latest
// result of their channel. Register names are the chip's; the offsets, the layout of the
// sequencer and comparator records and the trigger codes are our choice, named here once for
// the firmware and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct AdcSequencer {
  fw::Reg32 SEQ_CTL;  // +0x00 bits 0-7 restart count, bits 16-23 interrupt count
  fw::Reg32 SRQSEL;   // +0x04 bit c: channel c is converted by this sequencer
  fw::Reg32 DCEN;     // +0x08 bit n: the results are passed to comparator n
  fw::Reg32 reserved;
};
static_assert(sizeof(AdcSequencer) == 0x10);

struct AdcComparator {
  fw::Reg32 DCCTL;   // +0x00 bits 0-4: the channel the comparator watches
  fw::Reg32 DCCMP;   // +0x04
  fw::Reg32 DCVAL;   // +0x08 latest result of the channel, bits 0-11
  fw::Reg32 reserved;
};
static_assert(sizeof(AdcComparator) == 0x10);

struct AdcBlock {
  fw::Reg32 SEQEN;      // +0x00 bit n activates sequencer n
  fw::Reg32 SEQSTOP;    // +0x04 writing bit n stops sequencer n
  fw::Reg32 IM;         // +0x08 bit n enables the interrupt of sequencer n
  fw::Reg32 RIS;        // +0x0C bit n: sequencer n finished a conversion set (read)
  fw::Reg32 ISC;        // +0x10 write 1 clears a RIS bit
  fw::Reg32 EMUX;       // +0x14 trigger code of sequencer n in bits 4n..4n+3
  fw::Reg32 PP[12];     // +0x18 per converter module: bits 0-1 operating mode, bit 31 enable
  fw::Reg32 SAC;        // +0x48 averaging code of modules 0-7, 3 bits at 4n
  fw::Reg32 RICNT;      // +0x4C averaging code of modules 8-11, 3 bits at 16 + 4(n - 8)
  AdcSequencer SEQ[8];  // +0x50
  AdcComparator DC[32]; // +0xD0
  fw::Reg32 PSSI;       // +0x2D0 write: bit n starts sequencer n by software, bit 31 all at once
  uint32_t reserved1[843];
};
static_assert(__builtin_offsetof(AdcBlock, SEQ) == 0x50 && __builtin_offsetof(AdcBlock, DC) == 0xD0 &&
              __builtin_offsetof(AdcBlock, SAC) == 0x48 && __builtin_offsetof(AdcBlock, PSSI) == 0x2D0);
static_assert(sizeof(AdcBlock) == 0x1000);

inline constexpr uint32_t kAdcBase = 0x4001A000u;
[[gnu::always_inline]] inline AdcBlock* NT_ADC() { return fw::block_at<AdcBlock>(kAdcBase); }

inline constexpr unsigned kAdcModules = 12;
inline constexpr uint32_t ADC_PP_ENABLE = 1u << 31;
inline constexpr uint32_t ADC_PP_OM_ACTIVE = 3u;  // operating mode 3: converting
// Trigger codes of EMUX: conversion start A of a PWM module.
inline constexpr uint32_t ADC_TRIG_PWM0_SOCA = 0x6u;
inline constexpr uint32_t ADC_TRIG_PWM6_SOCA = 0xAu;
inline constexpr uint32_t ADC_RESULT_MASK = 0xFFFu;
// Trigger code 0 of EMUX: the sequencer is started by software through PSSI.
inline constexpr uint32_t ADC_TRIG_SOFTWARE = 0x0u;
inline constexpr uint32_t ADC_PSSI_GSYNC = 1u << 31;  // start every software-started sequencer
inline constexpr uint32_t ADC_SAC_AVG_SHIFT = 4;      // SAC.AVGn at 4n, RICNT.AVGn at 16 + 4(n - 8)
// Sequencer n interrupts on line ADC_SEQ0_IRQn + n.
inline constexpr int ADC_SEQ0_IRQn = 81;

}  // namespace k1921
