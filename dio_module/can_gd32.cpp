// The stack's CAN binding on the GD32F405 CAN controllers.
#include "dio_module/can_gd32.h"

#include "canopen/co_block_transfer.h"
#include "canopen/co_nmt.h"
#include "canopen/co_pdo.h"
#include "canopen/co_sdo.h"
#include "platform/gd32/can.h"
#include "platform/gd32/rcu.h"

using namespace gd32;

//                                       code 1    2    3    4    5    6
constinit const uint16_t co_SJW[6] = {3, 2, 3, 1, 3, 1};
// Segment entries are quanta minus one, and co_BRP is the prescaler minus one. Code 6: 1 + 7 + 2 =
// 10 quanta of 5 clocks, so 50 clocks per bit; code 5: 1 + 14 + 5 = 20 quanta of 5 clocks, so 100.
constinit const uint16_t co_TSEG1[6] = {9, 4, 9, 5, 13, 6};
constinit const uint16_t co_TSEG2[6] = {4, 3, 4, 2, 4, 1};
constinit const uint16_t co_BRP[6] = {24, 99, 24, 19, 4, 4};

// Counts receive and transmit interrupts of both controllers together, and wraps at 65536 like the
// counters below.
constinit uint16_t co_tempISRcntr = 0;
constinit uint16_t ISRCntrRSDOreq = 0;
constinit uint16_t ISRCntrRHrbt = 0;
constinit uint16_t ISRCntrRBT = 0;
constinit uint16_t ISRCntrTHrbt = 0;
constinit uint16_t ISRCntrElse = 0;
// Holds the last filter index that no case of the receive switch knows.
constinit uint16_t unprocessedStatus = 0;
constinit uint16_t ISRCntrTxUnsuccessful = 0;

namespace {

constexpr uint32_t kCan1BanksMask = 0x0FFFC000u;  // banks 14-27

// The filter banks of both controllers sit in one shared block, so a bank number relative to a
// controller needs this base added.
uint16_t first_bank(const TCo_OdVars* ppc) { return ppc->CANRegs == CAN1 ? CO_CAN1_FIRST_BANK : 0; }

// A bank in 16-bit mask mode holds two independent identifier and mask pairs. Low is the first
// filter index of the bank, high the second.
struct BankSetup {
  uint16_t id_low, mask_low, id_high, mask_high;
};

void configure_bank(uint16_t bank, const BankSetup& s) {
  can_filter_parameter_struct f{};
  can_struct_para_init(CAN_FILTER_STRUCT, &f);
  f.filter_number = bank;
  f.filter_mode = CAN_FILTERMODE_MASK;
  f.filter_bits = CAN_FILTERBITS_16BIT;
  // Everything goes to FIFO 0, the only one whose interrupt is enabled and which the receive code
  // reads.
  f.filter_fifo_number = CAN_FIFO0;
  f.filter_list_low = s.id_low;
  f.filter_mask_low = s.mask_low;
  f.filter_list_high = s.id_high;
  f.filter_mask_high = s.mask_high;
  f.filter_enable = ENABLE;
  can_filter_init(&f);
}

}  // namespace

