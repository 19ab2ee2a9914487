// Two-channel CAN adapter for the K1921 CAN module: channel start, node and message-object
// set-up, frames in and out, and the interrupt dispatch into the stack.
#include "k1921/co_can_k1921.h"

#include "canopen/co_block_transfer_records.h"
#include "canopen/co_nmt.h"
#include "canopen/co_pdo.h"
#include "canopen/co_sdo.h"
#include "canopen/co_status.h"
#include "canopen/co_storage.h"
#include "canopen/co_block_transfer.h"
#include "platform/core/cortex_m.h"
#include "platform/core/fw_preempt.h"
#include "platform/core/fw_reg.h"
#include "platform/k1921/can.h"

using namespace k1921;

constinit const TCANSpeedTableOptions canSpeedTable = {
    .co_DIV8 = {1, 1, 1, 0, 0, 0},
    .co_BRP = {9, 24, 9, 39, 19, 9},
    .co_TSEG1 = {6, 6, 6, 6, 6, 6},
    .co_TSEG2 = {1, 1, 1, 1, 1, 1},
    .co_SJW = {1, 1, 1, 1, 1, 1},
};

constinit uint16_t co_CANInitError[2] = {0, 0};

constinit uint16_t CANISRCntr = 0;
constinit uint16_t UnprocessedISR = 0;
constinit uint16_t ISRCntrElse = 0;
constinit uint16_t ISRCntrTPDO1 = 0, ISRCntrTPDO2 = 0, ISRCntrTPDO3 = 0, ISRCntrTPDO4 = 0, ISRCntrTPDO5 = 0,
                   ISRCntrTPDO6 = 0, ISRCntrTPDO7 = 0, ISRCntrTPDO8 = 0;
constinit uint16_t ISRCntrTHrbt = 0, ISRCntrRHrbt = 0, ISRCntrRSDOreq = 0;
constinit uint16_t ISRCntrRPDO1 = 0, ISRCntrRPDO2 = 0, ISRCntrRPDO3 = 0, ISRCntrRPDO4 = 0, ISRCntrRPDO5 = 0,
                   ISRCntrRPDO6 = 0, ISRCntrRPDO7 = 0, ISRCntrRPDO8 = 0;
constinit uint16_t ISRCntrRBT = 0;

void co_CAN1GpioInit(TCo_OdVars*) {}
void co_CAN2GpioInit(TCo_OdVars*) {}
void co_CAN1INTDisable(TCo_OdVars*) {}
void co_CAN2INTDisable(TCo_OdVars*) {}
void co_CAN1INTEnable(TCo_OdVars*) {}
void co_CAN2INTEnable(TCo_OdVars*) {}

