// The two-channel CAN adapter on the CAN module model, with peers on two host CAN lines.
#include "k1921/co_can_k1921.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canopen/co_nmt.h"
#include "canopen/co_status.h"
#include "canopen/co_odvars.h"
#include "platform/core/cortex_m.h"
#include "platform/host/can_line.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "platform/host/vclock.h"
#include "platform/k1921/can.h"
#include "k1921/user_memory.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/user_flash_model.h"

using namespace k1921;
using fw::host::CanFrame;
using fw::host::CanLine;
using fw::host::CanProbe;

// A one-entry dictionary per channel for these tests; weak, so that an image dictionary linked
// into the same program takes precedence.
namespace {
constexpr uint16_t kFmtU32ReadOnly = CO_FMT_TYPED | 0x0400u;
constexpr uint16_t stored_format(uint16_t f, uint16_t index) {
#if CO_OD_SCRAMBLED
  return co_encodeFormatScrambled(f, index);
#else
  (void)index;
  return f;
#endif
}
constexpr uint16_t kZero = 0;
constexpr uint16_t kOne = 1;
const uint16_t kTbl1[2] = {0x1000, 0};
const uint16_t kTbl2[3] = {stored_format(kFmtU32ReadOnly, 0x1000), 0, 0};
void* const kTbl3Ch1[1] = {&co1_vars.co_deviceType};
void* const kTbl3Ch2[1] = {&co2_vars.co_deviceType};
const uint16_t kTypeDef[1] = {0};
const TCoODCallback kCallbacks[1] = {nullptr};
// Eighteen empty blocks, each only its check word, at 100, 102, ... (block start and check word
// at the same address), so that every block the channel start restores is a read of its own.
constexpr uint16_t kLayout[36] = {100, 100, 102, 102, 104, 104, 106, 106, 108, 108, 110, 110, 112, 112,
                                  114, 114, 116, 116, 118, 118, 120, 120, 122, 122, 124, 124, 126, 126,
                                  128, 128, 130, 130, 132, 132, 134, 134};
#define CO_TEST_LINKS(tbl3)                                                                              \
  {&kOne, kTbl1, kTbl2, tbl3, kTypeDef, kCallbacks, &kLayout[0], &kLayout[1], &kLayout[2], &kLayout[3],        \
   &kLayout[4], &kLayout[5], &kLayout[6], &kLayout[7], &kLayout[8], &kLayout[9], &kLayout[10], &kLayout[11],   \
   &kLayout[12], &kLayout[13], &kLayout[14], &kLayout[15], &kLayout[16], &kLayout[17], &kLayout[18],           \
   &kLayout[19], &kLayout[20], &kLayout[21], &kLayout[22], &kLayout[23], &kLayout[24], &kLayout[25],           \
   &kLayout[26], &kLayout[27], &kLayout[28], &kLayout[29], &kLayout[30], &kLayout[31], &kLayout[32],           \
   &kLayout[33], &kLayout[34], &kLayout[35], &kZero, &kZero, &kZero, &kZero, &kZero, &kZero}
}  // namespace
__attribute__((weak)) extern const void* const CO1_LINKS[COOD_LINKS__SIZE] = CO_TEST_LINKS(kTbl3Ch1);
__attribute__((weak)) extern const void* const CO2_LINKS[COOD_LINKS__SIZE] = CO_TEST_LINKS(kTbl3Ch2);

