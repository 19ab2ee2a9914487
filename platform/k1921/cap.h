#pragma once
// K1921VK01T enhanced capture units NT_CAP0-NT_CAP5: a 32-bit time-stamp counter at the
// system clock and four capture registers loaded on input edges. Register names are the
// chip's; base addresses, offsets and the field positions are our choice, named here once for
// the firmware and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct CapBlock {
  fw::Reg32 TSCTR;   // +0x00 time-stamp counter
  fw::Reg32 CTRPHS;  // +0x04 counter phase
  fw::Reg32 CAP0;    // +0x08 capture register of event 0
  fw::Reg32 CAP1;    // +0x0C event 1
  fw::Reg32 CAP2;    // +0x10
  fw::Reg32 CAP3;    // +0x14
  fw::Reg32 ECCTL0;  // +0x18 edge polarity, counter resets, loading, prescaler
  fw::Reg32 ECCTL1;  // +0x1C mode, wrap, counter run, capture or APWM
  fw::Reg32 ECEINT;  // +0x20 interrupt enables
  fw::Reg32 ECFLG;   // +0x24 flags (read)
  fw::Reg32 ECCLR;   // +0x28 write 1 clears a flag
  fw::Reg32 ECFRC;   // +0x2C
  uint32_t reserved[1012];
};
static_assert(sizeof(CapBlock) == 0x1000);
static_assert(__builtin_offsetof(CapBlock, CAP1) == 0x0C && __builtin_offsetof(CapBlock, ECCLR) == 0x28);

inline constexpr unsigned kCapUnits = 6;
inline constexpr uint32_t kCapBase = 0x4001C000u;  // unit n at kCapBase + 0x1000 n
[[gnu::always_inline]] inline CapBlock* NT_CAP(unsigned n) { return fw::block_at<CapBlock>(kCapBase + 0x1000u * n); }

// ECCTL0 fields.
using ECCTL0_CAP0_POL = fw::Field<0, 1>;  // 1: falling edge
using ECCTL0_CTR_RST1 = fw::Field<1, 1>;  // 1: counter reset after event 0
using ECCTL0_CAP1_POL = fw::Field<2, 1>;
using ECCTL0_CTR_RST2 = fw::Field<3, 1>;
using ECCTL0_CAPLDEN = fw::Field<8, 1>;   // 1: capture registers are loaded
using ECCTL0_PRESCALE = fw::Field<9, 5>;  // input divider 2 * code (0: none)
// ECCTL1 fields.
using ECCTL1_CONT_ONESHT = fw::Field<0, 1>;  // 0: continuous
using ECCTL1_STOP_WRAP = fw::Field<1, 2>;    // last event of the sequence (1: events 0 and 1)
using ECCTL1_TSCTRSTOP = fw::Field<4, 1>;    // 1: the counter runs
using ECCTL1_CAP_APWM = fw::Field<9, 1>;     // 0: capture mode
using ECCTL1_SYNCO_SEL = fw::Field<6, 2>;    // sync output: 2 none
using ECCTL1_REARM = fw::Field<3, 1>;
// ECFLG, ECCLR, ECEINT: bit 0 the interrupt flag, bit 1 + k event k (CAP0 ... CAP3 loaded).
inline constexpr uint32_t EC_INT = 1u << 0;
inline constexpr uint32_t EC_CEVT0 = 1u << 1;
inline constexpr uint32_t EC_CEVT1 = 1u << 2;
inline constexpr uint32_t EC_ALL = 0xFFFFu;
// Unit n interrupts on line ECAP_IRQn(n) (units 3, 4, 5 of the position sensor on 93-95).
inline constexpr int ECAP_IRQn(unsigned n) { return 90 + static_cast<int>(n); }

}  // namespace k1921
