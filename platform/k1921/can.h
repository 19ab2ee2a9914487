#pragma once
// K1921VK01T CAN module: a global part, two node register blocks and 256 message objects of
// 32 bytes, at 0x80070000. Register and bit names are the chip's.
//
// What the documentation leaves open is chosen here once, for both builds and for the host
// model (platform/k1921/models/can_model.h), which tests against these choices:
// - global part: CLC +0x000, ID +0x008, FDR +0x00C, LIST[16] +0x100, MSPND[8] +0x140,
//   MSID[8] +0x180, MSIMASK +0x1C0, PANCTR +0x1C4, MCR +0x1C8, MITR +0x1CC;
// - node block (node n at +0x200 + 0x100 n): NCR +0x00, NSR +0x04, NIPR +0x08, NPCR +0x0C,
//   NBTR +0x10, NECNT +0x14, NFCR +0x18;
// - message object (object a at +0x1000 + 0x20 a): MOFCR +0x00, MOFGPR +0x04, MOIPR +0x08,
//   MOAMR +0x0C, MODATAL +0x10, MODATAH +0x14, MOAR +0x18, MOCTR (write) / MOSTAT (read) +0x1C;
// - MOCTR: writing 1 to bit f (0-15) resets flag f of MOSTAT, writing 1 to bit f + 16 sets it;
//   both or neither leave it unchanged;
// - MSPND: a bit written 0 is cleared, a bit written 1 is left as it is;
// - interrupt output line k (0-15) is IRQ 116 + k (CAN1 = line 1 = IRQ 117, CAN2 = 118);
// - list k + 1 holds the message objects of node k; list 0 the unallocated ones.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct CanNodeRegs {
  fw::Reg32 NCR;    // +0x00 node control
  fw::Reg32 NSR;    // +0x04 node status
  fw::Reg32 NIPR;   // +0x08 node interrupt lines
  fw::Reg32 NPCR;   // +0x0C port control
  fw::Reg32 NBTR;   // +0x10 bit timing
  fw::Reg32 NECNT;  // +0x14 error counters
  fw::Reg32 NFCR;   // +0x18 frame counter
  uint32_t reserved[57];
};
static_assert(sizeof(CanNodeRegs) == 0x100);
static_assert(offsetof(CanNodeRegs, NBTR) == 0x10);
static_assert(offsetof(CanNodeRegs, NFCR) == 0x18);

struct CanMsgObj {
  fw::Reg32 MOFCR;    // +0x00 function control
  fw::Reg32 MOFGPR;   // +0x04 FIFO/gateway pointers
  fw::Reg32 MOIPR;    // +0x08 interrupt pointers
  fw::Reg32 MOAMR;    // +0x0C acceptance mask
  fw::Reg32 MODATAL;  // +0x10 data bytes 0-3 (byte 0 in bits 0-7)
  fw::Reg32 MODATAH;  // +0x14 data bytes 4-7
  fw::Reg32 MOAR;     // +0x18 arbitration (identifier)
  union {
    fw::Reg32 MOCTR;   // +0x1C written: set/reset of the status flags
    fw::Reg32 MOSTAT;  // +0x1C read: status flags, list and list pointers
  };
};
static_assert(sizeof(CanMsgObj) == 0x20);
static_assert(offsetof(CanMsgObj, MOAR) == 0x18);
static_assert(offsetof(CanMsgObj, MOCTR) == 0x1C && offsetof(CanMsgObj, MOSTAT) == 0x1C);

inline constexpr unsigned kCanNodes = 2;
inline constexpr unsigned kCanMsgObjects = 256;
inline constexpr unsigned kCanLists = 16;

struct CanRegs {
  fw::Reg32 CLC;  // +0x000 module clock control
  uint32_t reserved0;
  fw::Reg32 ID;   // +0x008 module identification
  fw::Reg32 FDR;  // +0x00C fractional divider
  uint32_t reserved1[60];
  fw::Reg32 LIST[kCanLists];  // +0x100 list registers
  fw::Reg32 MSPND[8];         // +0x140 message pending
  uint32_t reserved2[8];
  fw::Reg32 MSID[8];          // +0x180 message index (lowest pending bit)
  uint32_t reserved3[8];
  fw::Reg32 MSIMASK;          // +0x1C0 message index mask
  fw::Reg32 PANCTR;           // +0x1C4 list panel control
  fw::Reg32 MCR;              // +0x1C8 module control
  fw::Reg32 MITR;             // +0x1CC interrupt trigger
  uint32_t reserved4[12];
  CanNodeRegs NODE[kCanNodes];  // +0x200, +0x300
  uint32_t reserved5[(0x1000 - 0x400) / 4];
  CanMsgObj MO[kCanMsgObjects];  // +0x1000
};
static_assert(offsetof(CanRegs, FDR) == 0x00C);
static_assert(offsetof(CanRegs, LIST) == 0x100);
static_assert(offsetof(CanRegs, MSPND) == 0x140);
static_assert(offsetof(CanRegs, MSID) == 0x180);
static_assert(offsetof(CanRegs, MSIMASK) == 0x1C0);
static_assert(offsetof(CanRegs, PANCTR) == 0x1C4);
static_assert(offsetof(CanRegs, NODE) == 0x200);
static_assert(offsetof(CanRegs, NODE) + sizeof(CanNodeRegs) == 0x300);
static_assert(offsetof(CanRegs, MO) == 0x1000);
static_assert(sizeof(CanRegs) == 0x3000);

