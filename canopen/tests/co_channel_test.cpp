// Start of a channel (co_Init with its settings checks), defaults, and the order and gating of
// the 1 ms and background work, with the protocol parts replaced by a recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canopen/co_odvars.h"
#include "canopen/tests/support/channel_fixture.h"
#include "canopen/tests/support/fake_can.h"

namespace {

using Calls = std::vector<std::string>;

#if !FW_IMAGE_K1921

// The settings rows need only the addresses of these queues; InterfaceModeProcessesTheQueuesLast
// passes them through init_fifo before it uses them.
T_INTERFACE_FIFO g_tx, g_rx;

// Returned by value, so a case can spoil its own copy. Bit rate 4 and node 5 differ from the
// fallbacks 3 and 1, so a replaced value shows in the result. Both queue pointers are null, so an
// interface-mode case must fill them in itself.
T_CANOPENDRV_Settings good_settings() {
  return T_CANOPENDRV_Settings{.defaultNodeID = 5,
                               .networkInterface = NET_INTERFACE_CAN,
                               .callbackTag = 2,
                               .cood_links = &cotest::own_form::CO1_LINKS,
                               .CAN_links = {.CANRegs = CO_CAN1_REGS, .bitRate = 4},
                               .InterfaceTxFIFO = nullptr,
                               .InterfaceRxFIFO = nullptr};
}

struct InitCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; that is why the queues
  // they use have namespace scope.
  void (*change)(T_CANOPENDRV_Settings& s);
  // Correction and rejection are separate outcomes: bit rate 0 becomes 3 and node 0 becomes 1 with
  // the channel still accepted, whereas callback tag 0 is refused.
  uint8_t accepted;
  uint16_t bitRate;
  uint16_t nodeID;         // co_nodeID and the settings record afterwards
  uint16_t netInterface;
  int isrSlot;             // element of co_ISRToVarsArray that names the record, or -1
};

// Rows sit on both sides of each limit: bit rates 1, 2, 6 and 7, nodes 0, 127 and 128. Interface 2
// is replaced by chip mode and still refused. The interface-mode rows expect bit rate 3 although
// the settings hold 4, because the rate in CAN_links is not taken over in that mode.
const InitCase kInit[] = {
    {"chip_mode_on_CAN1", [](T_CANOPENDRV_Settings&) {}, 1, 4, 5, 0, 1},
    {"chip_mode_on_CAN0", [](T_CANOPENDRV_Settings& s) { s.CAN_links.CANRegs = CO_CAN0_REGS; }, 1, 4, 5, 0, 0},
    {"unknown_controller", [](T_CANOPENDRV_Settings& s) { s.CAN_links.CANRegs = 0x40007000; }, 0, 4, 5, 0, -1},
    {"bit_rate_0_becomes_3", [](T_CANOPENDRV_Settings& s) { s.CAN_links.bitRate = 0; }, 1, 3, 5, 0, 1},
    {"bit_rate_1_becomes_3", [](T_CANOPENDRV_Settings& s) { s.CAN_links.bitRate = 1; }, 1, 3, 5, 0, 1},
    {"bit_rate_2_kept", [](T_CANOPENDRV_Settings& s) { s.CAN_links.bitRate = 2; }, 1, 2, 5, 0, 1},
    {"bit_rate_6_kept", [](T_CANOPENDRV_Settings& s) { s.CAN_links.bitRate = 6; }, 1, 6, 5, 0, 1},
    {"bit_rate_7_becomes_3", [](T_CANOPENDRV_Settings& s) { s.CAN_links.bitRate = 7; }, 1, 3, 5, 0, 1},
    {"callback_tag_0", [](T_CANOPENDRV_Settings& s) { s.callbackTag = 0; }, 0, 4, 5, 0, 1},
    {"node_0_becomes_1", [](T_CANOPENDRV_Settings& s) { s.defaultNodeID = 0; }, 1, 4, 1, 0, 1},
    {"node_127_kept", [](T_CANOPENDRV_Settings& s) { s.defaultNodeID = 127; }, 1, 4, 127, 0, 1},
    {"node_128_becomes_1", [](T_CANOPENDRV_Settings& s) { s.defaultNodeID = 128; }, 1, 4, 1, 0, 1},
    {"interface_2_becomes_chip", [](T_CANOPENDRV_Settings& s) { s.networkInterface = 2; }, 0, 4, 5, 0, 1},
    {"interface_mode_with_queues",
     [](T_CANOPENDRV_Settings& s) {
       s.networkInterface = NET_INTERFACE_NOT_CAN;
       s.InterfaceTxFIFO = &g_tx;
       s.InterfaceRxFIFO = &g_rx;
     },
     1, 3, 5, 1, -1},
    {"interface_mode_without_rx_queue",
     [](T_CANOPENDRV_Settings& s) {
       // Only the transmit queue is supplied; the receive pointer keeps the null from
       // good_settings, which is enough to refuse the channel.
       s.networkInterface = NET_INTERFACE_NOT_CAN;
       s.InterfaceTxFIFO = &g_tx;
     },
     0, 3, 5, 1, -1},
    {"no_link_table", [](T_CANOPENDRV_Settings& s) { s.cood_links = nullptr; }, 0, 4, 5, 0, 1},
};