namespace {

constexpr uint16_t kChannelObjects = 32;
constexpr uint32_t kMspndClearAll = 0xFFFFFFFFu;

// TPDO n (1-8) of transmit objects 4-11 and RPDO n of receive objects 20-27: the objects
// alternate between PDOs 1-4 (even) and 5-8 (odd).
constexpr uint16_t pdo_of(uint16_t obj, uint16_t first) {
  const uint16_t r = static_cast<uint16_t>(obj - first);
  return static_cast<uint16_t>((r & 1u) ? r / 2 + 5 : r / 2 + 1);
}
static_assert(pdo_of(MBOX_TX_TPDO1, 4) == 1 && pdo_of(MBOX_TX_TPDO5, 4) == 5 && pdo_of(MBOX_TX_TPDO8, 4) == 8);
static_assert(pdo_of(MBOX_RX_RPDO4, 20) == 4 && pdo_of(MBOX_RX_RPDO6, 20) == 6);

uint16_t* const kTPDOCntr[8] = {&ISRCntrTPDO1, &ISRCntrTPDO2, &ISRCntrTPDO3, &ISRCntrTPDO4,
                                &ISRCntrTPDO5, &ISRCntrTPDO6, &ISRCntrTPDO7, &ISRCntrTPDO8};
uint16_t* const kRPDOCntr[8] = {&ISRCntrRPDO1, &ISRCntrRPDO2, &ISRCntrRPDO3, &ISRCntrRPDO4,
                                &ISRCntrRPDO5, &ISRCntrRPDO6, &ISRCntrRPDO7, &ISRCntrRPDO8};

CanRegs* module(const TCo_OdVars* ppc) { return fw::block_at<CanRegs>(ppc->CAN_REGS); }
CanNodeRegs* node(const TCo_OdVars* ppc) { return fw::block_at<CanNodeRegs>(ppc->CAN_NODE_REGS); }
CanMsgObj& object(const TCo_OdVars* ppc, uint16_t m) {
  return module(ppc)->MO[static_cast<unsigned>(m) + ppc->CAN_NODE_MO_OFFSET];
}
unsigned channel_index(const TCo_OdVars* ppc) { return ppc->CAN_NODE_MO_OFFSET == 0 ? 0u : 1u; }

// Every register change of an object is followed by this pause for the module.
inline void module_pause() {
  __NOP();
  __NOP();
  __NOP();
  __NOP();
  __NOP();
}

bool panel_idle(CanRegs* r) {
  for (uint32_t i = 0; i < CO_CAN_WAIT_POLLS; ++i) {
    if ((r->PANCTR & (PANCTR_BUSY::mask | PANCTR_RBUSY::mask)) == 0) return true;
  }
  return false;
}

// The 29-bit identifier field of MOAR: a standard identifier is masked to 11 bits before it is
// shifted, so high COB-ID bits (PDO invalid, no RTR) cannot spill into IDE and PRI.
constexpr uint32_t id_field(uint32_t id, uint16_t ide) {
  return ide ? (id & MOAR_ID::mask) : ((id & kStdIdMask) << kStdIdShift);
}
static_assert(id_field(0x80000181u, 0) == (0x181u << 18));
static_assert(id_field(0xC0000701u, 0) == (0x701u << 18));

struct ChannelBinding {
  uint16_t tag;
  const void* const* links;
  uint32_t node_offset;
  uint16_t mo_offset;
  uint16_t list;
  uint16_t line;
  void (*gpio)(TCo_OdVars*);
  void (*int_disable)(TCo_OdVars*);
  void (*int_enable)(TCo_OdVars*);
  TBlockTransfer* bt;
};

void channel_init(TCo_OdVars* ppc, const ChannelBinding& b) {
  // 1. Tables and storage layout of the channel's dictionary.
  ppc->co_callbackTag = b.tag;
  co_bindLinkTable(ppc, b.links);
  // 2. Hardware members.
  ppc->CAN_NODE_REGS = ppc->CAN_REGS + b.node_offset;
  ppc->CAN_NODE_MO_OFFSET = b.mo_offset;
  ppc->CAN_NODE_LIST = b.list;
  ppc->CAN_MO_ISR_LINE = b.line;
  ppc->CAN_NVIC_ISR_LINE = ppc->settings.CAN_IRQn;
  ppc->GpioInit = b.gpio;
  ppc->CANINTDisable = b.int_disable;
  ppc->CANINTEnable = b.int_enable;
  ppc->BT = b.bt;
  // 3.-4. Defaults, then the stored blocks: (RW,1), then per range r the write-protected
  // classes of r and RW of r + 1, then the protected classes of range 5.
  co_ppcInit(ppc);
  if (ppc->settings.LoadParamsFromUserMemory_ena) {
    ppc->co_protectBit = 0;
    co_ODexpositor_paramInstauration(ppc, 1, 1);
    for (uint16_t r = 1; r <= 4; ++r) {
      co_ODexpositor_paramInstauration(ppc, 2, r);
      co_ODexpositor_paramInstauration(ppc, 3, r);
      co_ODexpositor_paramInstauration(ppc, 1, static_cast<uint16_t>(r + 1));
    }
    co_ODexpositor_paramInstauration(ppc, 2, 5);
    co_ODexpositor_paramInstauration(ppc, 3, 5);
  }
  // 5. A node that could not be programmed stays in BOOTUP; the background retries it.
  ppc->co_nodeState = co_CANInit(ppc) ? PREOPERATIONAL : BOOTUP;
  ppc->co_ODCommand = 0;
  co_PDOInit(ppc);
  co_ODEParamRefresh(ppc, 1, ppc->co_currentWordODTbl1, ppc->co_currentWordODTbl2);
}

// One interrupt entry of a channel: serve the lowest pending object of the channel's four
// pending registers. Only the served bit is cleared: writing 0 to the bits below it would also
// clear an object that became pending after MSID was read, and that frame would be lost.
void channel_isr(TCo_OdVars* ppc, unsigned first_pending) {
  CanRegs* r = module(ppc);
  r->MSIMASK = 0xFFFFFFFFu;
  uint16_t m = CO_CAN_NO_OBJECT;
  for (unsigned k = 0; k < 4; ++k) {
    const uint32_t b = MSID_INDEX::get(r->MSID[first_pending + k]);
    if (b < 32) {
      FW_PREEMPT_POINT("co_can_isr_after_msid");
      r->MSPND[first_pending + k] = kMspndClearAll & ~(1u << b);
      m = static_cast<uint16_t>(b + 32u * k);
      break;
    }
  }
  co_CAN_ISRcalc(ppc, m);
}

// Ends a failed co_CANInit: the channel stays in BOOTUP (silent, its periodic work does
// nothing) and the reason shows in bits 23-22 of 0x2017 until an attempt succeeds.
uint16_t can_init_failed(TCo_OdVars* ppc, uint16_t reason) {
  co_CANInitError[channel_index(ppc)] = reason;
  ppc->co_nodeState = BOOTUP;
  co_statusSet(ppc, CO_STATUS_CANINIT_MASK, static_cast<uint32_t>(reason) << CO_STATUS_CANINIT_SHIFT);
  return 0;
}

}  // namespace