inline constexpr uint32_t kCanBase = 0x80070000u;
inline constexpr uint32_t kCanNode0Offset = 0x200u;
inline constexpr uint32_t kCanNodeStride = 0x100u;
inline CanRegs* NT_CAN() { return fw::block_at<CanRegs>(kCanBase); }

// Interrupt output line k of the module is interrupt k + kCanIrqBase of the core.
inline constexpr int kCanIrqBase = 116;
inline constexpr int CAN0_IRQn = 116;
inline constexpr int CAN1_IRQn = 117;
inline constexpr int CAN2_IRQn = 118;
inline constexpr unsigned kCanIrqLines = 16;

// CLC
using CLC_DISR = fw::Field<0, 1>;  // disable request
using CLC_DISS = fw::Field<1, 1>;  // disable status (follows the request after a while)
// FDR: DM 1 = normal divider, CAN clock = system clock / (1024 - STEP); DM 2 = fractional,
// system clock * STEP / 1024; DM 0 or 3 = no CAN clock.
using FDR_STEP = fw::Field<0, 10>;
using FDR_DM = fw::Field<14, 2>;
inline constexpr uint32_t FDR_DM_NORMAL = 1;
inline constexpr uint32_t FDR_DM_FRACTIONAL = 2;
// PANCTR
using PANCTR_PANCMD = fw::Field<0, 8>;
using PANCTR_BUSY = fw::Field<8, 1>;
using PANCTR_RBUSY = fw::Field<9, 1>;
using PANCTR_PANAR1 = fw::Field<16, 8>;
using PANCTR_PANAR2 = fw::Field<24, 8>;
inline constexpr uint32_t PANCMD_NOP = 0;
inline constexpr uint32_t PANCMD_INIT_LISTS = 1;    // every object back to list 0
inline constexpr uint32_t PANCMD_STATIC_ALLOC = 2;  // object PANAR1 to the end of list PANAR2
// LIST[k]
using LIST_BEGIN = fw::Field<0, 8>;
using LIST_END = fw::Field<8, 8>;
using LIST_SIZE = fw::Field<16, 8>;  // number of objects - 1
using LIST_EMPTY = fw::Field<24, 1>;
// MSID[k]
using MSID_INDEX = fw::Field<0, 6>;
inline constexpr uint32_t MSID_NONE = 0x20;  // no pending bit (under MSIMASK)

// NCR
using NCR_INIT = fw::Field<0, 1>;
using NCR_TRIE = fw::Field<1, 1>;
using NCR_LECIE = fw::Field<2, 1>;
using NCR_ALIE = fw::Field<3, 1>;
using NCR_CANDIS = fw::Field<4, 1>;
using NCR_CCE = fw::Field<6, 1>;   // NBTR, NPCR and NECNT may be written
using NCR_CALM = fw::Field<7, 1>;  // analyse mode: listen, never acknowledge or send
// NSR
using NSR_LEC = fw::Field<0, 3>;
using NSR_TXOK = fw::Field<3, 1>;
using NSR_RXOK = fw::Field<4, 1>;
using NSR_ALERT = fw::Field<5, 1>;
using NSR_EWRN = fw::Field<6, 1>;
using NSR_BOFF = fw::Field<7, 1>;
using NSR_LLE = fw::Field<8, 1>;
using NSR_LOE = fw::Field<9, 1>;
inline constexpr uint32_t LEC_NONE = 0;
inline constexpr uint32_t LEC_ACK = 3;
inline constexpr uint32_t LEC_BIT0 = 5;
// NIPR
using NIPR_ALINP = fw::Field<0, 4>;
using NIPR_LECINP = fw::Field<4, 4>;
using NIPR_TRINP = fw::Field<8, 4>;
using NIPR_CFCINP = fw::Field<12, 4>;
// NPCR
using NPCR_RXSEL = fw::Field<0, 3>;
using NPCR_LBM = fw::Field<8, 1>;
// NBTR: bit time = (BRP + 1) * (DIV8 ? 8 : 1) * (1 + (TSEG1 + 1) + (TSEG2 + 1)) CAN clocks
using NBTR_BRP = fw::Field<0, 6>;
using NBTR_SJW = fw::Field<6, 2>;
using NBTR_TSEG1 = fw::Field<8, 4>;
using NBTR_TSEG2 = fw::Field<12, 3>;
using NBTR_DIV8 = fw::Field<15, 1>;
// NECNT
using NECNT_REC = fw::Field<0, 8>;
using NECNT_TEC = fw::Field<8, 8>;
using NECNT_EWRNLVL = fw::Field<16, 8>;
using NECNT_LETD = fw::Field<24, 1>;
using NECNT_LEINC = fw::Field<25, 1>;
// NFCR
using NFCR_CFC = fw::Field<0, 16>;

