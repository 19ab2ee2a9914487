#pragma once
// Block transfer: a block of up to 256 16-bit words moved between the node and the service
// tool as a stream of 8-byte frames on 0x780 + node ID. The stream is the length word (N - 1),
// the N data words, their CRC-16/MODBUS, then zero words up to the end of the last frame.
//
// The records (TBlockTransfer, T_BT_FIFO) are part of the channel record and live in
// co_block_transfer_records.h.
//
// Frames are produced by the 1 ms work into an 8-frame queue and fed to the controller from
// the transmit-complete interrupt; received frames are queued by the receive interrupt and
// taken apart by the 1 ms work. Both queues are shared by those two contexts, so every
// queue operation runs with interrupts masked.
#include <cstdint>

#include "canopen/co_block_transfer_records.h"
#include "canopen/co_msg.h"
#include "platform/core/fw_image.h"

inline constexpr uint16_t CANBT_MAX_BLOCK_WORDS = 256;
inline constexpr uint16_t CANBT_COB_ID = 0x780;  // + node ID, both directions

// Reflected polynomial of CRC-16/MODBUS.
extern const uint16_t MagicNumber;

#if FW_IMAGE_K1921
// The block-transfer records of the two channels, reached through each record's BT.
extern TBlockTransfer CAN1BlockTransfer;
extern TBlockTransfer CAN2BlockTransfer;
#endif

// The channel's block-transfer record (null on a K1921 channel without one).
TBlockTransfer* co_channelBlockTransfer(TCo_OdVars* ppc);

// One CRC-16/MODBUS step over a 16-bit word (its low byte, then its high byte).
uint16_t CRC16calc(uint16_t crc, uint16_t word);

// Starts sending N words from `source` (1 <= N <= 256; otherwise tx_status 5 at once).
void CANBlockTransferInitTX(TCo_OdVars* ppc, uint16_t N, const uint16_t* source);
// Arms reception of a block of at most `capacity` words into `dest`.
void CANBlockTransferInitRX(TCo_OdVars* ppc, uint16_t capacity, uint16_t* dest);
// The state machine, once per millisecond from the channel's 1 ms work.
void SMBlockTransfer(TCo_OdVars* ppc);
// Transmit-complete work of the block-transfer transmit object (CAN interrupt).
void BlockTransferTxISR(TCo_OdVars* ppc);
// Receive work of the block-transfer receive object (CAN interrupt).
void BlockTransferRxISR(TCo_OdVars* ppc);
// Sends one frame on 0x780 + node ID; 0 when the controller took it.
uint16_t BlockTransferSendMsg(TCo_OdVars* ppc, const uint8_t* data);
// Next word of the outgoing stream.
uint16_t BlockTransferTxStep(TCo_OdVars* ppc);
// Takes one received data word (or, after the last one, the CRC word).
void BlockTransferRxStep(TCo_OdVars* ppc, uint16_t word);

// ---- the transfer itself, independent of the channel ----------------------------------
// The channel functions above bind a channel's block-transfer record to its frame path and
// call these.

// The frame path of one channel: the controller's block-transfer transmit and receive objects.
struct BlockTransferLink {
  uint16_t (*send)(void* ctx, const uint8_t* data);  // 0 when the controller took the frame
  uint16_t (*read)(void* ctx, uint8_t* data);        // 0 when a frame was read
  void* ctx;
};

void BT_InitTX(TBlockTransfer& bt, uint16_t N, const uint16_t* source);
void BT_InitRX(TBlockTransfer& bt, uint16_t capacity, uint16_t* dest);
void BT_SM(TBlockTransfer& bt, const BlockTransferLink& link);
void BT_TxISR(TBlockTransfer& bt, const BlockTransferLink& link);
void BT_RxISR(TBlockTransfer& bt, const BlockTransferLink& link);
uint16_t BT_TxStep(TBlockTransfer& bt);
void BT_RxStep(TBlockTransfer& bt, uint16_t word);