void co1_Init(TCo_OdVars* ppc) {
  channel_init(ppc, ChannelBinding{1, CO1_LINKS, kCanNode0Offset, 0, 1, 1, co_CAN1GpioInit, co_CAN1INTDisable,
                                   co_CAN1INTEnable, &CAN1BlockTransfer});
}

void co2_Init(TCo_OdVars* ppc) {
  channel_init(ppc, ChannelBinding{2, CO2_LINKS, kCanNode0Offset + kCanNodeStride, 128, 2, 2, co_CAN2GpioInit,
                                   co_CAN2INTDisable, co_CAN2INTEnable, &CAN2BlockTransfer});
}

void co_CAN_TX_MailboxInit(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, uint16_t ide, uint16_t dlc,
                           uint16_t TX_ISR_Ena) {
  if (MO_Number >= kChannelObjects) return;
  const uint32_t a = static_cast<uint32_t>(MO_Number) + ppc->CAN_NODE_MO_OFFSET;
  CanMsgObj& mo = object(ppc, MO_Number);
  mo.MOCTR = MOCTR_INVALIDATE;
  mo.MOCTR = MOCTR_SETUP_TX;
  mo.MOAR = MOAR_PRI::val(MOAR_PRI_BY_ID) | MOAR_IDE::val(ide ? 1u : 0u) | id_field(ID, ide);
  mo.MOAMR = 0x3FFFFFFFu;
  mo.MOFCR = MOFCR_MMC::val(0) | MOFCR_DLC::val(dlc) | (TX_ISR_Ena ? MOFCR_TXIE::mask : 0u);
  mo.MOIPR = MOIPR_TXINP::val(ppc->CAN_MO_ISR_LINE) | MOIPR_MPN::val(a);
  CanRegs* r = module(ppc);
  r->PANCTR = PANCTR_PANCMD::val(PANCMD_STATIC_ALLOC) | PANCTR_PANAR1::val(a) | PANCTR_PANAR2::val(ppc->CAN_NODE_LIST);
  if (!panel_idle(r)) co_CANInitError[channel_index(ppc)] = CO_CAN_INIT_PANEL_TIMEOUT;
  mo.MOCTR = MOCTR_VALIDATE;
  module_pause();
}

