#pragma once
// K1921VK01T enhanced PWM modules NT_PWM0-NT_PWM8 (time base, compare, action qualifier, trip
// zone, event trigger) and the common PWM_SYNC register that starts their time bases together.
// Register names are the chip's; base addresses, offsets and the field positions the images
// use are our choice, named here once for the firmware and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct PwmBlock {
  fw::Reg32 TBCTL;    // +0x00 time-base control
  fw::Reg32 TBSTS;    // +0x04
  fw::Reg32 TBPHS;    // +0x08
  fw::Reg32 TBCTR;    // +0x0C counter
  fw::Reg32 TBPRD;    // +0x10 period
  fw::Reg32 CMPCTL;   // +0x14
  fw::Reg32 CMPA;     // +0x18 compare A in bits 16-31 (bits 0-15: high-resolution part)
  fw::Reg32 CMPB;     // +0x1C compare B in bits 16-31
  fw::Reg32 AQCTLA;   // +0x20 action qualifier of output A
  fw::Reg32 AQCTLB;   // +0x24 action qualifier of output B
  fw::Reg32 AQSFRC;   // +0x28
  fw::Reg32 AQCSFRC;  // +0x2C
  fw::Reg32 DBCTL;    // +0x30
  fw::Reg32 DBRED;    // +0x34
  fw::Reg32 DBFED;    // +0x38
  fw::Reg32 TZSEL;    // +0x3C trip sources
  fw::Reg32 TZCTL;    // +0x40 trip actions
  fw::Reg32 TZEINT;   // +0x44 trip interrupt sources
  fw::Reg32 TZFLG;    // +0x48 trip flags (read)
  fw::Reg32 TZCLR;    // +0x4C write 1 clears a flag
  fw::Reg32 TZFRC;    // +0x50 write 1 forces a trip
  fw::Reg32 ETSEL;    // +0x54 event-trigger selection (conversion start)
  fw::Reg32 ETPS;     // +0x58
  fw::Reg32 ETFLG;    // +0x5C
  fw::Reg32 ETCLR;    // +0x60 write 1 clears an event flag
  fw::Reg32 ETINTCLR; // +0x64 write 1 takes back the event interrupt request
  fw::Reg32 TZINTCLR; // +0x68 write 1 takes back the trip-zone interrupt request
  uint32_t reserved[997];
};
static_assert(sizeof(PwmBlock) == 0x1000);
static_assert(__builtin_offsetof(PwmBlock, ETCLR) == 0x60 && __builtin_offsetof(PwmBlock, TZINTCLR) == 0x68);
static_assert(__builtin_offsetof(PwmBlock, TZFRC) == 0x50 && __builtin_offsetof(PwmBlock, ETSEL) == 0x54);

inline constexpr unsigned kPwmModules = 9;
inline constexpr uint32_t kPwmBase = 0x40010000u;  // module n at kPwmBase + 0x1000 n
[[gnu::always_inline]] inline PwmBlock* NT_PWM(unsigned n) { return fw::block_at<PwmBlock>(kPwmBase + 0x1000u * n); }

// PWM_SYNC of the common registers: bit n starts the time base of module n (bits 0-8).
struct PwmSyncBlock {
  fw::Reg32 PWM_SYNC;
  fw::Reg32 PWM_CTRL;  // +0x04 bit 3 SYNCREG, bits 4-7 SYNCSELECT, bits 8-11 CAPSYNCSEL
};
inline constexpr uint32_t kPwmSyncAddress = 0x40019000u;
[[gnu::always_inline]] inline PwmSyncBlock* NT_PWM_SYNC() { return fw::block_at<PwmSyncBlock>(kPwmSyncAddress); }
inline constexpr uint32_t PWM_SYNC_ALL = 0x1FFu;

// TBCTL fields.
using TBCTL_CTRMODE = fw::Field<0, 2>;    // 0 up, 1 down, 2 up-down
using TBCTL_HSPCLKDIV = fw::Field<7, 3>;  // high-speed divider code: 0 = 1, n = 2n
using TBCTL_CLKDIV = fw::Field<10, 3>;    // divider 2^code
inline constexpr uint32_t TB_COUNT_UP = 0;
inline constexpr uint32_t TB_COUNT_UPDOWN = 2;
inline constexpr uint32_t TB_DIV1 = 0, TB_DIV2 = 1, TB_DIV8 = 3;
inline constexpr uint32_t TB_HSDIV1 = 0;
using TBCTL_PHSEN = fw::Field<2, 1>;      // load TBPHS at a sync-in
using TBCTL_PRDLD = fw::Field<3, 1>;      // 0: period through its shadow, loaded at counter zero
using TBCTL_SYNCOSEL = fw::Field<4, 2>;   // 0 pass sync-in on, 1 sync out at counter zero
using TBCTL_PHSDIR = fw::Field<13, 1>;    // up-down: 1 counts up after a sync-in, 0 down
using TBCTL_FREE_SOFT = fw::Field<14, 2>;
using TBSTS_CTRDIR = fw::Field<0, 1>;     // 1: counting up
inline constexpr uint32_t TB_SYNC_IN = 0, TB_CTR_ZERO = 1, TB_SYNC_DISABLE = 3;
inline constexpr uint32_t TB_COUNT_DOWN = 1;

