// Block transfer on a channel: frames on 0x780 + node ID through the block-transfer objects
// of the binding, completion driven by the binding's transmit-complete work, and reception.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canopen/co_block_transfer.h"
#include "canopen/co_odvars.h"
#include "canopen/tests/support/fake_can.h"

namespace {

TCo_OdVars g_ch;
constexpr uint16_t kNode = 5;

class BlockTransferChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_can::reset();
    std::memset(static_cast<void*>(&g_ch), 0, sizeof g_ch);
    g_ch.co_nodeID = kNode;
#if FW_IMAGE_K1921
    CAN1BlockTransfer = TBLOCK_TRANSFER_DEFAULTS;
    g_ch.BT = &CAN1BlockTransfer;
    g_ch.settings.BlockTransfer_ena = 1;
#else
    g_ch.BT = TBLOCK_TRANSFER_DEFAULTS;
    g_ch.nodeStatus.settingsIsCorrect = 1;
    g_ch.CANRegs = CO_CAN1_REGS;
    g_ch.NetworkInterface = NET_INTERFACE_CAN;
#endif
  }
  // The frame with the controller has gone out; its transmit-complete interrupt runs.
  void frame_out() {
#if !FW_IMAGE_K1921
    fake_can::complete_tx(CO_CAN1_REGS, MBOX_TX_BLT);
#endif
    BlockTransferTxISR(&g_ch);
  }
  TBlockTransfer& bt() { return *co_channelBlockTransfer(&g_ch); }
};

#if FW_IMAGE_K1921
constexpr uint16_t kTxSlot = MBOX_TX_BT;
#else
constexpr uint16_t kTxSlot = MBOX_TX_BLT;
#endif

TEST_F(BlockTransferChannel, BlockGoesOutOnItsIdentifierAndObject) {
  const uint16_t data[5] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555};
  CANBlockTransferInitTX(&g_ch, 5, data);
  SMBlockTransfer(&g_ch);
  frame_out();
  frame_out();
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_SUCCESSFUL);
  const auto& log = fake_can::log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& f : log) {
    EXPECT_EQ(f.id, 0x780u + kNode);
    EXPECT_EQ(f.slot, kTxSlot);
    EXPECT_EQ(f.len, 8u);
  }
  uint16_t w[8];
  std::memcpy(w, log[0].data, 8);
  std::memcpy(w + 4, log[1].data, 8);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[1], 0x1111);
  EXPECT_EQ(w[5], 0x5555);
  EXPECT_EQ(w[7], 0);
  SMBlockTransfer(&g_ch);
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_IDLE);
}

// A block frame carries four words; a shorter one is not queued (its missing words are not
// zeros), so the block then fails its CRC or its time-out instead of taking made-up data.
TEST_F(BlockTransferChannel, AShortBlockFrameIsNotQueuedAndIsCounted) {
  uint16_t dest[4] = {};
  CANBlockTransferInitRX(&g_ch, 4, dest);
  SMBlockTransfer(&g_ch);
  const uint8_t frame[8] = {1, 0, 0x34, 0x12, 0x78, 0x56, 0, 0};
  for (uint32_t len : {0u, 6u, 7u}) {
#if FW_IMAGE_K1921
    fake_can::set_rx(&g_ch, MBOX_RX_BT, 0x780 + kNode, frame, len);
    BlockTransferRxISR(&g_ch);
#else
    fake_can::push_rx(CO_CAN1_REGS, 0x780 + kNode, len, frame);
    BlockTransferRxISR(&g_ch);
    fake_can::release_rx(CO_CAN1_REGS);
#endif
    EXPECT_EQ(bt().RXmsgFIFO.number_of_msgs, 0u) << len;
  }
  EXPECT_EQ(g_ch.co_shortFrames, 3u);
  EXPECT_EQ(bt().rx_status, CANBT_STATUS_BUSY);
}

TEST_F(BlockTransferChannel, ReceivedBlockArrivesWhole) {
  uint16_t dest[4] = {};
  CANBlockTransferInitRX(&g_ch, 4, dest);
  SMBlockTransfer(&g_ch);
  // One frame: length word 1 (two words), the two words, their CRC.
  const uint16_t words[2] = {0x1234, 0x5678};
  uint16_t crc = 0xFFFF;
  for (uint16_t v : words) crc = CRC16calc(crc, v);
  const uint8_t frame[8] = {1, 0, 0x34, 0x12, 0x78, 0x56, static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
#if FW_IMAGE_K1921
  fake_can::set_rx(&g_ch, MBOX_RX_BT, 0x780 + kNode, frame);
  BlockTransferRxISR(&g_ch);
#else
  fake_can::push_rx(CO_CAN1_REGS, 0x780 + kNode, 8, frame);
  BlockTransferRxISR(&g_ch);
  fake_can::release_rx(CO_CAN1_REGS);
#endif
  SMBlockTransfer(&g_ch);
  EXPECT_EQ(bt().rx_status, CANBT_STATUS_SUCCESSFUL);
  EXPECT_EQ(dest[0], 0x1234);
  EXPECT_EQ(dest[1], 0x5678);
}

}  // namespace