void co_CAN_RX_MailboxInit(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, uint16_t ide,
                           uint32_t AcceptanceMask, uint16_t mide, uint16_t dlc, uint16_t RX_ISR_Ena) {
  if (MO_Number >= kChannelObjects) return;
  const uint32_t a = static_cast<uint32_t>(MO_Number) + ppc->CAN_NODE_MO_OFFSET;
  CanMsgObj& mo = object(ppc, MO_Number);
  mo.MOCTR = MOCTR_INVALIDATE;
  mo.MOCTR = MOCTR_SETUP_RX;
  mo.MOAR = MOAR_PRI::val(MOAR_PRI_BY_ID) | MOAR_IDE::val(ide ? 1u : 0u) | id_field(ID, ide);
  mo.MOAMR = MOAMR_AM::val(AcceptanceMask) | MOAMR_MIDE::val(mide ? 1u : 0u);
  mo.MOFCR = MOFCR_MMC::val(0) | MOFCR_DLC::val(dlc) | (RX_ISR_Ena ? MOFCR_RXIE::mask : 0u);
  mo.MOIPR = MOIPR_RXINP::val(ppc->CAN_MO_ISR_LINE) | MOIPR_MPN::val(a);
  CanRegs* r = module(ppc);
  r->PANCTR = PANCTR_PANCMD::val(PANCMD_STATIC_ALLOC) | PANCTR_PANAR1::val(a) | PANCTR_PANAR2::val(ppc->CAN_NODE_LIST);
  if (!panel_idle(r)) co_CANInitError[channel_index(ppc)] = CO_CAN_INIT_PANEL_TIMEOUT;
  mo.MOCTR = MOCTR_VALIDATE;
  module_pause();
}