// Sets up one controller from its channel variables and may be called again to apply new settings.
// Returns 0 with the hardware untouched when the settings are not marked correct, otherwise 1.
// Node ID and RPDO identifiers are copied into the filters here, so a later change to them needs
// another call.
uint16_t co_CANInit(TCo_OdVars* ppc) {
  if (!ppc->nodeStatus.settingsIsCorrect) return 0;
  const uint32_t can = static_cast<uint32_t>(ppc->CANRegs);
  // CAN0's reset also clears the filter enables of CAN1's banks, which live in its block.
  const uint32_t can1_banks = can_regs(CAN0).FW & kCan1BanksMask;
  can_deinit(can);
  // CAN0's clock is needed even for CAN1, because the filter registers belong to CAN0.
  rcu_periph_clock_enable(RCU_CAN0);
  if (can == CAN1) rcu_periph_clock_enable(RCU_CAN1);

  // An unusable code is replaced in the variable itself, which also keeps the table index below
  // within 0-5.
  if (ppc->co_bitRate < 2 || ppc->co_bitRate > 6) ppc->co_bitRate = CO_BITRATE_DEFAULT_CODE;
  const uint16_t i = static_cast<uint16_t>(ppc->co_bitRate - 1);
  can_parameter_struct p{};
  can_struct_para_init(CAN_INIT_STRUCT, &p);
  p.working_mode = CAN_NORMAL_MODE;
  p.time_triggered = DISABLE;
  p.auto_bus_off_recovery = ENABLE;
  p.auto_wake_up = DISABLE;
  // The transmit interrupt relies on this: with retransmission on, a frame finished without
  // success can only be an aborted one.
  p.auto_retrans = ENABLE;
  p.rec_fifo_overwrite = DISABLE;  // a full FIFO keeps its frames and drops new ones
  p.trans_fifo_order = DISABLE;    // lowest identifier first
  p.resync_jump_width = static_cast<uint8_t>(co_SJW[i]);
  p.time_segment_1 = static_cast<uint8_t>(co_TSEG1[i]);
  p.time_segment_2 = static_cast<uint8_t>(co_TSEG2[i]);
  p.prescaler = static_cast<uint16_t>(co_BRP[i] + 1u);
  (void)can_init(can, &p);
  // Set again after the reset and before any bank is written, since it decides which controller a
  // bank serves.
  can1_filter_start_bank(CO_CAN1_FIRST_BANK);
  if (can == CAN0) can_regs(CAN0).FW |= can1_banks;

  const uint16_t base = first_bank(ppc);
  // All banks of this controller's share are disabled first, so none from an earlier setup stays
  // active.
  for (uint16_t b = 0; b < CO_CAN_BANKS_PER_CHANNEL; ++b) CANMessageClear(static_cast<uint16_t>(base + b));
  const uint16_t node = co_activeNodeID(ppc);
  // The order matters: each bank yields two consecutive filter indices, and the receive interrupt
  // picks its handler by that index. Bank 1, for instance, gives index 2 for RPDO1 and 3 for
  // RPDO5. The 0x580 entry holds the place until co_SDOclientAnswerFilter writes a server's
  // identifier there.
  const BankSetup banks[CO_CAN_USED_BANKS] = {
      {co_filterWord(0x000), CO_FILTER_MASK_EXACT, co_filterWord(0x080), CO_FILTER_MASK_FUNCTION},
      {co_filterWord(ppc->co_RPDO1COBID), CO_FILTER_MASK_FUNCTION, co_filterWord(ppc->co_RPDO5COBID), CO_FILTER_MASK_FUNCTION},
      {co_filterWord(ppc->co_RPDO2COBID), CO_FILTER_MASK_FUNCTION, co_filterWord(ppc->co_RPDO6COBID), CO_FILTER_MASK_FUNCTION},
      {co_filterWord(ppc->co_RPDO3COBID), CO_FILTER_MASK_FUNCTION, co_filterWord(ppc->co_RPDO7COBID), CO_FILTER_MASK_FUNCTION},
      {co_filterWord(ppc->co_RPDO4COBID), CO_FILTER_MASK_FUNCTION, co_filterWord(ppc->co_RPDO8COBID), CO_FILTER_MASK_FUNCTION},
      {co_filterWord(0x580), CO_FILTER_MASK_EXACT, co_filterWord(0x600u + node), CO_FILTER_MASK_ANY_KIND},
      {co_filterWord(0x700), CO_FILTER_MASK_FUNCTION, co_filterWord(0x780u + node), CO_FILTER_MASK_EXACT},
  };
  for (uint16_t b = 0; b < CO_CAN_USED_BANKS; ++b) configure_bank(static_cast<uint16_t>(base + b), banks[b]);

  // Interrupts come last, when the filters already match what the handler expects.
  can_interrupt_enable(can, CAN_INT_RFNE0 | CAN_INT_TME);
  return 1;
}

