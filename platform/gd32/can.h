#pragma once
// CAN controllers of the GD32F405 (CAN0 at 0x40006400, CAN1 at 0x40006800) and the library's
// CAN functions. The 28 filter banks are shared: their registers live in CAN0's block only,
// and FCTL.HBC1F tells which bank is CAN1's first.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

struct CanMailboxTx {
  fw::Reg32 TMI;      // identifier, frame kind, transmit request
  fw::Reg32 TMP;      // length
  fw::Reg32 TMDATA0;  // bytes 0-3, little-endian
  fw::Reg32 TMDATA1;  // bytes 4-7
};
struct CanMailboxRx {
  fw::Reg32 RFIFOMI;
  fw::Reg32 RFIFOMP;  // length, filter index FI, time stamp
  fw::Reg32 RFIFOMDATA0;
  fw::Reg32 RFIFOMDATA1;
};
struct CanFilterData {
  fw::Reg32 FDATA0;
  fw::Reg32 FDATA1;
};

struct CanRegs {
  fw::Reg32 CTL;     // 0x000
  fw::Reg32 STAT;    // 0x004
  fw::Reg32 TSTAT;   // 0x008
  fw::Reg32 RFIFO0;  // 0x00C
  fw::Reg32 RFIFO1;  // 0x010
  fw::Reg32 INTEN;   // 0x014
  fw::Reg32 ERR;     // 0x018
  fw::Reg32 BT;      // 0x01C
  uint32_t reserved0[88];
  CanMailboxTx TX[3];  // 0x180
  CanMailboxRx RX[2];  // 0x1B0 FIFO 0, 0x1C0 FIFO 1
  uint32_t reserved1[12];
  fw::Reg32 FCTL;    // 0x200
  fw::Reg32 FMCFG;   // 0x204: 1 = list mode
  uint32_t reserved2;
  fw::Reg32 FSCFG;   // 0x20C: 1 = 32-bit
  uint32_t reserved3;
  fw::Reg32 FAFIFO;  // 0x214: 1 = FIFO 1
  uint32_t reserved4;
  fw::Reg32 FW;      // 0x21C: bank enabled
  uint32_t reserved5[8];
  CanFilterData FDATA[28];  // 0x240
};
static_assert(offsetof(CanRegs, TX) == 0x180 && offsetof(CanRegs, RX) == 0x1B0);
static_assert(offsetof(CanRegs, FCTL) == 0x200 && offsetof(CanRegs, FW) == 0x21C);
static_assert(offsetof(CanRegs, FDATA) == 0x240 && sizeof(CanRegs) == 0x320);
inline constexpr uint32_t kCanBlockSize = 0x400u;

inline CanRegs& can_regs(uint32_t base) { return *fw::block_at<CanRegs>(base); }

// CTL
using CAN_CTL_IWMOD = fw::Field<0, 1>;   // initial working mode request
using CAN_CTL_SLPWMOD = fw::Field<1, 1>; // sleep mode request
using CAN_CTL_TFO = fw::Field<2, 1>;     // transmit order by request (1) or identifier (0)
using CAN_CTL_RFOD = fw::Field<3, 1>;    // receive FIFO overwrite disabled
using CAN_CTL_ARD = fw::Field<4, 1>;     // automatic retransmission disabled
using CAN_CTL_AWU = fw::Field<5, 1>;
using CAN_CTL_ABOR = fw::Field<6, 1>;    // automatic bus-off recovery
using CAN_CTL_TTC = fw::Field<7, 1>;
using CAN_CTL_SWRST = fw::Field<15, 1>;
// STAT
using CAN_STAT_IWS = fw::Field<0, 1>;    // in initial working mode
using CAN_STAT_SLPWS = fw::Field<1, 1>;
// TSTAT: per mailbox m, bits at 8 m
using CAN_TSTAT_MTF0 = fw::Field<0, 1>;      // transmit finished
using CAN_TSTAT_MTFNERR0 = fw::Field<1, 1>;  // finished without error
using CAN_TSTAT_MAL0 = fw::Field<2, 1>;      // arbitration lost
using CAN_TSTAT_MTE0 = fw::Field<3, 1>;      // transmit error
using CAN_TSTAT_MST0 = fw::Field<7, 1>;      // stop (abort) request
using CAN_TSTAT_TME0 = fw::Field<26, 1>;     // mailbox 0 empty; 27, 28 for 1, 2
constexpr uint32_t can_tstat_mtf(uint32_t m) { return 1u << (8u * m); }
constexpr uint32_t can_tstat_mtfnerr(uint32_t m) { return 2u << (8u * m); }
constexpr uint32_t can_tstat_mst(uint32_t m) { return 0x80u << (8u * m); }
constexpr uint32_t can_tstat_tme(uint32_t m) { return 1u << (26u + m); }
// RFIFO0/1
using CAN_RFIFO_RFL = fw::Field<0, 2>;   // frames waiting
using CAN_RFIFO_RFF = fw::Field<3, 1>;   // full
using CAN_RFIFO_RFO = fw::Field<4, 1>;   // overrun
using CAN_RFIFO_RFD = fw::Field<5, 1>;   // release the head frame
// INTEN
using CAN_INTEN_TMEIE = fw::Field<0, 1>;
using CAN_INTEN_RFNEIE0 = fw::Field<1, 1>;
// BT
using CAN_BT_BAUDPSC = fw::Field<0, 10>;  // prescaler - 1
using CAN_BT_BS1 = fw::Field<16, 4>;      // time segment 1 - 1
using CAN_BT_BS2 = fw::Field<20, 3>;      // time segment 2 - 1
using CAN_BT_SJW = fw::Field<24, 2>;
using CAN_BT_LCMOD = fw::Field<30, 1>;    // loopback
using CAN_BT_SCMOD = fw::Field<31, 1>;    // silent
// TMI / RFIFOMI
using CAN_TMI_TEN = fw::Field<0, 1>;   // transmit request
using CAN_TMI_FT = fw::Field<1, 1>;    // remote frame
using CAN_TMI_FF = fw::Field<2, 1>;    // extended frame
using CAN_TMI_EFID = fw::Field<3, 29>;
using CAN_TMI_SFID = fw::Field<21, 11>;
// TMP / RFIFOMP
using CAN_TMP_DLENC = fw::Field<0, 4>;
using CAN_RFIFOMP_FI = fw::Field<8, 8>;  // number of the filter that accepted the frame
// FCTL
using CAN_FCTL_FLD = fw::Field<0, 1>;    // filter lock disabled: configuration allowed
using CAN_FCTL_HBC1F = fw::Field<8, 6>;  // header bank of CAN1's filters

}  // namespace gd32