uint16_t co_CANInit(TCo_OdVars* ppc) {
  ppc->co_nodeState = BOOTUP;
  if (ppc->CANINTDisable) ppc->CANINTDisable(ppc);
  const uint32_t n = co_activeNodeID(ppc);
  ppc->co_TPDO1COBID = n + 0x180u;
  ppc->co_TPDO2COBID = n + 0x280u;
  ppc->co_TPDO3COBID = n + 0x380u;
  ppc->co_TPDO4COBID = n + 0x480u;
  ppc->co_TPDO5COBID = n + 0x200u;
  ppc->co_TPDO6COBID = n + 0x300u;
  ppc->co_TPDO7COBID = n + 0x400u;
  ppc->co_TPDO8COBID = n + 0x500u;

  // Module enable and the list panel's start-up initialisation.
  uint16_t& error = co_CANInitError[channel_index(ppc)];
  error = CO_CAN_INIT_OK;
  CanRegs* r = module(ppc);
  r->CLC = r->CLC & ~CLC_DISR::mask;
  uint32_t polls = 0;
  while ((r->CLC & CLC_DISS::mask) != 0 && polls < CO_CAN_WAIT_POLLS) ++polls;
  if (polls == CO_CAN_WAIT_POLLS) return can_init_failed(ppc, CO_CAN_INIT_ENABLE_TIMEOUT);
  if (!panel_idle(r)) return can_init_failed(ppc, CO_CAN_INIT_PANEL_TIMEOUT);

  // The node leaves the bus while it is reprogrammed.
  CanNodeRegs* nd = node(ppc);
  nd->NCR = nd->NCR | NCR_INIT::mask;
  r->FDR.modify(FDR_STEP::mask | FDR_DM::mask, FDR_STEP::val(0x3FF) | FDR_DM::val(FDR_DM_NORMAL));
  if (ppc->GpioInit) ppc->GpioInit(ppc);
  nd->NCR.modify(NCR_CCE::mask | NCR_CALM::mask, NCR_CCE::mask);

  // Bit timing. Codes outside 1-6 select 125 kbit/s; code 1 (also 125 kbit/s) is stored as 3.
  int32_t i = static_cast<int32_t>(ppc->co_bitRate) - 1;
  if (i < 0 || i > 5) {
    i = 2;
    ppc->co_bitRate = 3;
  }
  if (i == 0) ppc->co_bitRate = 3;
  const TCANSpeedTableOptions* t =
      ppc->settings.speedCANTablePointer != nullptr ? ppc->settings.speedCANTablePointer : &canSpeedTable;
  nd->NBTR = NBTR_DIV8::val(t->co_DIV8[i]) | NBTR_BRP::val(t->co_BRP[i]) | NBTR_TSEG1::val(t->co_TSEG1[i]) |
             NBTR_TSEG2::val(t->co_TSEG2[i]) | NBTR_SJW::val(t->co_SJW[i]);

  // Message-object plan of the channel.
  const uint16_t bt = ppc->settings.BlockTransfer_ena;
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_NMT, 0x000, 0, 2, 0);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO1, ppc->co_TPDO1COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO2, ppc->co_TPDO2COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO3, ppc->co_TPDO3COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO4, ppc->co_TPDO4COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO5, ppc->co_TPDO5COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO6, ppc->co_TPDO6COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO7, ppc->co_TPDO7COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_TPDO8, ppc->co_TPDO8COBID, 0, 8, 1);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_SDO_ANS, 0x580u + n, 0, 8, 0);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_SDO_REQ, 0x600u, 0, 8, 0);
  co_CAN_TX_MailboxInit(ppc, MBOX_TX_HEARTBEAT, 0x700u + n, 0, 1, 1);
  if (bt) co_CAN_TX_MailboxInit(ppc, MBOX_TX_BT, 0x780u + n, 0, 8, 1);

  const uint32_t pdo_mask = ppc->settings.MultiPDO_ena ? CO_CAN_MASK_FUNCTION_CODE : CO_CAN_MASK_EXACT;
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_NMT, 0x000, 0, CO_CAN_MASK_EXACT, 1, 2, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO1, ppc->co_RPDO1COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO2, ppc->co_RPDO2COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO3, ppc->co_RPDO3COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO4, ppc->co_RPDO4COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO5, ppc->co_RPDO5COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO6, ppc->co_RPDO6COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO7, ppc->co_RPDO7COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_RPDO8, ppc->co_RPDO8COBID, 0, pdo_mask, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_SDO_ANS, 0x580u, 0, CO_CAN_MASK_EXACT, 1, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_SDO_REQ, 0x600u + n, 0, CO_CAN_MASK_STD_ANY_FORMAT, 0, 8, 1);
  co_CAN_RX_MailboxInit(ppc, MBOX_RX_HEARTBEAT, 0x700u, 0, CO_CAN_MASK_FUNCTION_CODE, 1, 1, 1);
  if (bt) co_CAN_RX_MailboxInit(ppc, MBOX_RX_BT, 0x780u + n, 0, CO_CAN_MASK_EXACT, 1, 8, 1);

  // An object the panel did not allocate: the node stays off the bus until a retry succeeds.
  if (error != CO_CAN_INIT_OK) return can_init_failed(ppc, error);
  // The node joins the bus.
  nd->NCR.modify(NCR_CCE::mask | NCR_INIT::mask, 0);
  ppc->co_nodeState = PREOPERATIONAL;
  co_statusSet(ppc, CO_STATUS_CANINIT_MASK, 0);
  return 1;
}

uint16_t co_ReInit(TCo_OdVars* ppc) {
  const uint16_t ok = co_CANInit(ppc);
  co_PDOInit(ppc);
  return ok;
}

void co_background_calc(TCo_OdVars* ppc) {
  // A node that could not be programmed is tried again every pass (each attempt is bounded),
  // so a module that comes up late still joins the bus.
  if (co_CANInitError[channel_index(ppc)] != CO_CAN_INIT_OK) {
    ppc->co_requestCANInit = 0;
    if (!co_CANInit(ppc)) return;
  }
  if (ppc->co_nodeState == BOOTUP) return;
  co_ODexpositor_for_background(ppc);
  if (ppc->co_requestCANInit == 1) {
    ppc->co_requestCANInit = 0;
    co_CANInit(ppc);
  }
}

void co_CANBusOnRecovery(TCo_OdVars* ppc) {
  if (ppc->co_nodeState == BOOTUP) return;  // co_CANInit holds the node in INIT on purpose
  CanNodeRegs* nd = node(ppc);
  if ((nd->NCR & NCR_INIT::mask) != 0) nd->NCR = nd->NCR & ~NCR_INIT::mask;
}

