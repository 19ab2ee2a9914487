// The block transfer of a channel: its record (inline in the dio_module layout, a separate
// object per channel on the K1921 images) bound to the channel's block-transfer objects.
#include <cstring>

#include "canopen/co_block_transfer.h"
#include "canopen/co_odvars.h"
#include "canopen/co_status.h"

#if FW_IMAGE_K1921
constinit TBlockTransfer CAN1BlockTransfer = TBLOCK_TRANSFER_DEFAULTS;
constinit TBlockTransfer CAN2BlockTransfer = TBLOCK_TRANSFER_DEFAULTS;
#endif

namespace {

#if FW_IMAGE_K1921
constexpr uint16_t kTxObject = MBOX_TX_BT;
TBlockTransfer& channel_bt(TCo_OdVars* ppc) { return *ppc->BT; }
#else
constexpr uint16_t kTxObject = MBOX_TX_BLT;
TBlockTransfer& channel_bt(TCo_OdVars* ppc) { return ppc->BT; }
#endif

uint16_t channel_send(void* ctx, const uint8_t* data) {
  return BlockTransferSendMsg(static_cast<TCo_OdVars*>(ctx), data);
}

// A block frame carries four stream words; a shorter one is dropped (and counted), so the
// block's CRC then fails or its time-out ends it, rather than zeros entering the data.
uint16_t channel_read(void* ctx, uint8_t* data) {
  auto* ppc = static_cast<TCo_OdVars*>(ctx);
  sCANMsgObject msg{.ui32MsgID = 0, .ui32MsgIDMask = 0, .ui32Flags = MSG_OBJ_NO_FLAGS, .ui32MsgLen = 8,
                    .pucMsgData = data};
  if (co_ReadMessageFromInterface(ppc, MBOX_RX_BT, &msg) != 0) return 1;
  if (msg.ui32MsgLen < CO_LEN_BLOCK) {
    co_countShortFrame(ppc);
    return 1;
  }
  return 0;
}

BlockTransferLink channel_link(TCo_OdVars* ppc) { return {channel_send, channel_read, ppc}; }

}  // namespace

TBlockTransfer* co_channelBlockTransfer(TCo_OdVars* ppc) {
#if FW_IMAGE_K1921
  return ppc->BT;
#else
  return &ppc->BT;
#endif
}

uint16_t BlockTransferSendMsg(TCo_OdVars* ppc, const uint8_t* data) {
  uint8_t bytes[8];
  std::memcpy(bytes, data, sizeof bytes);
  const sCANMsgObject msg{.ui32MsgID = static_cast<uint32_t>(CANBT_COB_ID + co_activeNodeID(ppc)),
                          .ui32MsgIDMask = 0,
                          .ui32Flags = MSG_OBJ_NO_FLAGS,
                          .ui32MsgLen = 8,
                          .pucMsgData = bytes};
  return co_SendMessageToInterface(ppc, kTxObject, &msg);
}

void CANBlockTransferInitTX(TCo_OdVars* ppc, uint16_t N, const uint16_t* source) {
  BT_InitTX(channel_bt(ppc), N, source);
}

void CANBlockTransferInitRX(TCo_OdVars* ppc, uint16_t capacity, uint16_t* dest) {
  BT_InitRX(channel_bt(ppc), capacity, dest);
}

void SMBlockTransfer(TCo_OdVars* ppc) { BT_SM(channel_bt(ppc), channel_link(ppc)); }
void BlockTransferTxISR(TCo_OdVars* ppc) { BT_TxISR(channel_bt(ppc), channel_link(ppc)); }
void BlockTransferRxISR(TCo_OdVars* ppc) { BT_RxISR(channel_bt(ppc), channel_link(ppc)); }
uint16_t BlockTransferTxStep(TCo_OdVars* ppc) { return BT_TxStep(channel_bt(ppc)); }
void BlockTransferRxStep(TCo_OdVars* ppc, uint16_t word) { BT_RxStep(channel_bt(ppc), word); }