namespace {

fw::host::VClock& vclk() { return fw::host::clock(); }
fw::host::Nvic& nv() { return fw::host::nvic(); }
constexpr uint32_t k125k = 125000;
fw::Vector g_table[16 + 132];

CanFrame frame(uint16_t id, uint8_t dlc, std::initializer_list<uint8_t> bytes = {}) {
  CanFrame f;
  f.id = id;
  f.dlc = dlc;
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

uint16_t* const kCounters[] = {&CANISRCntr,   &UnprocessedISR, &ISRCntrElse,  &ISRCntrTPDO1, &ISRCntrTPDO2,
                               &ISRCntrTPDO3, &ISRCntrTPDO4,   &ISRCntrTPDO5, &ISRCntrTPDO6, &ISRCntrTPDO7,
                               &ISRCntrTPDO8, &ISRCntrTHrbt,   &ISRCntrRHrbt, &ISRCntrRSDOreq, &ISRCntrRPDO1,
                               &ISRCntrRPDO2, &ISRCntrRPDO3,   &ISRCntrRPDO4, &ISRCntrRPDO5, &ISRCntrRPDO6,
                               &ISRCntrRPDO7, &ISRCntrRPDO8,   &ISRCntrRBT};

class CanAdapter : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    fresh();
  }
  // A new start of both channels on the same lines, with time going on (for rows of a table).
  void fresh() {
    can.reset();
    nv().reset();
    fw::host::disarm_preempts();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + CAN1_IRQn] = CAN1_IRQHandler;
    g_table[16 + CAN2_IRQn] = CAN2_IRQHandler;
    fw::set_vector_table(g_table);
    std::memset(static_cast<void*>(&co1_vars), 0, sizeof co1_vars);
    std::memset(static_cast<void*>(&co2_vars), 0, sizeof co2_vars);
    for (uint16_t* c : kCounters) *c = 0;
    can.attach(0, &line1);
    can.attach(1, &line2);
    line1.attach(&peer1);
    line2.attach(&peer2);
    peer1.clear();
    peer2.clear();
    UserMem = USERMEMORY_DEFAULTS;
    UserMem.init(&UserMem);
  }
  void TearDown() override { fw::host::disarm_preempts(); }

  void start(uint16_t multi_pdo = 1, uint16_t block_transfer = 1, uint16_t auto_bus_on = 1) {
    for (TCo_OdVars* v : {&co1_vars, &co2_vars}) {
      v->settings = T_CANOPEN_DRV_SETTINGS{.LoadParamsFromUserMemory_ena = 1,
                                           .CAN_ISR_priority = 0,
                                           .MultiPDO_ena = multi_pdo,
                                           .RX_PDO_Callback_ena = 1,
                                           .AutoBusON_ena = auto_bus_on,
                                           .BlockTransfer_ena = block_transfer,
                                           .BaseAdressCanRegisters = 0,
                                           .CAN_IRQn = 0,
                                           .speedCANTablePointer = &canSpeedTable,
                                           .resetCPU = nullptr};
      v->CAN_REGS = kCanBase;
    }
    co1_Init(&co1_vars);
    co2_Init(&co2_vars);
  }
  void enable_lines() {
    for (int irq : {CAN1_IRQn, CAN2_IRQn}) {
      NVIC_SetPriority(irq, 5);
      NVIC_EnableIRQ(irq);
    }
  }
  // The 1 ms interrupt's and the background's work of both channels, for n milliseconds.
  void run_ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      vclk().advance(vclk().ms_to_ticks(1));
      co_1ms_calc(&co1_vars);
      co_1ms_calc(&co2_vars);
      co_background_calc(&co1_vars);
      co_background_calc(&co2_vars);
    }
  }
  void settle() { vclk().advance(vclk().ms_to_ticks(5)); }  // a few frames at 125 kbit/s
  CanRegs& regs() { return *NT_CAN(); }

  CanLine line1, line2;
  CanProbe peer1{k125k}, peer2{k125k};
  model::CanModule can;
  model::UserFlash flash;  // erased: every empty block restores from its check word 0xFFFF
};

}  // namespace

TEST_F(CanAdapter, ChannelsTakeTheirNodesObjectsListsAndLines) {
  start();
  EXPECT_EQ(co1_vars.CAN_NODE_REGS, kCanBase + 0x200u);
  EXPECT_EQ(co2_vars.CAN_NODE_REGS, kCanBase + 0x300u);
  EXPECT_EQ(co2_vars.CAN_NODE_MO_OFFSET, 128u);
  EXPECT_EQ(co1_vars.co_callbackTag, 1u);
  EXPECT_EQ(co2_vars.co_callbackTag, 2u);
  EXPECT_EQ(co1_vars.co_nodeState, PREOPERATIONAL);
  EXPECT_EQ(co_CANInitError[0], CO_CAN_INIT_OK);
  // Allocation order of the plan; the unused objects stay in list 0.
  const std::vector<uint8_t> plan = {0,  4,  6,  8,  10, 5,  7,  9,  11, 12, 13, 14, 15,
                                     16, 20, 22, 24, 26, 21, 23, 25, 27, 28, 29, 30, 31};
  EXPECT_EQ(can.list(1), plan);
  std::vector<uint8_t> plan2;
  for (uint8_t m : plan) plan2.push_back(static_cast<uint8_t>(m + 128));
  EXPECT_EQ(can.list(2), plan2);
  EXPECT_EQ(MOIPR_MPN::get(regs().MO[128 + 30].MOIPR), 158u);
  EXPECT_EQ(MOIPR_RXINP::get(regs().MO[128 + 30].MOIPR), 2u);
  EXPECT_EQ(co1_vars.co_TPDO1COBID, 0x181u);
  EXPECT_EQ(co1_vars.co_TPDO5COBID, 0x201u);
  EXPECT_EQ(co1_vars.co_TPDO8COBID, 0x501u);
  EXPECT_EQ(can.bit_rate(0), k125k);
  EXPECT_EQ(can.bit_rate(1), k125k);
}

