// Message layer: the chip-binding path through the test binding, the interface path through
// two queues with the stack's own identifier map, and the shared transmit slots under
// preemption.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen/co_msg.h"
#include "canopen/co_odvars.h"
#include "canopen/tests/support/channel_fixture.h"
#include "canopen/tests/support/fake_can.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

namespace {

using Calls = std::vector<std::string>;

// An interrupt that sends one frame on a transmit slot of a channel, as the SDO server does
// from the CAN receive interrupt.
constexpr int kIrq = 3;
TCo_OdVars* g_isr_channel = nullptr;
uint16_t g_isr_slot = 0;
uint16_t g_isr_result = 0xFFFF;
unsigned g_isr_runs = 0;
uint8_t g_isr_data[8] = {0x43, 0x00, 0x20, 0x00, 5, 0, 0, 0};
fw::Vector g_vectors[16 + 8] = {};

void sending_isr() {
  ++g_isr_runs;
  const uint16_t node = co_activeNodeID(g_isr_channel);
  const sCANMsgObject answer{0x580u + node, 0, 0, 8, g_isr_data};
  g_isr_result = co_SendMessageToInterface(g_isr_channel, g_isr_slot, &answer);
}

void install_isr(TCo_OdVars* ch, uint16_t slot) {
  fw::host::nvic().reset();
  fw::host::disarm_preempts();
  g_isr_channel = ch;
  g_isr_slot = slot;
  g_isr_result = 0xFFFF;
  g_isr_runs = 0;
  g_vectors[16 + kIrq] = sending_isr;
  fw::set_vector_table(g_vectors);
  NVIC_SetPriority(kIrq, 5);
  NVIC_EnableIRQ(kIrq);
}

#if !FW_IMAGE_K1921

T_CANOPENDRV_Settings chip_settings() {
  return T_CANOPENDRV_Settings{.defaultNodeID = 5,
                               .networkInterface = NET_INTERFACE_CAN,
                               .callbackTag = 2,
                               .cood_links = &cotest::own_form::CO1_LINKS,
                               .CAN_links = {.CANRegs = CO_CAN1_REGS, .bitRate = 3},
                               .InterfaceTxFIFO = nullptr,
                               .InterfaceRxFIFO = nullptr};
}

class ChipPath : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_can::reset();
    s = chip_settings();
    co_Init(&ch, &s);
  }
  void TearDown() override {
    fw::host::disarm_preempts();
    co_ISRToVarsArray[1] = nullptr;
  }
  cotest::HookRecorder hooks;
  TCo_OdVars ch{};
  T_CANOPENDRV_Settings s{};
};

TEST_F(ChipPath, FrameGoesOutThroughTheMailboxAndBusyMailboxRefuses) {
  uint8_t state = 127;
  const sCANMsgObject hb{0x705, 0, 0, 1, &state};
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb), 0);
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb), 1);  // not yet completed
  uint8_t pdo[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const sCANMsgObject tpdo{0x185, 0, 0, 8, pdo};
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_TPDOS, &tpdo), 0);  // another mailbox
  EXPECT_EQ(co_SendMessageToInterface(&ch, 3, &tpdo), 1);              // no such mailbox
  fake_can::complete_tx(CO_CAN1_REGS, MBOX_TX_TPDOS);
  fake_can::complete_tx(CO_CAN1_REGS, MBOX_TX_OTHER);
  ASSERT_EQ(fake_can::log().size(), 2u);
  EXPECT_EQ(fake_can::log()[0].id, 0x185u);
  EXPECT_EQ(fake_can::log()[0].data[7], 8);
  EXPECT_EQ(fake_can::log()[1].id, 0x705u);
  EXPECT_EQ(fake_can::log()[1].len, 1u);
  EXPECT_EQ(fake_can::log()[1].data[0], 127);
}

