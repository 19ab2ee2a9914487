#pragma once
// K1921VK01T quadrature encoder units NT_QEP0, NT_QEP1: position counter with index and
// maximum reset, unit timer, watchdog and the capture unit that times encoder edges.
// Register names are the chip's; base addresses, offsets and field positions are our choice,
// named here once for the firmware and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct QepBlock {
  fw::Reg32 QPOSCNT;   // +0x00 position counter
  fw::Reg32 QPOSINIT;  // +0x04 initial position
  fw::Reg32 QPOSMAX;   // +0x08 maximum position
  fw::Reg32 QPOSCMP;   // +0x0C
  fw::Reg32 QPOSILAT;  // +0x10
  fw::Reg32 QPOSSLAT;  // +0x14
  fw::Reg32 QPOSLAT;   // +0x18 position latched at the unit time-out
  fw::Reg32 QUTMR;     // +0x1C unit timer
  fw::Reg32 QUPRD;     // +0x20 unit period
  fw::Reg32 QWDTMR;    // +0x24 watchdog timer
  fw::Reg32 QWDPRD;    // +0x28 watchdog period
  fw::Reg32 QDECCTL;   // +0x2C decoder control
  fw::Reg32 QEPCTL;    // +0x30 control
  fw::Reg32 QCAPCTL;   // +0x34 capture control
  fw::Reg32 QPOSCTL;   // +0x38
  fw::Reg32 QEINT;     // +0x3C interrupt enables
  fw::Reg32 QFLG;      // +0x40 interrupt flags (read)
  fw::Reg32 QCLR;      // +0x44 write 1 clears a flag
  fw::Reg32 QFRC;      // +0x48
  fw::Reg32 QEPSTS;    // +0x4C status; COEF, CDEF and UPEVNT are cleared by writing 1
  fw::Reg32 QCTMR;     // +0x50 capture timer
  fw::Reg32 QCPRD;     // +0x54 capture period
  fw::Reg32 QCTMRLAT;  // +0x58
  fw::Reg32 QCPRDLAT;  // +0x5C capture period latched at the unit event
  uint32_t reserved[1000];
};
static_assert(sizeof(QepBlock) == 0x1000);
static_assert(__builtin_offsetof(QepBlock, QDECCTL) == 0x2C && __builtin_offsetof(QepBlock, QCPRDLAT) == 0x5C);

inline constexpr unsigned kQepUnits = 2;
inline constexpr uint32_t kQepBase = 0x40022000u;  // unit n at kQepBase + 0x1000 n
[[gnu::always_inline]] inline QepBlock* NT_QEP(unsigned n) { return fw::block_at<QepBlock>(kQepBase + 0x1000u * n); }

// QDECCTL.
using QDECCTL_QSRC = fw::Field<14, 2>;  // 0: quadrature count
inline constexpr uint32_t QDECCTL_SWAP = 1u << 10;  // swap channels A and B
inline constexpr uint32_t QDECCTL_QAP = 1u << 8;    // invert input A
// QEPCTL.
using QEPCTL_FREE_SOFT = fw::Field<14, 2>;
using QEPCTL_PCRM = fw::Field<12, 2>;  // counter reset: 0 at the index, 1 at the maximum
inline constexpr uint32_t QEPCTL_SWI = 1u << 7;   // software init of the counter
inline constexpr uint32_t QEPCTL_QPEN = 1u << 3;  // counter enabled
inline constexpr uint32_t QEPCTL_QCLM = 1u << 2;  // latch on the unit time-out
inline constexpr uint32_t QEPCTL_UTE = 1u << 1;   // unit timer enabled
inline constexpr uint32_t QEPCTL_WDE = 1u << 0;   // watchdog enabled
// QCAPCTL.
inline constexpr uint32_t QCAPCTL_CEN = 1u << 15;
using QCAPCTL_CCPS = fw::Field<4, 3>;  // capture clock: system clock / 2^CCPS
using QCAPCTL_UPPS = fw::Field<0, 4>;  // unit position event: every 2^UPPS quadrature edges
// QEINT, QFLG, QCLR.
inline constexpr uint32_t QFLG_WTO = 1u << 4;
inline constexpr uint32_t QFLG_PCU = 1u << 5;
inline constexpr uint32_t QFLG_PCO = 1u << 6;
inline constexpr uint32_t QFLG_IEL = 1u << 10;
inline constexpr uint32_t QFLG_ALL = 0xFFFFu;
// QEPSTS.
inline constexpr uint32_t QEPSTS_PCEF = 1u << 0;
inline constexpr uint32_t QEPSTS_FIMF = 1u << 1;
inline constexpr uint32_t QEPSTS_CDEF = 1u << 2;
inline constexpr uint32_t QEPSTS_COEF = 1u << 3;
inline constexpr uint32_t QEPSTS_QDLF = 1u << 4;
inline constexpr uint32_t QEPSTS_QDF = 1u << 5;  // counting up
inline constexpr uint32_t QEPSTS_FIDF = 1u << 6;
inline constexpr uint32_t QEPSTS_UPEVNT = 1u << 7;
inline constexpr uint32_t QEPSTS_W1C = QEPSTS_CDEF | QEPSTS_COEF | QEPSTS_UPEVNT;

}  // namespace k1921