TEST(ChannelInit, SettingsValidation) {
  for (const InitCase& c : kInit) {
    SCOPED_TRACE(c.name);
    cotest::HookRecorder hooks;
    TCo_OdVars ch{};
    // Each row's record is a local that may get the same address as the one before, so a stale
    // element could pass for a fresh registration.
    co_ISRToVarsArray[0] = co_ISRToVarsArray[1] = nullptr;
    T_CANOPENDRV_Settings s = good_settings();
    c.change(s);
    co_Init(&ch, &s);
    EXPECT_EQ(ch.nodeStatus.settingsIsCorrect, c.accepted);
    EXPECT_EQ(ch.co_bitRate, c.bitRate);
    EXPECT_EQ(ch.co_nodeID, c.nodeID);
    // The node ID in use is also written back to the caller's settings, so 128 reads as 1 in both
    // places.
    EXPECT_EQ(s.defaultNodeID, c.nodeID);
    EXPECT_EQ(ch.NetworkInterface, c.netInterface);
    // Holds for refused rows too, so the node state alone does not tell whether a channel may
    // transmit; settingsIsCorrect does.
    EXPECT_EQ(ch.co_nodeState, PREOPERATIONAL);
    // Compares two truth values, so a missing registration and an unwanted one both fail. With
    // isrSlot -1 neither slot may name the record.
    for (int slot = 0; slot < 2; ++slot) EXPECT_EQ(co_ISRToVarsArray[slot] == &ch, slot == c.isrSlot);
    // A refused interface-mode channel keeps neither queue, not even the transmit queue it was
    // given.
    if (c.netInterface == NET_INTERFACE_NOT_CAN && !c.accepted) {
      EXPECT_EQ(ch.InterfaceTxFIFO, nullptr);
      EXPECT_EQ(ch.InterfaceRxFIFO, nullptr);
    }
  }
  // The last row's record is gone by now, so no pointer to it may stay behind for later tests.
  co_ISRToVarsArray[0] = co_ISRToVarsArray[1] = nullptr;
}

TEST(ChannelInit, BindsTablesAndLayoutFromTheLinkTable) {
  cotest::HookRecorder hooks;
  TCo_OdVars ch{};
  T_CANOPENDRV_Settings s = good_settings();
  co_Init(&ch, &s);
  EXPECT_EQ(ch.co_odIndexSize, cotest::own_form::co1_numOfInd);
  EXPECT_EQ(ch.OD_TBL2, cotest::own_form::CO1_OD_TBL2);
  // The index table holds two words per index, so the last pair starts at 2 * (count - 1).
  EXPECT_EQ(ch.co_endODTbl1, cotest::own_form::CO1_OD_TBL1 + 2 * (cotest::own_form::co1_numOfInd - 1));
  // Range 1: RW empty at 0, WP 0x1017 (2 bytes) and 0x1400.1 (4) at 2..8; range 2 RW holds
  // 0x2500.1,2,3,5,7,8,9 = 1+2+4+2+1+4+4 bytes.
  EXPECT_EQ(ch.co_SPIrange1rw, 0);
  // Each block's CRC follows its data and takes two bytes. The empty RW block therefore has its
  // CRC at 0 and the WP data starts at 2; its 2 + 4 bytes put the next CRC at 8.
  EXPECT_EQ(ch.co_SPIrange1rwCRC, 0);
  EXPECT_EQ(ch.co_SPIrange1rwp, 2);
  EXPECT_EQ(ch.co_SPIrange1rwpCRC, 8);
  EXPECT_EQ(ch.co_SPIrange2rw, 12);
  EXPECT_EQ(ch.co_SPIrange2rwCRC, 12 + 18);
  EXPECT_EQ(ch.co_SPIrange6rwpsCRC, cotest::own_form::CO1_STORAGE_END - 2);
  // These are word offsets into the index table, twice the pair number: pair 3 gives 6.
  EXPECT_EQ(ch.co_first1000, 0);
  EXPECT_EQ(ch.co_first2000, 6);   // 0x2000 is pair 3
  EXPECT_EQ(ch.co_first3000, 14);  // 0x3000 is pair 7
  EXPECT_EQ(ch.co_first4000, 16);  // none: the next index, 0x5000
  EXPECT_EQ(ch.co_first6000, 16);  // none and nothing above: the last pair
  // The browsing view shows the first entry.
  EXPECT_EQ(ch.co_currentODIndex, 0x1000);
  EXPECT_EQ(ch.co_currentODEText, 1);
  EXPECT_EQ(ch.co_currentODEType, 0x0001);
}