// Handles one frame per call, chosen by the filter that accepted it. The handler runs while the
// frame is still at the head of the FIFO, and the release comes afterwards; a further waiting
// frame raises the interrupt again.
void co_CAN_ISR_RX_calc(TCo_OdVars* ppc) {
  CanRegs& r = can_regs(static_cast<uint32_t>(ppc->CANRegs));
  // A re-initialisation may have emptied the FIFO under a pending interrupt: the mailbox
  // registers then hold no frame, and nothing is dispatched or released.
  if (CAN_RFIFO_RFL::get(r.RFIFO0) == 0) {
    ppc->ISRDroppingCounter = 0;
    return;
  }
  const uint16_t fi = static_cast<uint16_t>(CAN_RFIFOMP_FI::get(r.RX[0].RFIFOMP));
  switch (fi) {
    case MBOX_RX_NMT:
      co_receiveNMT(ppc);
      break;
    case MBOX_RX_RPDO1:
    case MBOX_RX_RPDO5:
    case MBOX_RX_RPDO2:
    case MBOX_RX_RPDO6:
    case MBOX_RX_RPDO3:
    case MBOX_RX_RPDO7:
    case MBOX_RX_RPDO4:
    case MBOX_RX_RPDO8: {
      const uint16_t n = co_rxObjToRPDO(fi);
      // PDO numbers start at 1 and enable bits at 0, so RPDO5 is bit 4. A frame for a disabled PDO
      // is dropped but still released.
      if ((ppc->co_PDOReceiveEna >> (n - 1)) & 1u) co_PDOWasReceived(ppc, fi, n);
      break;
    }
    case MBOX_RX_SDO_ANS:
      co_SDOAnswerWasRecieved(ppc);
      break;
    case MBOX_RX_SDO_REQ:
      ++ISRCntrRSDOreq;
      co_receiveSDOrequest(ppc);
      break;
    case MBOX_RX_HEARTBEAT:
      ++ISRCntrRHrbt;
      co_heartbeatWasReceived(ppc);
      co_toOperational(ppc);
      break;
    case MBOX_RX_BT:
      ++ISRCntrRBT;
      BlockTransferRxISR(ppc);
      break;
    // Accepted by a filter but not processed; the frame is just released.
    case MBOX_RX_EMERGENCY:
      break;
    default:
      unprocessedStatus = fi;
      break;
  }
  // Must be reached for unknown frames as well: an unreleased frame would keep the interrupt
  // pending and block those behind it.
  can_fifo_release(static_cast<uint32_t>(ppc->CANRegs), CAN_FIFO0);
  ppc->ISRDroppingCounter = 0;
}

// Serves at most one successful mailbox per call, the lowest numbered, from a single snapshot of
// the status. The others keep their flags, so the interrupt fires again for them.
void co_CAN_ISR_TX_calc(TCo_OdVars* ppc) {
  const uintptr_t can = ppc->CANRegs;
  const uint32_t tstat = CANgetTxStatus(can);
  int mb = -1;
  for (uint32_t m = 0; m < 3; ++m) {
    const uint32_t done = can_tstat_mtf(m) | can_tstat_mtfnerr(m);
    // Both bits are required: finished, and finished without error.
    if ((tstat & done) == done) {
      mb = static_cast<int>(m);
      break;
    }
  }
  if (mb < 0) {
    // Only an aborted frame ends without success while retransmission is on; its finished
    // flag is acknowledged so that the interrupt does not repeat for ever.
    for (uint32_t m = 0; m < 3; ++m) {
      if (tstat & can_tstat_mtf(m)) {
        CANacknowledgeTx(can, m);
        ++ISRCntrTxUnsuccessful;
      }
    }
    ppc->ISRDroppingCounter = 0;
    return;
  }
  const uint32_t m = static_cast<uint32_t>(mb);
  // Read before the acknowledgement, after which the mailbox counts as free and may be loaded with
  // another identifier.
  const uint32_t id = CANgetTxId(can, m);
  switch (m) {
    case MBOX_TX_BLT:
      // Acknowledged before the handler, because CANMessageSend refuses a mailbox whose success
      // flag is still set, and a frame sent from the handler would be turned away.
      CANacknowledgeTx(can, m);
      BlockTransferTxISR(ppc);
      break;
    case MBOX_TX_OTHER:
      if (id == 0x700u + co_activeNodeID(ppc)) {
        ++ISRCntrTHrbt;
        co_heartbeatWasSent(ppc);
        co_toOperational(ppc);
      } else {
        ++ISRCntrElse;
      }
      CANacknowledgeTx(can, m);
      break;
    default: {
      // TPDOs by function code: 3 TPDO1, 4 TPDO5, 5 TPDO2, 6 TPDO6, ... 10 TPDO8.
      const uint32_t fc = (id >> 7) & 0xFu;
      if (fc >= 3 && fc <= 10) co_clearTPDOTransmitFlag(ppc, co_rxObjToRPDO(static_cast<uint16_t>(fc - 1)));
      CANacknowledgeTx(can, m);
      break;
    }
  }
  ppc->ISRDroppingCounter = 0;
}