TEST_F(ChipPath, ReadTakesTheFrameAtTheHeadOfTheFifo) {
  const uint8_t req[8] = {0x40, 0x00, 0x20, 0x00};
  fake_can::push_rx(CO_CAN1_REGS, 0x605, 8, req);
  uint8_t data[8] = {};
  sCANMsgObject msg{0, 0, 0, 0, data};
  EXPECT_EQ(co_ReadMessageFromInterface(&ch, MBOX_RX_SDO_REQ, &msg), 0);
  EXPECT_EQ(msg.ui32MsgID, 0x605u);
  EXPECT_EQ(msg.ui32MsgLen, 8u);
  EXPECT_EQ(data[0], 0x40);
  EXPECT_EQ(data[2], 0x20);
  EXPECT_EQ(fake_can::rx_waiting(CO_CAN1_REGS), 1u);  // the binding releases it after the handler
}

// Timeline of the race on mailbox 2, shared by the 1 ms work (heartbeat) and the CAN receive
// interrupt (SDO answer):
//   1 ms work: free-mailbox test passes ── preempt here ── fill ── request
//   interrupt: (would pass the same test and overwrite the heartbeat after both were "taken")
// With the send masked, the interrupt runs after the request, finds the mailbox busy and is
// refused: every frame reported as taken goes out, and the refusal is honest.
TEST_F(ChipPath, SharedMailboxSendIsOneMaskedStep) {
  install_isr(&ch, MBOX_TX_OTHER);
  fw::host::arm_preempt("fake_can.tx_checked", kIrq);
  uint8_t state = 127;
  const sCANMsgObject hb{0x705, 0, 0, 1, &state};
  const uint16_t hb_result = co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb);
  EXPECT_EQ(fw::host::preempt_passes("fake_can.tx_checked"), 1u);
  EXPECT_EQ(g_isr_runs, 1u);  // ran at the unmask, before the call returned
  EXPECT_EQ(hb_result, 0);
  EXPECT_EQ(g_isr_result, 1);  // refused: the mailbox already carries the heartbeat
  fake_can::complete_tx(CO_CAN1_REGS, MBOX_TX_OTHER);
  ASSERT_EQ(fake_can::log().size(), 1u);
  EXPECT_EQ(fake_can::log()[0].id, 0x705u);
  EXPECT_EQ(fake_can::log()[0].data[0], 127);
}

// ---------------------------------------------------------------------------------------------
// Interface mode.

class InterfacePath : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_can::init_fifo(&tx);
    fake_can::init_fifo(&rx);
    s = chip_settings();
    s.networkInterface = NET_INTERFACE_NOT_CAN;
    s.InterfaceTxFIFO = &tx;
    s.InterfaceRxFIFO = &rx;
    co_Init(&ch, &s);
    hooks.calls.clear();
  }
  void push(uint32_t id) {
    const uint8_t d[8] = {static_cast<uint8_t>(id), 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(fake_can::fifo_push(&rx, id, 8, d), INTERFACE_FIFO_SUCCESSFUL);
  }
  cotest::HookRecorder hooks;
  T_INTERFACE_FIFO tx{}, rx{};
  TCo_OdVars ch{};
  T_CANOPENDRV_Settings s{};
};

struct MapCase {
  const char* name;
  uint32_t id;
  uint16_t obj;
};

// Node 5; the SDO client's server is node 9 (status bits 14-8).
const MapCase kMap[] = {
    {"nmt_not_mapped", 0x000, 0},
    {"sync", 0x080, MBOX_RX_SYNC},
    {"emergency_of_node_3", 0x083, MBOX_RX_EMERGENCY},
    {"time_stamp", 0x100, MBOX_RX_TIMESTAMP},
    {"tpdo1_of_any_node", 0x1FF, MBOX_RX_RPDO1},
    {"tpdo5_fc", 0x203, MBOX_RX_RPDO5},
    {"tpdo2_fc", 0x281, MBOX_RX_RPDO2},
    {"tpdo6_fc", 0x301, MBOX_RX_RPDO6},
    {"tpdo3_fc", 0x381, MBOX_RX_RPDO3},
    {"tpdo7_fc", 0x401, MBOX_RX_RPDO7},
    {"tpdo4_fc", 0x481, MBOX_RX_RPDO4},
    {"tpdo8_fc", 0x57F, MBOX_RX_RPDO8},
    {"sdo_answer_of_the_server", 0x589, MBOX_RX_SDO_ANS},
    {"sdo_answer_of_another_node", 0x585, 0},
    {"sdo_request_to_us", 0x605, MBOX_RX_SDO_REQ},
    {"sdo_request_to_another", 0x606, 0},
    {"own_heartbeat", 0x705, MBOX_RX_HEARTBEAT},
    {"heartbeat_of_another", 0x703, 0},
    {"block_transfer_to_us", 0x785, MBOX_RX_BT},
    {"block_transfer_to_another", 0x786, 0},
    {"extended_sdo_request_to_us", (0x605u << 18) | 0x1234, MBOX_RX_SDO_REQ},
    {"extended_other", (0x606u << 18), 0},
    {"function_code_0x000_other", 0x07F, 0},
};