TEST(ChannelInit, RestoresFifteenBlocksInOrderThenResolvesPDOs) {
  cotest::HookRecorder hooks;
  // A stored node ID and bit rate replace the ones of the settings.
  hooks.on_restore = [](TCo_OdVars* ppc, uint16_t t, uint16_t r) {
    if (t == 2 && r == 2) {
      ppc->co_nodeID = 42;
      ppc->co_bitRate = 5;
    }
  };
  TCo_OdVars ch{};
  T_CANOPENDRV_Settings s = good_settings();
  co_Init(&ch, &s);
  Calls expected;
  // The range is the outer loop: 1,1 then 2,1 then 3,1 then 1,2. PDOInit follows the fifteenth
  // restore, so it works from restored values.
  for (int r = 1; r <= 5; ++r)
    for (int t = 1; t <= 3; ++t) expected.push_back("restore " + std::to_string(t) + "," + std::to_string(r));
  expected.push_back("PDOInit");
  EXPECT_EQ(hooks.calls, expected);
  EXPECT_EQ(ch.co_nodeID, 42);
  EXPECT_EQ(ch.co_bitRate, 5);
  EXPECT_EQ(ch.InterfaceReinitHandler, &co_CANInit);
}

TEST(ChannelInit, DefaultsOfTheRecord) {
  TCo_OdVars ch{};
  cotest::bind_tables(&ch);
  // These three are set to non-default values first, to show that co_ppcInit overwrites them and
  // does not rely on a zeroed record.
  ch.co_TPDO3EventTimer = 7;
  ch.co_RPDO5_2Mapping = 9;
  ch.co_heartbeatMask2 = 1;
  co_ppcInit(&ch);
  EXPECT_EQ(ch.co_CHBT, 2000u);
  EXPECT_EQ(ch.co_PHBT, 1000u);
  // Both heartbeat counters start at their full periods, 1000 for the producer and 2000 for the
  // consumer.
  EXPECT_EQ(ch.co_prodHBTimeCounter, 1000u);
  EXPECT_EQ(ch.co_consHBTimeCounter, 2000u);
  EXPECT_EQ(ch.co_TPDO3EventTimer, 100);
  EXPECT_EQ(ch.co_TPDO8ITime, 100);
  EXPECT_EQ(ch.co_RPDO5_2Mapping, 0u);
  EXPECT_EQ(ch.co_heartbeatMask2, 0u);
  EXPECT_EQ(ch.co_nodeID, 1);
  EXPECT_EQ(ch.co_bitRate, 3);
  EXPECT_EQ(ch.co_heartbeatAutoStart, 1);
  EXPECT_EQ(ch.co_emcyNewState, 4u);
  EXPECT_EQ(ch.co_PDOTransmitEna, 0xFF);
  EXPECT_EQ(ch.co_PDOReceiveEna, 0xFF);
  EXPECT_EQ(ch.co_NumOfNextPDO, 1);
  EXPECT_EQ(ch.load_params_from_SPI, 1);
  EXPECT_EQ(ch.co_SDOcurrentWordODTbl1, ch.OD_TBL1);
  EXPECT_EQ(ch.co_shadow_currentWordODTbl2, ch.OD_TBL2);
  EXPECT_EQ(ch.co_currentAccessMask, cotest::own_form::CO1_TYPE_DEF_TABLE[0]);
}