TEST_F(CanAdapter, BitRateCodesGiveNbtrAndTheStoredCode) {
  start();
  struct Row {
    uint16_t code;
    uint32_t nbtr;  // DIV8 15, TSEG2 14-12, TSEG1 11-8, SJW 7-6, BRP 5-0
    uint16_t stored;
    uint32_t rate;
  };
  const Row rows[] = {
      {0, 0x8000u | 0x1000u | 0x0600u | 0x40u | 9u, 3, 125000},   // out of range: 125 kbit/s
      {1, 0x8000u | 0x1000u | 0x0600u | 0x40u | 9u, 3, 125000},   // 125 kbit/s, stored as 3
      {2, 0x8000u | 0x1000u | 0x0600u | 0x40u | 24u, 2, 50000},
      {3, 0x8000u | 0x1000u | 0x0600u | 0x40u | 9u, 3, 125000},
      {4, 0x1000u | 0x0600u | 0x40u | 39u, 4, 250000},
      {5, 0x1000u | 0x0600u | 0x40u | 19u, 5, 500000},
      {6, 0x1000u | 0x0600u | 0x40u | 9u, 6, 1000000},
      {7, 0x8000u | 0x1000u | 0x0600u | 0x40u | 9u, 3, 125000},  // out of range
  };
  for (const Row& r : rows) {
    co1_vars.co_bitRate = r.code;
    EXPECT_EQ(co_CANInit(&co1_vars), 1u);
    EXPECT_EQ(regs().NODE[0].NBTR & 0xFFFFu, r.nbtr) << r.code;
    EXPECT_EQ(co1_vars.co_bitRate, r.stored) << r.code;
    EXPECT_EQ(can.bit_rate(0), r.rate) << r.code;
  }
}

TEST_F(CanAdapter, RpdoAcceptanceWithAndWithoutMultiPdo) {
  struct Row {
    uint16_t multi;
    uint16_t expected;  // of 0x181, 0x183, 0x1FF
  };
  for (const Row& r : {Row{1, 3}, Row{0, 1}}) {
    fresh();
    start(r.multi);
    co1_vars.co_RPDO1COBID = 0x181;
    co_CANInit(&co1_vars);
    enable_lines();
    for (uint16_t id : {0x181, 0x183, 0x1FF}) peer1.send(line1, frame(id, 8));
    settle();
    EXPECT_EQ(ISRCntrRPDO1, r.expected) << "MultiPDO_ena " << r.multi;
    EXPECT_EQ(ISRCntrElse, 0u);
  }
}

TEST_F(CanAdapter, HeartbeatsOfEveryNodeReachObject30AndNmtReachesObject16) {
  start(1);  // function-code masks: the unused RPDOs at identifier 0 also accept 0x000
  enable_lines();
  for (uint16_t id : {0x700, 0x723, 0x77F, 0x780}) peer1.send(line1, frame(id, 1, {0x7F}));
  settle();
  EXPECT_EQ(ISRCntrRHrbt, 3u);
  EXPECT_EQ(ISRCntrRBT, 0u);  // 0x780 is nobody's block transfer here (node 1 uses 0x781)

  co1_vars.co_nodeState = PREOPERATIONAL;
  peer1.send(line1, frame(0x000, 2, {0x01, 0x00}));  // NMT start, all nodes
  settle();
  EXPECT_EQ(co1_vars.co_nodeState, OPERATIONAL);
  for (uint16_t* c : {&ISRCntrRPDO1, &ISRCntrRPDO2, &ISRCntrRPDO5, &ISRCntrElse}) EXPECT_EQ(*c, 0u);
}