TEST_F(InterfacePath, IdentifierMap) {
  ch.co_SDOrequestStatus = 9u << 8;
  for (const MapCase& c : kMap) EXPECT_EQ(co_INTERFACE_msgID_To_RXmsgObj(&ch, c.id), c.obj) << c.name;
}

TEST_F(InterfacePath, MapUsesTheAppliedNodeID) {
  ch.co_nodeID = 0;  // would put the node on 0x600, the NMT-like corner of the range
  EXPECT_EQ(co_INTERFACE_msgID_To_RXmsgObj(&ch, 0x600), 0);
  EXPECT_EQ(co_INTERFACE_msgID_To_RXmsgObj(&ch, 0x601), MBOX_RX_SDO_REQ);  // the default, 1
}

TEST_F(InterfacePath, ReceivedFramesGoToTheirHandlersOrAreDeleted) {
  ch.co_SDOrequestStatus = 9u << 8;
  ch.co_PDOReceiveEna = 0xFF & ~(1u << 1);  // RPDO2 disabled
  push(0x000);  // NMT: deleted unprocessed
  push(0x703);  // another node's heartbeat: deleted
  push(0x585);  // SDO answer from another node: deleted
  push(0x281);  // RPDO2 (disabled): deleted
  push(0x183);  // RPDO1
  push(0x605);  // SDO request
  push(0x705);  // own heartbeat
  push(0x080);  // SYNC: deleted
  co_INTERFACE_process_received_msg(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"PDOWasReceived 2,1", "SDORequest", "heartbeatWasReceived", "toOperational"}));
  EXPECT_EQ(hooks.read_ids, (std::vector<uint32_t>{0x183, 0x605, 0x705}));
  EXPECT_EQ(rx.number_of_msgs, 0);
}

TEST_F(InterfacePath, ProcessingIsBoundedWhenAHandlerLeavesItsFrame) {
  co_hooks.receiveSDOrequest = [](TCo_OdVars*) {};  // reads nothing
  push(0x605);
  co_INTERFACE_process_received_msg(&ch);  // returns instead of spinning
  EXPECT_EQ(rx.number_of_msgs, 1);
}

TEST_F(InterfacePath, SendWritesTheTransmitQueueAndReadTakesTheReceiveQueue) {
  uint8_t state = 5;
  const sCANMsgObject hb{0x705, 0, 0, 1, &state};
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb), 0);
  ASSERT_EQ(tx.number_of_msgs, 1);
  EXPECT_EQ(tx.msg_array[0].ui32MsgID, 0x705u);
  EXPECT_EQ(tx.msg_array[0].ui32ObjID, MBOX_TX_OTHER);
  EXPECT_EQ(tx.msg_array[0].ui32MsgLen, 1u);
  EXPECT_EQ(tx.msg_array[0].MsgData[0], 5);
  EXPECT_EQ(tx.msg_array[0].MsgData[1], 0);  // only the frame's bytes are copied
  for (int i = 1; i < INTERFACE_FIFO_SIZE; ++i) co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb);
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_OTHER, &hb), 1);  // queue full
  uint8_t data[8] = {};
  sCANMsgObject msg{0, 0, 0, 0, data};
  EXPECT_EQ(co_ReadMessageFromInterface(&ch, MBOX_RX_SDO_REQ, &msg), 1);  // nothing waiting
  push(0x605);
  EXPECT_EQ(co_ReadMessageFromInterface(&ch, MBOX_RX_SDO_REQ, &msg), 0);
  EXPECT_EQ(msg.ui32MsgID, 0x605u);
  EXPECT_EQ(data[0], 0x05);
}