// ---- Library interface ---------------------------------------------------------------------
// A controller is named by its base address, as in the library (CAN0, CAN1).
inline constexpr uint32_t CAN0 = gd32::kCAN0;
inline constexpr uint32_t CAN1 = gd32::kCAN1;

inline constexpr uint8_t CAN_NORMAL_MODE = 0;
inline constexpr uint8_t CAN_LOOPBACK_MODE = 1;
inline constexpr uint8_t CAN_SILENT_MODE = 2;
inline constexpr uint8_t CAN_SILENT_LOOPBACK_MODE = 3;
inline constexpr uint16_t CAN_FILTERMODE_MASK = 0;
inline constexpr uint16_t CAN_FILTERMODE_LIST = 1;
inline constexpr uint16_t CAN_FILTERBITS_16BIT = 0;
inline constexpr uint16_t CAN_FILTERBITS_32BIT = 1;
inline constexpr uint16_t CAN_FIFO0 = 0;
inline constexpr uint16_t CAN_FIFO1 = 1;
inline constexpr uint32_t CAN_INT_TME = gd32::CAN_INTEN_TMEIE::mask;
inline constexpr uint32_t CAN_INT_RFNE0 = gd32::CAN_INTEN_RFNEIE0::mask;
// Polls of a working-mode change before can_init gives up.
inline constexpr uint32_t CAN_INIT_MODE_POLLS = 0xFFFFu;

// Bit timing fields take the register values (SJW, BS1, BS2 as written into BT); the
// prescaler is the divider itself, 1-1024.
struct can_parameter_struct {
  uint8_t working_mode;
  uint8_t resync_jump_width;
  uint8_t time_segment_1;
  uint8_t time_segment_2;
  ControlStatus time_triggered;
  ControlStatus auto_bus_off_recovery;
  ControlStatus auto_wake_up;
  ControlStatus auto_retrans;        // ENABLE: a failed frame is sent again
  ControlStatus rec_fifo_overwrite;  // ENABLE: a new frame replaces the last of a full FIFO
  ControlStatus trans_fifo_order;    // ENABLE: in request order; DISABLE: by identifier
  uint16_t prescaler;
};

struct can_filter_parameter_struct {
  uint16_t filter_list_high;
  uint16_t filter_list_low;
  uint16_t filter_mask_high;
  uint16_t filter_mask_low;
  uint16_t filter_fifo_number;
  uint16_t filter_number;  // bank 0-27
  uint16_t filter_mode;
  uint16_t filter_bits;
  ControlStatus filter_enable;
};

enum can_struct_type_enum { CAN_INIT_STRUCT = 0, CAN_FILTER_STRUCT = 1 };

// Resets the controller through the clock unit's reset line (CAN0's reset also resets the
// shared filter registers).
void can_deinit(uint32_t can_periph);
// Fills a parameter record with the library's defaults (filter: bank 0, mask mode, 32 bits,
// FIFO 0, all words 0, disabled).
void can_struct_para_init(can_struct_type_enum type, void* p_struct);
// Enters the initial working mode, programs CTL and BT, and returns to normal working;
// ERROR when a mode change is not confirmed within CAN_INIT_MODE_POLLS polls.
ErrStatus can_init(uint32_t can_periph, const can_parameter_struct* p);
// Programs one filter bank (registers of CAN0, whichever controller it serves).
void can_filter_init(const can_filter_parameter_struct* p);
// Makes `start_bank` CAN1's first bank.
void can1_filter_start_bank(uint8_t start_bank);
void can_interrupt_enable(uint32_t can_periph, uint32_t interrupt);
void can_interrupt_disable(uint32_t can_periph, uint32_t interrupt);
// Releases the frame at the head of a receive FIFO.
void can_fifo_release(uint32_t can_periph, uint8_t fifo_number);