TEST_F(CanAdapter, TwoPendingObjectsAreServedInTwoEntriesLowestFirst) {
  start();
  co1_vars.co_RPDO1COBID = 0x185;
  co_CANInit(&co1_vars);
  can.receive(0, frame(0x705, 1, {0x05}));
  can.receive(0, frame(0x185, 8));
  EXPECT_EQ(regs().MSPND[0], (1u << 20) | (1u << 30));
  std::vector<std::pair<uint16_t, uint16_t>> seen;  // (RPDO1, heartbeat) counts at each entry
  auto look = [&] { seen.emplace_back(ISRCntrRPDO1, ISRCntrRHrbt); };
  fw::host::arm_preempt_action("co_can_isr_after_msid", look, 1);
  fw::host::arm_preempt_action("co_can_isr_after_msid", look, 2);
  enable_lines();
  EXPECT_EQ(nv().count(CAN1_IRQn), 2u);
  EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0}, {1, 0}}));
  EXPECT_EQ(ISRCntrRPDO1, 1u);
  EXPECT_EQ(ISRCntrRHrbt, 1u);
  EXPECT_EQ(CANISRCntr, 2u);
}

TEST_F(CanAdapter, ChannelTwoIsServedThroughItsOwnPendingRegister) {
  start();
  can.receive(1, frame(0x705, 1, {0x05}));
  EXPECT_EQ(regs().MSPND[4], 1u << 30);
  EXPECT_EQ(regs().MSPND[0], 0u);
  regs().MSIMASK = 0xFFFFFFFFu;
  EXPECT_EQ(MSID_INDEX::get(regs().MSID[4]), 30u);
  enable_lines();
  EXPECT_EQ(nv().count(CAN2_IRQn), 1u);
  EXPECT_EQ(nv().count(CAN1_IRQn), 0u);
  EXPECT_EQ(ISRCntrRHrbt, 1u);
  EXPECT_EQ(co2_vars.co_nodeState, OPERATIONAL);
  EXPECT_EQ(co1_vars.co_nodeState, PREOPERATIONAL);
}

TEST_F(CanAdapter, FrameArrivingBetweenMsidReadAndClearIsStillServed) {
  start();
  co1_vars.co_RPDO1COBID = 0x185;
  co_CANInit(&co1_vars);
  enable_lines();
  // An NMT start (object 16, a lower pending bit) arrives after MSID named object 20.
  fw::host::arm_preempt_action(
      "co_can_isr_after_msid", [&] { can.receive(0, frame(0x000, 2, {0x01, 0x00})); }, 1);
  can.receive(0, frame(0x185, 8));
  EXPECT_EQ(ISRCntrRPDO1, 1u);
  EXPECT_EQ(co1_vars.co_nodeState, OPERATIONAL);  // the NMT frame was not cleared unserved
  EXPECT_EQ(nv().count(CAN1_IRQn), 2u);
  EXPECT_EQ(regs().MSPND[0], 0u);
}

TEST_F(CanAdapter, MailboxReadNeverMixesTwoFrames) {
  start();
  co1_vars.co_RPDO1COBID = 0x185;
  co_CANInit(&co1_vars);
  can.receive(0, frame(0x185, 8, {1, 1, 1, 1, 1, 1, 1, 1}));
  // The second frame lands between the copies of the high and the low word.
  fw::host::arm_preempt_action(
      "co_mailbox_read_copy", [&] { can.receive(0, frame(0x185, 8, {2, 2, 2, 2, 2, 2, 2, 2})); }, 1);
  MData d{};
  co_mailbox_read(&co1_vars, MBOX_RX_RPDO1, &d);
  EXPECT_EQ(d.data.dw.MDRL, 0x02020202u);
  EXPECT_EQ(d.data.dw.MDRH, 0x02020202u);
  EXPECT_EQ(d.MID, 0x185u << 18);
  EXPECT_EQ(fw::host::preempt_passes("co_mailbox_read_copy"), 2u);
}

TEST_F(CanAdapter, DoubleSendPutsOnlyTheSecondFrameOnTheBus) {
  start();
  MBOX_data a{}, b{};
  a.dw.MDRL = 0x11111111u;
  b.dw.MDRL = 0x22222222u;
  co_send_msg(&co1_vars, MBOX_TX_TPDO1, co1_vars.co_TPDO1COBID, &a);
  co_send_msg(&co1_vars, MBOX_TX_TPDO1, co1_vars.co_TPDO1COBID, &b);
  settle();
  ASSERT_EQ(peer1.received().size(), 1u);
  EXPECT_EQ(peer1.received()[0].id, 0x181);
  EXPECT_EQ(peer1.received()[0].data[0], 0x22);
}