// Compare control: shadow mode bits (0 shadowed) and load points (0 at counter zero).
using CMPCTL_LOADAMODE = fw::Field<0, 2>;
using CMPCTL_LOADBMODE = fw::Field<2, 2>;
using CMPCTL_SHDWAMODE = fw::Field<4, 1>;
using CMPCTL_SHDWBMODE = fw::Field<6, 1>;
using CMPA_CMPA = fw::Field<16, 16>;  // the compare field (bits 0-15: high-resolution part)
inline constexpr uint32_t CC_CTR_ZERO = 0, CC_CTR_PRD = 1, CC_CTR_ZERO_PRD = 2, CC_LD_DISABLE = 3;

// Software force: AQSFRC.RLDCSF reload of AQCSFRC (3: at once); AQCSFRC continuous force of
// output A in bits 0-1 and B in bits 2-3 (1 low, 2 high).
using AQSFRC_RLDCSF = fw::Field<6, 2>;  // 0 at zero, 1 at the period, 2 at both, 3 at once
using AQCSFRC_CSFA = fw::Field<0, 2>;
using AQCSFRC_CSFB = fw::Field<2, 2>;
inline constexpr uint32_t AQCSFRC_A_LOW_B_HIGH = 1u | (2u << 2);

// Dead band.
using DBCTL_OUT_MODE = fw::Field<0, 2>;
using DBCTL_POLSEL = fw::Field<2, 2>;
using DBCTL_IN_MODE = fw::Field<4, 2>;

// Action qualifier fields, 2 bits per event: 0 nothing, 1 clear, 2 set, 3 toggle.
using AQ_ZRO = fw::Field<0, 2>;
using AQ_PRD = fw::Field<2, 2>;
using AQ_CAU = fw::Field<4, 2>;
using AQ_CAD = fw::Field<6, 2>;
using AQ_CBU = fw::Field<8, 2>;
using AQ_CBD = fw::Field<10, 2>;
inline constexpr uint32_t AQ_NONE = 0, AQ_CLEAR = 1, AQ_SET = 2, AQ_TOGGLE = 3;

// Trip zone: TZSEL bit 8 + n selects one-shot trip input n; TZCTL action per output;
// TZFLG/TZCLR/TZFRC bit 2 is the one-shot trip (bit 0 the interrupt flag in TZFLG/TZCLR).
inline constexpr uint32_t TZSEL_OSHT1 = 1u << 9;
using TZCTL_TZA = fw::Field<0, 2>;
using TZCTL_TZB = fw::Field<2, 2>;
inline constexpr uint32_t TZ_HIGH_IMPEDANCE = 0;
inline constexpr uint32_t TZ_INT = 1u << 0;
inline constexpr uint32_t TZ_OST = 1u << 2;
inline constexpr uint32_t TZ_CBC = 1u << 1;
inline constexpr uint32_t TZSEL_OSHT0_5 = 0x3Fu << 8;  // one-shot trip from inputs 0 to 5
inline constexpr uint32_t TZ_FORCE_LOW = 2;            // TZCTL action: force the output low
inline constexpr uint32_t TZEINT_OST = 1u << 2;

// Event trigger: conversion start A enabled (bit 11), at the event chosen in bits 8-10; the
// event interrupt enabled by INTEN at the event chosen in INTSEL. Both prescalers count
// events: code c in ETPS gives one interrupt (or start) per c + 1 events. ETFLG bit 0 is the
// interrupt flag (cleared through ETCLR), bit 2 the conversion-start flag. An interrupt goes
// to the interrupt controller as a request that ETINTCLR takes back; a module raises its
// next request only once both the flag and the request are cleared.
inline constexpr uint32_t ETSEL_SOCAEN = 1u << 11;
using ETSEL_SOCASEL = fw::Field<8, 3>;
inline constexpr uint32_t ET_CTR_PRD = 2;  // counter equals the period
inline constexpr uint32_t ET_CTR_ZERO = 1;  // counter equals zero
using ETSEL_INTSEL = fw::Field<0, 3>;       // interrupt event
inline constexpr uint32_t ETSEL_INTEN = 1u << 3;
using ETPS_INTPRD = fw::Field<0, 2>;
using ETPS_INTCNT = fw::Field<2, 2>;
using ETPS_SOCAPRD = fw::Field<8, 2>;
inline constexpr uint32_t ET_CTR_ZERO_PRD = 3;  // counter equals zero or the period
inline constexpr uint32_t ETFLG_INT = 1u << 0;
inline constexpr uint32_t ETFLG_SOCA = 1u << 2;
inline constexpr uint32_t ETINTCLR_INT = 1u << 0;
inline constexpr uint32_t TZINTCLR_INT = 1u << 0;

// Interrupt line of the trip zone of PWM0.
inline constexpr int EPWM_TZ_0_IRQn = 56;
// Event interrupt lines: modules 0-5 on 60-65, modules 6-8 on 76-78.
inline constexpr int EPWM_IRQn(unsigned n) { return n < 6 ? 60 + static_cast<int>(n) : 70 + static_cast<int>(n); }

}  // namespace k1921