// MOFCR
using MOFCR_MMC = fw::Field<0, 4>;
using MOFCR_RXIE = fw::Field<16, 1>;
using MOFCR_TXIE = fw::Field<17, 1>;
using MOFCR_OVIE = fw::Field<18, 1>;
using MOFCR_DLC = fw::Field<24, 4>;
// MOIPR
using MOIPR_RXINP = fw::Field<0, 4>;
using MOIPR_TXINP = fw::Field<4, 4>;
using MOIPR_MPN = fw::Field<8, 8>;  // pending bit: bit MPN % 32 of MSPND[MPN / 32]
// MOAMR
using MOAMR_AM = fw::Field<0, 29>;
using MOAMR_MIDE = fw::Field<29, 1>;  // 1: the frame format must match MOAR.IDE
// MOAR
using MOAR_ID = fw::Field<0, 29>;
using MOAR_IDE = fw::Field<29, 1>;
using MOAR_PRI = fw::Field<30, 2>;
inline constexpr uint32_t MOAR_PRI_BY_ID = 2;  // transmit order by identifier
inline constexpr unsigned kStdIdShift = 18;    // a standard identifier sits in ID bits 18-28
inline constexpr uint32_t kStdIdMask = 0x7FFu;

// MOSTAT flags (bit f); MOCTR resets flag f with bit f and sets it with bit f + 16.
inline constexpr uint32_t MO_RXPND = 1u << 0;
inline constexpr uint32_t MO_TXPND = 1u << 1;
inline constexpr uint32_t MO_RXUPD = 1u << 2;
inline constexpr uint32_t MO_NEWDAT = 1u << 3;
inline constexpr uint32_t MO_MSGLST = 1u << 4;
inline constexpr uint32_t MO_MSGVAL = 1u << 5;
inline constexpr uint32_t MO_RTSEL = 1u << 6;
inline constexpr uint32_t MO_RXEN = 1u << 7;
inline constexpr uint32_t MO_TXRQ = 1u << 8;
inline constexpr uint32_t MO_TXEN0 = 1u << 9;
inline constexpr uint32_t MO_TXEN1 = 1u << 10;
inline constexpr uint32_t MO_DIR = 1u << 11;
inline constexpr uint32_t MO_FLAGS = 0xFFFu;
using MOSTAT_LIST = fw::Field<12, 4>;
using MOSTAT_PPREV = fw::Field<16, 8>;
using MOSTAT_PNEXT = fw::Field<24, 8>;
constexpr uint32_t MOCTR_RES(uint32_t flags) { return flags & 0xFFFFu; }
constexpr uint32_t MOCTR_SET(uint32_t flags) { return (flags & 0xFFFFu) << 16; }

// Command words the adapter writes, as the flags they name.
inline constexpr uint32_t MOCTR_INVALIDATE = MOCTR_RES(MO_MSGVAL);
inline constexpr uint32_t MOCTR_VALIDATE = MOCTR_SET(MO_MSGVAL);
inline constexpr uint32_t MOCTR_SETUP_TX =
    MOCTR_RES(MO_RXPND | MO_TXPND | MO_NEWDAT | MO_MSGLST | MO_RTSEL | MO_TXRQ) |
    MOCTR_SET(MO_TXEN0 | MO_TXEN1 | MO_DIR);
inline constexpr uint32_t MOCTR_SETUP_RX =
    MOCTR_RES(MO_RXPND | MO_TXPND | MO_NEWDAT | MO_MSGLST | MO_RTSEL | MO_TXRQ | MO_TXEN0 |
              MO_TXEN1 | MO_DIR) |
    MOCTR_SET(MO_RXEN);
inline constexpr uint32_t MOCTR_REQUEST_TX = MOCTR_SET(MO_TXRQ | MO_NEWDAT) | MOCTR_RES(MO_RTSEL);
inline constexpr uint32_t MOCTR_CLEAR_NEWDAT = MOCTR_RES(MO_NEWDAT);
inline constexpr uint32_t MOCTR_CLEAR_PENDING = MOCTR_RES(MO_RXPND | MO_TXPND);
static_assert(MOCTR_INVALIDATE == 0x20 && MOCTR_VALIDATE == 0x200000);
static_assert(MOCTR_SETUP_TX == 0x0E00015B && MOCTR_SETUP_RX == 0x00800F5B);
static_assert(MOCTR_REQUEST_TX == 0x01080040 && MOCTR_CLEAR_NEWDAT == 8 && MOCTR_CLEAR_PENDING == 3);

}  // namespace k1921