class ChannelWork : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_can::reset();
    s = good_settings();
    co_Init(&ch, &s);
    // co_Init has already recorded its restores and PDOInit; dropping them leaves each test only
    // the calls it causes.
    hooks.calls.clear();
  }
  cotest::HookRecorder hooks;
  TCo_OdVars ch{};
  T_CANOPENDRV_Settings s{};
};

TEST_F(ChannelWork, OneMillisecondWorkInOrder) {
  // SetUp leaves the node pre-operational, and PDOSchedule runs only in the operational state.
  ch.co_nodeState = OPERATIONAL;
  co_1ms_calc(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"produceHeartbeat", "checkForCHBT", "ODexpositor_for_ISR", "sendSDOrequest",
                                "PDOSchedule", "SMBlockTransfer"}));
  hooks.calls.clear();
  ch.co_nodeState = PREOPERATIONAL;  // no TPDOs
  co_1ms_calc(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"produceHeartbeat", "checkForCHBT", "ODexpositor_for_ISR", "sendSDOrequest",
                                "SMBlockTransfer"}));
}

TEST_F(ChannelWork, NothingBeforeStartOrWithRejectedSettings) {
  ch.co_nodeState = BOOTUP;
  co_1ms_calc(&ch);
  co_Background(&ch);
  // The state now permits work, so only the cleared settings flag can hold it back.
  ch.co_nodeState = PREOPERATIONAL;
  ch.nodeStatus.settingsIsCorrect = 0;
  ch.co_requestReInit = 1;
  co_1ms_calc(&ch);
  co_Background(&ch);
  EXPECT_TRUE(hooks.calls.empty());
  // The request is still pending: the background work stopped before reaching it and did not
  // consume it.
  EXPECT_EQ(ch.co_requestReInit, 1);
}

TEST_F(ChannelWork, RejectedChannelNeverTransmitsThoughPreOperational) {
  TCo_OdVars bad{};
  T_CANOPENDRV_Settings bs = good_settings();
  // Refuses the settings while leaving a valid controller, so the transfers below fail because of
  // the refusal and not for want of hardware.
  bs.callbackTag = 0;
  co_Init(&bad, &bs);
  ASSERT_EQ(bad.co_nodeState, PREOPERATIONAL);
  uint8_t byte = 127;
  const sCANMsgObject hb{0x705, 0, 0, 1, &byte};
  EXPECT_EQ(co_SendMessageToInterface(&bad, MBOX_TX_OTHER, &hb), 1);
  uint8_t data[8] = {};
  sCANMsgObject rd{0, 0, 0, 0, data};
  EXPECT_EQ(co_ReadMessageFromInterface(&bad, MBOX_RX_SDO_REQ, &rd), 1);
  EXPECT_FALSE(fake_can::tx_busy(CO_CAN1_REGS, MBOX_TX_OTHER));
  // The refused channel was still entered in slot 1, as in the callback_tag_0 row, and its record
  // ends with this test.
  co_ISRToVarsArray[1] = nullptr;
}

TEST_F(ChannelWork, BackgroundServesStorageClientAndReInitRequests) {
  ch.requestR = 1;
  ch.requestW = 1;
  ch.co_requestReInit = 1;
  // Taken as a baseline because starting the channel in SetUp may have counted already; only the
  // difference matters.
  const unsigned inits = fake_can::can_init_calls();
  co_Background(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"ODexpositor_for_background", "SDOrequestRead", "SDOrequestWrite", "PDOInit"}));
  EXPECT_EQ(fake_can::can_init_calls(), inits + 1);  // co_CANInit, the chip-mode handler
  EXPECT_EQ(ch.requestR, 0);
  EXPECT_EQ(ch.requestW, 0);
  EXPECT_EQ(ch.co_requestReInit, 0);
  hooks.calls.clear();
  // A second pass finds the three flags cleared, so each request is served once.
  co_Background(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"ODexpositor_for_background"}));
}