void co_send_msg(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, const MBOX_data* data) {
  if (MO_Number >= kChannelObjects) return;
  CanMsgObj& mo = object(ppc, MO_Number);
  // No test for a frame in progress: a frame not yet sent on this object is replaced.
  mo.MOCTR = MOCTR_INVALIDATE;
  mo.MOAR = (mo.MOAR & (MOAR_PRI::mask | MOAR_IDE::mask)) | id_field(ID, 0);
  mo.MODATAL = data->dw.MDRL;
  mo.MODATAH = data->dw.MDRH;
  mo.MOCTR = MOCTR_REQUEST_TX;
  mo.MOCTR = MOCTR_VALIDATE;
}

void co_mailbox_read(TCo_OdVars* ppc, uint16_t MO_Number, MData* MOdata) {
  if (MO_Number >= kChannelObjects) return;
  CanMsgObj& mo = object(ppc, MO_Number);
  // Repeated while a frame arrived during the copy, so the copy is never a mix of two frames.
  do {
    mo.MOCTR = MOCTR_CLEAR_NEWDAT;
    MOdata->data.dw.MDRH = mo.MODATAH;
    FW_PREEMPT_POINT("co_mailbox_read_copy");
    MOdata->data.dw.MDRL = mo.MODATAL;
    MOdata->MID = mo.MOAR & MOAR_ID::mask;
    MOdata->DLC = MOFCR_DLC::get(mo.MOFCR);  // the module writes the received length here
  } while ((mo.MOSTAT & (MO_NEWDAT | MO_RXUPD)) != 0);
}

void co_CAN_ISRcalc(TCo_OdVars* ppc, uint16_t MO_Number) {
  if (MO_Number == CO_CAN_NO_OBJECT) return;
  if (MO_Number >= kChannelObjects) {
    ++UnprocessedISR;  // left pending
    return;
  }
  const uint16_t m = MO_Number;
  object(ppc, m).MOCTR = MOCTR_CLEAR_PENDING;
  module_pause();
  switch (m) {
    case MBOX_TX_TPDO1:
    case MBOX_TX_TPDO5:
    case MBOX_TX_TPDO2:
    case MBOX_TX_TPDO6:
    case MBOX_TX_TPDO3:
    case MBOX_TX_TPDO7:
    case MBOX_TX_TPDO4:
    case MBOX_TX_TPDO8: {
      const uint16_t k = pdo_of(m, MBOX_TX_TPDO1);
      ++*kTPDOCntr[k - 1];
      co_clearTPDOTransmitFlag(ppc, k);
      break;
    }
    case MBOX_TX_HEARTBEAT:
      ++ISRCntrTHrbt;
      co_heartbeatWasSent(ppc);
      co_toOperational(ppc);
      break;
    case MBOX_TX_BT:
      if (ppc->settings.BlockTransfer_ena && ppc->BT != nullptr) {
        BlockTransferTxISR(ppc);
      }
      break;
    case MBOX_RX_NMT:
      co_receiveNMT(ppc);
      break;
    case MBOX_RX_EMERGENCY:
      break;
    case MBOX_RX_RPDO1:
    case MBOX_RX_RPDO5:
    case MBOX_RX_RPDO2:
    case MBOX_RX_RPDO6:
    case MBOX_RX_RPDO3:
    case MBOX_RX_RPDO7:
    case MBOX_RX_RPDO4:
    case MBOX_RX_RPDO8: {
      const uint16_t k = pdo_of(m, MBOX_RX_RPDO1);
      ++*kRPDOCntr[k - 1];
      if (((ppc->co_PDOReceiveEna >> (k - 1)) & 1u) != 0) co_PDOWasReceived(ppc, m, k);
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
      if (ppc->settings.BlockTransfer_ena && ppc->BT != nullptr) {
        BlockTransferRxISR(ppc);
      }
      break;
    default:
      ++ISRCntrElse;
      break;
  }
  ppc->ISRDroppingCounter = 0;
  ++CANISRCntr;
}

void CAN1_IRQHandler() { channel_isr(&co1_vars, 0); }
void CAN2_IRQHandler() { channel_isr(&co2_vars, 4); }