TEST_F(CanAdapter, HighCobIdBitsDoNotSpillIntoIdeOrPriority) {
  start();
  MBOX_data a{};
  co_send_msg(&co1_vars, MBOX_TX_TPDO2, 0xC0000281u, &a);  // "invalid" and "no RTR" bits set
  EXPECT_EQ(MOAR_IDE::get(regs().MO[MBOX_TX_TPDO2].MOAR), 0u);
  EXPECT_EQ(MOAR_PRI::get(regs().MO[MBOX_TX_TPDO2].MOAR), MOAR_PRI_BY_ID);
  co_CAN_RX_MailboxInit(&co1_vars, MBOX_RX_RPDO3, 0x80000385u, 0, CO_CAN_MASK_EXACT, 1, 8, 1);
  EXPECT_EQ(MOAR_IDE::get(regs().MO[MBOX_RX_RPDO3].MOAR), 0u);
  EXPECT_EQ(MOAR_PRI::get(regs().MO[MBOX_RX_RPDO3].MOAR), MOAR_PRI_BY_ID);
  settle();
  ASSERT_EQ(peer1.received().size(), 1u);
  EXPECT_EQ(peer1.received()[0].id, 0x281);
  can.receive(0, frame(0x385, 8));
  EXPECT_NE(can.flags(MBOX_RX_RPDO3) & MO_NEWDAT, 0u);  // still a standard-frame object
}

TEST_F(CanAdapter, NodesBecomeOperationalOnlyWithAPeerAndTheInterruptLines) {
  struct Row {
    const char* name;
    bool peer;
    bool lines;
    uint16_t state;
  };
  const Row rows[] = {{"peer and lines", true, true, OPERATIONAL},
                      {"no acknowledging peer", false, true, PREOPERATIONAL},
                      {"interrupt lines not enabled", true, false, PREOPERATIONAL}};
  for (const Row& r : rows) {
    fresh();
    if (!r.peer) {
      line1.detach(&peer1);
      line2.detach(&peer2);
    }
    start();
    if (r.lines) enable_lines();
    // t=0 start · t=1000 ms first heartbeat (co_PHBT) · operational once it completes.
    run_ms(999);
    EXPECT_EQ(co1_vars.co_nodeState, PREOPERATIONAL) << r.name;
    run_ms(3);
    EXPECT_EQ(co1_vars.co_nodeState, r.state) << r.name;
    EXPECT_EQ(co2_vars.co_nodeState, r.state) << r.name;
    run_ms(2000);
    EXPECT_EQ(co1_vars.co_nodeState, r.state) << r.name;
    EXPECT_EQ(ISRCntrTHrbt, r.state == OPERATIONAL ? 6u : 0u) << r.name;  // 3 per channel
    EXPECT_EQ(peer1.received().size(), r.peer ? 3u : 0u) << r.name;
    line1.attach(&peer1);
    line2.attach(&peer2);
  }
}

TEST_F(CanAdapter, BusOffRecoveryWithAndWithoutAutoBusOn) {
  for (uint16_t auto_on : {1, 0}) {
    fresh();
    start(1, 1, auto_on);
    enable_lines();
    line1.set_fault(CanLine::Fault::shorted);
    MBOX_data a{};
    co_send_msg(&co1_vars, MBOX_TX_SDO_ANS, 0x581, &a);
    run_ms(40);  // 32 bit errors at about 1 ms each
    ASSERT_TRUE(can.bus_off(0)) << auto_on;
    line1.set_fault(CanLine::Fault::none);
    // t=0 mended · next 1 ms work clears INIT · 11.3 ms of recovery · the frame goes out.
    run_ms(20);
    EXPECT_EQ(can.bus_off(0), auto_on == 0) << auto_on;
    EXPECT_EQ(peer1.received().size(), auto_on ? 1u : 0u) << auto_on;
    EXPECT_FALSE(can.bus_off(1)) << auto_on;  // the other channel was never affected
  }
}

TEST_F(CanAdapter, WithoutBlockTransferObjects15And31AreNotAllocated) {
  start(1, 0);
  enable_lines();
  for (uint8_t m : can.list(1)) {
    EXPECT_NE(m, MBOX_TX_BT);
    EXPECT_NE(m, MBOX_RX_BT);
  }
  peer1.send(line1, frame(0x781, 8));
  settle();
  EXPECT_EQ(ISRCntrRBT, 0u);
  EXPECT_EQ(CANISRCntr, 0u);
}