TEST_F(ChannelWork, InterfaceModeProcessesTheQueuesLast) {
  TCo_OdVars ifc{};
  fake_can::init_fifo(&g_tx);
  fake_can::init_fifo(&g_rx);
  T_CANOPENDRV_Settings is = good_settings();
  is.networkInterface = NET_INTERFACE_NOT_CAN;
  is.InterfaceTxFIFO = &g_tx;
  is.InterfaceRxFIFO = &g_rx;
  co_Init(&ifc, &is);
  hooks.calls.clear();
  // Flags are indexed by message number minus one. This one reports the heartbeat as sent, which
  // gives the first heartbeatWasSent and toOperational pair; the frame pushed below gives the
  // second pair.
  g_tx.TXObjFlags[MSG_INTERF_ID_HEARTBEAT - 1] = 1;
  const uint8_t hb[8] = {127};
  fake_can::fifo_push(&g_rx, 0x705, 1, hb);  // the node's own heartbeat identifier
  co_1ms_calc(&ifc);
  EXPECT_EQ(hooks.calls, (Calls{"produceHeartbeat", "checkForCHBT", "ODexpositor_for_ISR", "sendSDOrequest",
                                "SMBlockTransfer", "heartbeatWasSent", "toOperational", "heartbeatWasReceived",
                                "toOperational"}));
  // Interface mode has no CAN controller to set up again, so no handler is bound.
  EXPECT_EQ(ifc.InterfaceReinitHandler, nullptr);
}

#else  // K1921 layout: the adapter starts the channel; the 1 ms work has no settings check.

TEST(ChannelWorkK1921, OneMillisecondWorkFollowsTheAdapterSettings) {
  cotest::HookRecorder hooks;
  fake_can::reset();
  TCo_OdVars ch{};
  cotest::bind_tables(&ch);
  co_ppcInit(&ch);
  co_1ms_calc(&ch);  // BOOTUP: nothing
  EXPECT_TRUE(hooks.calls.empty());
  ch.co_nodeState = OPERATIONAL;
  co_1ms_calc(&ch);
  // The adapter settings are still zero, so there is neither block-transfer work nor a bus-on
  // call; setting the two enables below adds one of each per millisecond.
  EXPECT_EQ(hooks.calls, (Calls{"produceHeartbeat", "checkForCHBT", "ODexpositor_for_ISR", "sendSDOrequest",
                                "PDOSchedule"}));
  EXPECT_EQ(fake_can::bus_on_calls(), 0u);
  hooks.calls.clear();
  ch.settings.BlockTransfer_ena = 1;
  ch.settings.AutoBusON_ena = 1;
  co_1ms_calc(&ch);
  EXPECT_EQ(hooks.calls, (Calls{"produceHeartbeat", "checkForCHBT", "ODexpositor_for_ISR", "sendSDOrequest",
                                "PDOSchedule", "SMBlockTransfer"}));
  EXPECT_EQ(fake_can::bus_on_calls(), 1u);
}

TEST(ChannelWorkK1921, DefaultsLeaveTheAdapterMembers) {
  TCo_OdVars ch{};
  cotest::bind_tables(&ch);
  // Members owned by the adapter are filled in before co_ppcInit, which therefore must not clear
  // the whole record; the pending co_requestCANInit, by contrast, is dropped.
  ch.CAN_NODE_MO_OFFSET = 128;
  ch.settings.MultiPDO_ena = 1;
  ch.co_requestCANInit = 1;
  co_ppcInit(&ch);
  EXPECT_EQ(ch.CAN_NODE_MO_OFFSET, 128);
  EXPECT_EQ(ch.settings.MultiPDO_ena, 1);
  EXPECT_EQ(ch.co_requestCANInit, 0);
  EXPECT_EQ(ch.co_PHBT, 1000u);
}

#endif

// The node ID is applied only within 1..127; otherwise the dictionary's default of 0x2000.
TEST(ChannelNodeID, AppliedOnlyInRange) {
  TCo_OdVars ch{};
  cotest::bind_tables(&ch);
  const struct {
    uint16_t stored;
    uint16_t applied;
  } rows[] = {{1, 1}, {5, 5}, {127, 127}, {0, 1}, {128, 1}, {0xFFFF, 1}};
  for (const auto& r : rows) {
    ch.co_nodeID = r.stored;
    EXPECT_EQ(co_activeNodeID(&ch), r.applied) << r.stored;
    EXPECT_EQ(ch.co_nodeID, r.stored);  // the dictionary value itself is left as written
  }
  // Without bound tables there is no dictionary default to look up, so the fixed constant is used.
  TCo_OdVars unbound{};
  unbound.co_nodeID = 0;
  EXPECT_EQ(co_activeNodeID(&unbound), CO_DEFAULT_NODE_ID);
}

}  // namespace