namespace {
// k is the controller number. The interrupt is counted even when no channel is bound to that
// controller, in which case nothing is dispatched.
void rx_isr(unsigned k) {
  ++co_tempISRcntr;
  if (co_ISRToVarsArray[k]) co_CAN_ISR_RX_calc(co_ISRToVarsArray[k]);
}
void tx_isr(unsigned k) {
  ++co_tempISRcntr;
  if (co_ISRToVarsArray[k]) co_CAN_ISR_TX_calc(co_ISRToVarsArray[k]);
}
}  // namespace

void CAN0_RX0_IRQHandler() { rx_isr(0); }
void CAN0_TX_IRQHandler() { tx_isr(0); }
void CAN1_RX0_IRQHandler() { rx_isr(1); }
void CAN1_TX_IRQHandler() { tx_isr(1); }

namespace {
// One frame per mailbox: busy, or its completion not yet acknowledged by the interrupt.
bool mailbox_free(uint32_t tstat, uint32_t mailbox) {
  // A successful frame not yet acknowledged still blocks the mailbox, since loading over it would
  // lose its completion.
  return (tstat & can_tstat_tme(mailbox)) && !(tstat & can_tstat_mtfnerr(mailbox));
}
bool is_heartbeat(uint32_t id) { return id >= 0x700u && id <= 0x77Fu; }
}  // namespace