TEST_F(CanAdapter, DispatchCountsObjectsWithoutACaseAndLeavesOthersPending) {
  start();
  co_CAN_ISRcalc(&co1_vars, MBOX_TX_SDO_ANS);
  co_CAN_ISRcalc(&co1_vars, MBOX_RX_EMERGENCY);
  co_CAN_ISRcalc(&co1_vars, CO_CAN_NO_OBJECT);
  co_CAN_ISRcalc(&co1_vars, 40);
  EXPECT_EQ(ISRCntrElse, 1u);
  EXPECT_EQ(UnprocessedISR, 1u);
  EXPECT_EQ(CANISRCntr, 2u);
}

// Every one of the fifteen blocks of ranges 1-5 is restored by each channel's start: a check
// word that does not match makes its range fall back, and both channels report all five
// ranges (0x2017 bits 20-16 too).
TEST_F(CanAdapter, EachChannelStartRestoresTheFifteenBlocksOfRangesOneToFive) {
  for (uint16_t a = 100; a < 130; a += 2) flash.set_byte(a, 0x00);
  UserMem = USERMEMORY_DEFAULTS;
  UserMem.init(&UserMem);
  start();
  for (TCo_OdVars* v : {&co1_vars, &co2_vars}) {
    EXPECT_EQ(v->ParamRestorationError, 0x1Fu);
    EXPECT_EQ(v->co_deviceErrorState & CO_STATUS_RESTORE_MASK, 0x1Fu << CO_STATUS_RESTORE_SHIFT);
  }
  // Only the blocks of range 3 damaged: only range 3 falls back.
  fresh();
  for (uint16_t a = 100; a < 130; a += 2) flash.set_byte(a, a >= 112 && a < 118 ? 0x00 : 0xFF);
  UserMem = USERMEMORY_DEFAULTS;
  UserMem.init(&UserMem);
  start();
  EXPECT_EQ(co1_vars.ParamRestorationError, 0x04u);
  EXPECT_EQ(co2_vars.ParamRestorationError, 0x04u);
}

// A node-ID change requested by the tool (co_requestCANInit) reprograms the CAN node in the
// next background pass: the heartbeats leave on the new identifier.
TEST_F(CanAdapter, ARequestedReInitReprogramsTheNodeInTheNextBackgroundPass) {
  start();
  enable_lines();
  co1_vars.co_nodeID = 7;
  co1_vars.co_requestCANInit = 1;
  run_ms(1);
  EXPECT_EQ(co1_vars.co_requestCANInit, 0);
  EXPECT_EQ(MOAR_ID::get(regs().MO[MBOX_TX_HEARTBEAT].MOAR), 0x707u << 18);
  EXPECT_EQ(MOAR_ID::get(regs().MO[MBOX_RX_SDO_REQ].MOAR), 0x607u << 18);
  run_ms(1100);
  bool seen = false;
  for (const CanFrame& f : peer1.received()) seen = seen || f.id == 0x707;
  EXPECT_TRUE(seen);
}

// A module that does not come up: the channels stay in BOOTUP and say why in 0x2017; every
// background pass tries again, and once the module answers the nodes join the bus.
TEST_F(CanAdapter, AFailedCanInitialisationIsReportedAndRetriedEveryBackgroundPass) {
  can.hold_disabled(true);
  start();
  for (TCo_OdVars* v : {&co1_vars, &co2_vars}) {
    EXPECT_EQ(v->co_nodeState, BOOTUP);
    EXPECT_EQ((v->co_deviceErrorState & CO_STATUS_CANINIT_MASK) >> CO_STATUS_CANINIT_SHIFT, CO_CAN_INIT_ENABLE_TIMEOUT);
  }
  enable_lines();
  run_ms(3);
  EXPECT_EQ(co1_vars.co_nodeState, BOOTUP);
  can.hold_disabled(false);
  run_ms(1);
  for (TCo_OdVars* v : {&co1_vars, &co2_vars}) {
    EXPECT_EQ(v->co_nodeState, PREOPERATIONAL);
    EXPECT_EQ(v->co_deviceErrorState & CO_STATUS_CANINIT_MASK, 0u);
  }
  EXPECT_EQ(co_CANInitError[0], CO_CAN_INIT_OK);
  run_ms(1100);
  EXPECT_EQ(co1_vars.co_nodeState, OPERATIONAL);
  EXPECT_EQ(co2_vars.co_nodeState, OPERATIONAL);
}