TEST_F(InterfacePath, TransmittedFlagsCompleteTheirKinds) {
  ch.co_my_PDO1TransmitFlags = ch.co_my_PDO5TransmitFlags = ch.co_my_PDO8TransmitFlags = 1;
  ch.co_my_PDO2TransmitFlags = 1;
  tx.TXObjFlags[MSG_INTERF_ID_TPDO5 - 1] = 1;
  tx.TXObjFlags[MSG_INTERF_ID_TPDO8 - 1] = 1;
  tx.TXObjFlags[MSG_INTERF_ID_TPDO1 - 1] = 1;
  tx.TXObjFlags[MSG_INTERF_ID_BT - 1] = 1;
  tx.TXObjFlags[MSG_INTERF_ID_NMT - 1] = 1;
  co_INTERFACE_process_transmitted_msg(&ch);
  EXPECT_EQ(ch.co_my_PDO1TransmitFlags, 0);
  EXPECT_EQ(ch.co_my_PDO5TransmitFlags, 0);
  EXPECT_EQ(ch.co_my_PDO8TransmitFlags, 0);
  EXPECT_EQ(ch.co_my_PDO2TransmitFlags, 1);
  EXPECT_EQ(hooks.calls, (Calls{"BlockTransferTxISR"}));
  for (uint16_t f : tx.TXObjFlags) EXPECT_EQ(f, 0);
}

#else  // K1921: the adapter's message objects.

class K1921Path : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_can::reset();
    cotest::bind_tables(&ch);
    co_ppcInit(&ch);
    ch.co_nodeID = 4;
  }
  void TearDown() override { fw::host::disarm_preempts(); }
  TCo_OdVars ch{};
};

TEST_F(K1921Path, SendAndReadThroughMessageObjects) {
  uint8_t state = 127;
  const sCANMsgObject hb{0x704, 0, 0, 1, &state};
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_HEARTBEAT, &hb), 0);
  EXPECT_EQ(co_SendMessageToInterface(&ch, CO_K1921_MBOX_COUNT, &hb), 1);
  ASSERT_EQ(fake_can::log().size(), 1u);
  EXPECT_EQ(fake_can::log()[0].slot, MBOX_TX_HEARTBEAT);
  EXPECT_EQ(fake_can::log()[0].id, 0x704u);
  EXPECT_EQ(fake_can::log()[0].data[0], 127);
  EXPECT_EQ(fake_can::log()[0].data[1], 0);
  const uint8_t req[8] = {0x40, 0x17, 0x10, 0x00};
  fake_can::set_rx(&ch, MBOX_RX_SDO_REQ, 0x604, req);
  uint8_t data[8] = {};
  sCANMsgObject msg{0, 0, 0, 0, data};
  EXPECT_EQ(co_ReadMessageFromInterface(&ch, MBOX_RX_SDO_REQ, &msg), 0);
  EXPECT_EQ(msg.ui32MsgID, 0x604u);  // from the identifier field's bits 18-28
  EXPECT_EQ(data[1], 0x17);
}

// Timeline on one message object rewritten by two contexts:
//   1 ms work: identifier written ── preempt here ── data ── request
// Unmasked, the interrupt's frame would be followed by one with the interrupt's identifier and
// the 1 ms work's data. Masked, both frames go out whole, the second replacing the first.
TEST_F(K1921Path, RewritingAnObjectIsOneMaskedStep) {
  install_isr(&ch, MBOX_TX_SDO_ANS);
  fw::host::arm_preempt("fake_can.tx_checked", kIrq);
  uint8_t mine[8] = {0x60, 0x00, 0x20, 0x00, 0, 0, 0, 0};
  const sCANMsgObject frame{0x123, 0, 0, 8, mine};  // an identifier other than the interrupt's
  EXPECT_EQ(co_SendMessageToInterface(&ch, MBOX_TX_SDO_ANS, &frame), 0);
  EXPECT_EQ(g_isr_runs, 1u);
  ASSERT_EQ(fake_can::log().size(), 2u);
  EXPECT_EQ(fake_can::log()[0].id, 0x123u);
  EXPECT_EQ(fake_can::log()[0].data[0], 0x60);
  EXPECT_EQ(fake_can::log()[1].id, 0x584u);
  EXPECT_EQ(fake_can::log()[1].data[0], 0x43);  // the interrupt's own data with its frame
}

#endif

}  // namespace