// Loads one frame without waiting. Returns 0 once transmission has been requested and 2 when the
// mailbox number is invalid or no permitted mailbox is free; a refused frame is not queued.
uint32_t CANMessageSend(uintptr_t controller, uint32_t mailbox, const sCANMsgObject* msg) {
  if (mailbox > 2) return 2;
  CanRegs& r = can_regs(static_cast<uint32_t>(controller));
  const uint32_t tstat = r.TSTAT;
  if (!mailbox_free(tstat, mailbox)) {
    // The stack does not retry a refused SDO frame: while the heartbeat holds mailbox 2, an
    // SDO answer or request takes the PDO mailbox, whose completion only acknowledges it (a
    // TPDO refused meanwhile is retried in the next millisecond). The heartbeat stays on
    // mailbox 2, where its completion is recognised.
    if (mailbox != MBOX_TX_OTHER || is_heartbeat(msg->ui32MsgID) || !mailbox_free(tstat, MBOX_TX_TPDOS)) return 2;
    mailbox = MBOX_TX_TPDOS;
  }
  CanMailboxTx& mb = r.TX[mailbox];
  const uint32_t len = msg->ui32MsgLen < 8u ? msg->ui32MsgLen : 8u;
  // Zeroed so that unused data bytes, or all of them when the data pointer is null, go into the
  // registers as 0.
  uint8_t bytes[8] = {};
  // Only the bytes the frame has: a heartbeat's buffer holds one.
  for (uint32_t k = 0; k < len && msg->pucMsgData; ++k) bytes[k] = msg->pucMsgData[k];
  mb.TMP = CAN_TMP_DLENC::val(len);
  // Byte 0 sits in the lowest bits and is sent first: 11 22 33 44 hex becomes 0x44332211.
  mb.TMDATA0 = static_cast<uint32_t>(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  mb.TMDATA1 = static_cast<uint32_t>(bytes[4]) | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  // Standard identifiers end at 2047, so anything larger is sent as an extended frame. An extended
  // frame with a smaller identifier cannot be requested this way.
  const uint32_t tmi = msg->ui32MsgID >= 2048u ? (CAN_TMI_EFID::val(msg->ui32MsgID) | CAN_TMI_FF::mask)
                                               : CAN_TMI_SFID::val(msg->ui32MsgID);
  // Written last, because the TEN bit starts transmission and length and data must already be in
  // place.
  mb.TMI = tmi | CAN_TMI_TEN::mask;
  return 0;
}

// Copies the frame at the head of FIFO 0 without releasing it, so it is only valid before
// co_CAN_ISR_RX_calc releases that frame. The result is always 0. A null data pointer skips the
// data and still gives identifier and length.
uint32_t CANGetData(uintptr_t controller, uint32_t filter, sCANMsgObject* msg) {
  (void)filter;
  CanMailboxRx& mb = can_regs(static_cast<uint32_t>(controller)).RX[0];
  const uint32_t mi = mb.RFIFOMI;
  msg->ui32MsgID = (mi & CAN_TMI_FF::mask) ? CAN_TMI_EFID::get(mi) : CAN_TMI_SFID::get(mi);
  // A length code above 8 still carries 8 bytes; the stack's buffers hold 8.
  const uint32_t dlc = CAN_TMP_DLENC::get(mb.RFIFOMP);
  msg->ui32MsgLen = dlc > 8u ? 8u : dlc;
  const uint32_t d0 = mb.RFIFOMDATA0, d1 = mb.RFIFOMDATA1;
  if (msg->pucMsgData) {
    // All eight bytes are written whatever the length, so the caller's buffer must hold eight.
    for (unsigned k = 0; k < 4; ++k) {
      msg->pucMsgData[k] = static_cast<uint8_t>(d0 >> (8 * k));
      msg->pucMsgData[4 + k] = static_cast<uint8_t>(d1 >> (8 * k));
    }
  }
  return 0;
}

// Writes the bank with default parameters and without enabling it, so it matches nothing
// afterwards.
void CANMessageClear(uint16_t bank) {
  can_filter_parameter_struct f{};
  can_struct_para_init(CAN_FILTER_STRUCT, &f);
  f.filter_number = bank;
  can_filter_init(&f);
}

// Replaces one half of a bank and leaves the other half's words alone. The bank number is
// absolute, CAN1's included, as all filters are reached through CAN0. The bank is off while its
// words change, and reception pauses as long as filter initialisation mode is set.
void CAN_16bit_filter_mask_reinit(uint16_t bank, uint16_t half, uint16_t id_word, uint16_t mask_word) {
  CanRegs& r = can_regs(CAN0);
  const uint32_t bit = 1u << bank;
  r.FCTL |= CAN_FCTL_FLD::mask;
  r.FW &= ~bit;
  r.FAFIFO &= ~bit;
  // Mask in the upper 16 bits, identifier in the lower, as the 16-bit mask layout expects.
  const uint32_t v = static_cast<uint32_t>(mask_word) << 16 | id_word;
  if (half == 0) {
    r.FDATA[bank].FDATA0 = v;
  } else {
    r.FDATA[bank].FDATA1 = v;
  }
  r.FW |= bit;
  r.FCTL &= ~CAN_FCTL_FLD::mask;
}

uint32_t CANgetTxStatus(uintptr_t controller) { return can_regs(static_cast<uint32_t>(controller)).TSTAT; }
uint32_t CANgetTxId(uintptr_t controller, uint32_t mailbox) {
  return CAN_TMI_SFID::get(can_regs(static_cast<uint32_t>(controller)).TX[mailbox].TMI);
}
void CANacknowledgeTx(uintptr_t controller, uint32_t mailbox) {
  // Flags clear by writing 1, so a plain write touches only this mailbox: for mailbox 2 the value
  // is 0x30000. A read-modify-write would also clear completions pending in the others.
  can_regs(static_cast<uint32_t>(controller)).TSTAT = 3u << (8u * mailbox);
}

// Lets in answers from one server only: server 5 gives 0x585. Bank 5, low half, must stay the
// 0x580 entry of the table in co_CANInit. A new co_CANInit puts 0x580 back, so this has to be
// called again after it.
void co_SDOclientAnswerFilter(TCo_OdVars* ppc, uint16_t server) {
  CAN_16bit_filter_mask_reinit(static_cast<uint16_t>(first_bank(ppc) + 5), 0, co_filterWord(0x580u + server),
                               CO_FILTER_MASK_EXACT);
}
