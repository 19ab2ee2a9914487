// The stack's CAN binding on the GD32 CAN controller model, with a peer on a host CAN line.
#include "dio_module/can_gd32.h"

#include <gtest/gtest.h>

#include "canopen/co_nmt.h"
#include "canopen/co_pdo.h"
#include "canopen/co_sdo.h"
#include "canopen/tests/proto/proto_channel.h"
#include "canopen/tests/proto/proto_vars.h"
#include "od_proto.h"
#include "platform/core/cortex_m.h"
#include "platform/gd32/can.h"
#include "platform/gd32/misc.h"
#include "platform/gd32/models/can_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/can_line.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"

using fw::host::CanFrame;
using fw::host::CanLine;
using fw::host::CanProbe;
using gd32::model::CanRxFrame;

namespace {

constexpr uint16_t kNode = 5;
fw::host::VClock& vclk() { return fw::host::clock(); }
// 16 core exception entries come first, then the device interrupts, so a handler's slot is 16 plus
// its interrupt number.
fw::Vector g_table[16 + 82];

// The listed bytes are the leading data and dlc is given apart, so an 8-byte request can name just
// its first four. The list must not exceed the frame's data array.
CanFrame frame(uint16_t id, uint8_t dlc, std::initializer_list<uint8_t> bytes = {}) {
  CanFrame f;
  f.id = id;
  f.dlc = dlc;
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

// Runs the real stack binding and its interrupt handlers against a simulated controller. CAN1 and
// one peer share a line, and virtual time moves only when a test advances it. Members are
// destroyed in reverse order, so the controllers go before the system and line they refer to.
class CanBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    fw::host::nvic().reset();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + CAN1_TX_IRQn] = CAN1_TX_IRQHandler;
    g_table[16 + CAN1_RX0_IRQn] = CAN1_RX0_IRQHandler;
    fw::set_vector_table(g_table);
    // These counters are globals that outlive a test, and the cases compare them with exact
    // values.
    for (uint16_t* c : {&co_tempISRcntr, &ISRCntrRSDOreq, &ISRCntrRHrbt, &ISRCntrRBT, &ISRCntrTHrbt, &ISRCntrElse,
                        &unprocessedStatus, &ISRCntrTxUnsuccessful}) {
      *c = 0;
    }
    proto_vars = {};
    can.attach(1, &line);
    line.attach(&peer);
    bind();
  }
  // The peer is destroyed before the line, which must not keep a pointer to it.
  void TearDown() override { line.detach(&peer); }

  // The channel as the I/O module starts it: chip mode on CAN1, node 5, then co_CANInit.
  void bind(uint16_t bit_rate = 3) {
    // The node ID, bit rate and PDO settings must be in the record before co_CANInit sets up the
    // controller from it. Tests that change a PDO's COB-ID therefore repeat co_PDOInit and
    // co_CANInit. Interrupts are enabled last, once the record is registered for the handlers.
    TCo_OdVars& v = co1_vars;
    proto::bind_tables(v);
    v.co_callbackTag = 2;
    v.NetworkInterface = NET_INTERFACE_CAN;
    v.CANRegs = CO_CAN1_REGS;
    v.nodeStatus.settingsIsCorrect = 1;
    v.co_nodeID = kNode;
    v.co_bitRate = bit_rate;
    co_ISRToVarsArray[1] = &v;
    co_PDOInit(&v);
    v.co_nodeState = PREOPERATIONAL;
    co_CANInit(&v);
    NVIC_EnableIRQ(CAN1_TX_IRQn);
    NVIC_EnableIRQ(CAN1_RX0_IRQn);
  }
  // With work false only the simulated hardware and its interrupts move on. The stack's
  // millisecond step stays out, so no periodic heartbeat mixes with the frames a test counts.
  void ms(unsigned n, bool work = true) {
    for (unsigned i = 0; i < n; ++i) {
      vclk().advance(vclk().ticks_per_ms());
      if (work) co_1ms_calc(&co1_vars);
    }
  }
  // An 8-byte standard frame takes 111 bits before stuffing, about 0.89 ms at 125 kbit/s. The
  // tests rely on a request and its answer both fitting in the 2 ms.
  void send(const CanFrame& f) {
    peer.send(line, f);
    ms(2, false);
  }

  CanLine line;
  // The same rate as code 3, the default of bind.
  CanProbe peer{125000};
  gd32::model::System sys;
  gd32::model::CanControllers can{sys};
};

TEST_F(CanBinding, SdoUploadRequestIsAnsweredOnTheLine) {
  proto_vars.u16a = 0x1234;
  // 0x40 asks for an upload; the index 0x5000 follows low byte first, then subindex 1. The answer
  // carries the value from byte 4 on, also low byte first.
  send(frame(0x600 + kNode, 8, {0x40, 0x00, 0x50, 0x01}));
  ASSERT_EQ(peer.received().size(), 1u);
  const CanFrame& a = peer.received()[0];
  EXPECT_EQ(a.id, 0x580 + kNode);
  EXPECT_EQ(a.data[0], 0x4B);  // expedited upload answer, 2 bytes
  EXPECT_EQ(a.data[4], 0x34);
  EXPECT_EQ(a.data[5], 0x12);
  EXPECT_EQ(ISRCntrRSDOreq, 1u);
  EXPECT_EQ(ISRCntrElse, 1u) << "the answer completed on mailbox 2 and was acknowledged";
  // These two bits are mailbox 2's finished and sent-without-error flags; both are 0 once the
  // completion was acknowledged.
  EXPECT_EQ(gd32::can_regs(CAN1).TSTAT & 0x030000u, 0u);
}

// The heartbeat holds mailbox 2 (queued behind a busy line, or sent and not yet acknowledged)
// when an SDO request arrives: the answer goes out on the PDO mailbox instead of being lost,
// and the heartbeat keeps its own mailbox. With both mailboxes busy the answer is refused.
TEST_F(CanBinding, SdoAnswerTakesThePdoMailboxWhileTheHeartbeatHoldsItsOwn) {
  proto_vars.u16a = 0x1234;
  // With the transmit interrupt off nothing acknowledges a completion, so each mailbox stays taken
  // after its frame has gone out.
  NVIC_DisableIRQ(CAN1_TX_IRQn);
  uint8_t hb[1] = {0x05};
  sCANMsgObject m{0x700 + kNode, 0, 0, 1, hb};
  ASSERT_EQ(CANMessageSend(CAN1, 2, &m), 0u);
  ms(1, false);  // sent; its completion waits for the transmit interrupt, held off here
  // Drops the heartbeat from the record, so the counts below cover SDO answers alone.
  peer.clear();
  send(frame(0x600 + kNode, 8, {0x40, 0x00, 0x50, 0x01}));
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0].id, 0x580 + kNode);
  EXPECT_EQ(peer.received()[0].data[4], 0x34);
  uint8_t tp[8] = {};
  sCANMsgObject t{0x185, 0, 0, 8, tp};
  EXPECT_EQ(CANMessageSend(CAN1, 0, &t), 2u) << "the answer's completion holds the PDO mailbox now";
  sCANMsgObject again{0x700 + kNode, 0, 0, 1, hb};
  EXPECT_EQ(CANMessageSend(CAN1, 2, &again), 2u) << "a heartbeat never leaves mailbox 2";
  send(frame(0x600 + kNode, 8, {0x40, 0x00, 0x50, 0x01}));
  EXPECT_EQ(peer.received().size(), 1u) << "both mailboxes busy: refused";
}

TEST_F(CanBinding, SdoRequestForAnotherNodeIsNotAccepted) {
  send(frame(0x600 + kNode + 1, 8, {0x40, 0x00, 0x50, 0x01}));
  // A count of 0 shows that the acceptance filter dropped the frame before any receive interrupt.
  EXPECT_EQ(co_tempISRcntr, 0u);
  EXPECT_TRUE(peer.received().empty());
}

// t=0 heartbeat from node 1 → operational; RPDO1 COB-ID 0x181 takes 0x180-0x1FF from any node.
TEST_F(CanBinding, RpdoByFunctionCodeFromAnyNodeAfterAReceivedHeartbeat) {
  co1_vars.co_RPDO1COBID = 0x181;
  co1_vars.co_RPDO1_1Mapping = 0x50000110;  // 0x5000.1, 16 bits
  co_PDOInit(&co1_vars);
  co_CANInit(&co1_vars);
  send(frame(0x701, 1, {0x05}));
  EXPECT_EQ(ISRCntrRHrbt, 1u);
  ASSERT_EQ(co1_vars.co_nodeState, OPERATIONAL);
  struct Row {
    const char* name;
    uint16_t id;
    bool taken;
  };
  // The function code is the ID shifted right by 7: 0x181, 0x1A7 and 0x1FF give 3, while 0x17F
  // gives 2 and 0x201 gives 4.
  const Row rows[] = {{"base board node 1", 0x181, true},
                      {"another node", 0x1A7, true},
                      {"top of the function code", 0x1FF, true},
                      {"the function code below", 0x17F, false},
                      {"RPDO5's function code", 0x201, false}};
  uint16_t value = 0x1000;
  for (const Row& r : rows) {
    // A fresh value per row, 0x1001 first, so a frame that was not taken cannot pass on what an
    // earlier row left behind.
    ++value;
    const uint16_t before = proto_vars.u16a;
    send(frame(r.id, 8, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}));
    EXPECT_EQ(proto_vars.u16a, r.taken ? value : before) << r.name;
  }
}

TEST_F(CanBinding, ReceivedRpdoIsIgnoredWhenItsReceptionIsDisabled) {
  co1_vars.co_RPDO1COBID = 0x181;
  co1_vars.co_RPDO1_1Mapping = 0x50000110;
  co_PDOInit(&co1_vars);
  co_CANInit(&co1_vars);
  send(frame(0x701, 1, {0x05}));
  // Clears bit 0, the one for RPDO1, and leaves the other seven set.
  co1_vars.co_PDOReceiveEna = 0xFE;
  send(frame(0x181, 8, {0x22, 0x11}));
  EXPECT_EQ(proto_vars.u16a, 0u);
  // The low two bits hold the number of frames in the FIFO. A frame left there would keep the
  // receive interrupt pending.
  EXPECT_EQ(gd32::can_regs(CAN1).RFIFO0 & 3u, 0u) << "the frame was released all the same";
}

// t=0 init · t=1000 ms heartbeat 0x705 on the line, acknowledged → completion → operational.
TEST_F(CanBinding, HeartbeatCompletesOnlyWhenAPeerAcknowledges) {
  // A CAN sender needs another station's acknowledge bit. Without it the frame counts as failed
  // and is repeated, so neither the completion nor the state change that hangs on it comes.
  peer.set_acknowledges(false);
  ms(1001);
  EXPECT_EQ(ISRCntrTHrbt, 0u);
  EXPECT_EQ(co1_vars.co_nodeState, PREOPERATIONAL) << "no peer acknowledged the heartbeat";
  EXPECT_GT(line.attempts(), 1u) << "the controller keeps retransmitting";
  peer.set_acknowledges(true);
  ms(2);
  EXPECT_EQ(ISRCntrTHrbt, 1u);
  EXPECT_EQ(co1_vars.co_nodeState, OPERATIONAL);
  ASSERT_FALSE(peer.received().empty());
  EXPECT_EQ(peer.received().back().id, 0x700 + kNode);
  EXPECT_EQ(peer.received().back().dlc, 1u);
}

TEST_F(CanBinding, BitRateCodesGiveTheirRatesAndAnInvalidCodeBecomes125k) {
  struct Row {
    uint16_t code;
    uint16_t stored;
    uint32_t rate;
  };
  const Row rows[] = {{1, 3, 125000}, {2, 2, 50000}, {3, 3, 125000}, {4, 4, 250000},
                      {5, 5, 500000}, {6, 6, 1000000}, {7, 3, 125000}, {0, 3, 125000}};
  for (const Row& r : rows) {
    co1_vars.co_bitRate = r.code;
    co_CANInit(&co1_vars);
    EXPECT_EQ(co1_vars.co_bitRate, r.stored) << "code " << r.code;
    EXPECT_EQ(can.bit_rate(1), r.rate) << "code " << r.code;
  }
}

TEST_F(CanBinding, ExtendedSdoRequestIsAcceptedButNotAnExtendedNmt) {
  // With the receive interrupt off the frame stays in the FIFO, where the test can read which
  // filter took it.
  NVIC_DisableIRQ(CAN1_RX0_IRQn);
  CanRxFrame sdo;
  sdo.ext = true;
  // The upper 11 bits of an extended ID lie where a standard ID is compared: 0x605 << 18 is
  // 0x18140000, and the low 18 bits are arbitrary here.
  sdo.id = (0x600u + kNode) << 18 | 0x1234u;
  sdo.dlc = 8;
  can.receive(1, sdo);
  ASSERT_EQ(can.fifo_level(1, 0), 1u);
  EXPECT_EQ(gd32::CAN_RFIFOMP_FI::get(gd32::can_regs(CAN1).RX[0].RFIFOMP), MBOX_RX_SDO_REQ);
  can_fifo_release(CAN1, CAN_FIFO0);
  CanRxFrame nmt;
  nmt.ext = true;
  // The upper 11 bits are 0, the same as the NMT ID, so only the extended format sets this frame
  // apart.
  nmt.id = 0x00000005u;
  nmt.dlc = 2;
  can.receive(1, nmt);
  EXPECT_EQ(can.fifo_level(1, 0), 0u);
}

TEST_F(CanBinding, SdoClientAnswerFilterTakesOnlyItsServerAndKeepsTheRequestFilter) {
  NVIC_DisableIRQ(CAN1_RX0_IRQn);
  co_SDOclientAnswerFilter(&co1_vars, 5);
  // Puts one frame in and returns the number of the filter that took it, or -1 if none did. It
  // releases the frame, so the next call reads its own.
  auto fi_of = [&](uint16_t id) -> int {
    CanRxFrame f;
    f.id = id;
    f.dlc = 8;
    can.receive(1, f);
    if (can.fifo_level(1, 0) == 0) return -1;
    const int fi = static_cast<int>(gd32::CAN_RFIFOMP_FI::get(gd32::can_regs(CAN1).RX[0].RFIFOMP));
    can_fifo_release(CAN1, CAN_FIFO0);
    return fi;
  };
  EXPECT_EQ(fi_of(0x585), MBOX_RX_SDO_ANS);
  EXPECT_EQ(fi_of(0x586), -1);
  EXPECT_EQ(fi_of(0x580), -1);
  EXPECT_EQ(fi_of(0x600 + kNode), MBOX_RX_SDO_REQ);
  EXPECT_EQ(fi_of(0x780 + kNode), MBOX_RX_BT);
  EXPECT_EQ(fi_of(0x000), MBOX_RX_NMT);
}

TEST_F(CanBinding, MailboxTakesNoSecondFrameBeforeItsCompletionIsAcknowledged) {
  NVIC_DisableIRQ(CAN1_TX_IRQn);
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sCANMsgObject m{0x185, 0, 0, 8, data};
  EXPECT_EQ(CANMessageSend(CAN1, 0, &m), 0u);
  EXPECT_EQ(CANMessageSend(CAN1, 0, &m), 2u) << "still on its way";
  ms(2, false);
  ASSERT_EQ(peer.received().size(), 1u);
  // Delivery alone does not free the mailbox: its completion flags still belong to the first frame
  // until they are acknowledged.
  EXPECT_EQ(CANMessageSend(CAN1, 0, &m), 2u) << "sent, completion not yet acknowledged";
  CANacknowledgeTx(CAN1, 0);
  EXPECT_EQ(CANMessageSend(CAN1, 0, &m), 0u);
  EXPECT_EQ(CANMessageSend(CAN1, 3, &m), 2u) << "no mailbox 3";
}

TEST_F(CanBinding, TpdoCompletionClearsThatTpdosTransmitFlag) {
  struct Row {
    uint16_t id;
    uint16_t TCo_OdVars::*flag;
  };
  const Row rows[] = {{0x185, &TCo_OdVars::co_my_PDO1TransmitFlags}, {0x205, &TCo_OdVars::co_my_PDO5TransmitFlags},
                      {0x285, &TCo_OdVars::co_my_PDO2TransmitFlags}, {0x385, &TCo_OdVars::co_my_PDO3TransmitFlags},
                      {0x485, &TCo_OdVars::co_my_PDO4TransmitFlags}, {0x505, &TCo_OdVars::co_my_PDO8TransmitFlags}};
  // The flag is set by hand and the frame sent directly. All rows use the same mailbox, so the
  // completion has to find the right flag from the frame's ID. The wait also frees the mailbox for
  // the next row.
  for (const Row& r : rows) {
    co1_vars.*r.flag = 1;
    uint8_t data[8] = {};
    sCANMsgObject m{r.id, 0, 0, 8, data};
    ASSERT_EQ(CANMessageSend(CAN1, MBOX_TX_TPDOS, &m), 0u);
    ms(2, false);
    EXPECT_EQ(co1_vars.*r.flag, 0u) << std::hex << r.id;
  }
}

TEST_F(CanBinding, HeartbeatBufferOfOneByteIsNotReadBeyond) {
  // The mailbox data registers are 32 bits wide, so filling one with a word load would read three
  // bytes past this buffer.
  uint8_t* one = new uint8_t[1]{0x7F};  // the sanitizer sees a read past it
  sCANMsgObject m{0x705, 0, 0, 1, one};
  EXPECT_EQ(CANMessageSend(CAN1, MBOX_TX_OTHER, &m), 0u);
  ms(2, false);
  delete[] one;
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0].data[0], 0x7F);
  EXPECT_EQ(ISRCntrTHrbt, 1u);
}

TEST_F(CanBinding, AbortedFrameIsAcknowledgedSoTheInterruptEnds) {
  peer.set_acknowledges(false);
  uint8_t data[8] = {};
  sCANMsgObject m{0x285, 0, 0, 8, data};
  ASSERT_EQ(CANMessageSend(CAN1, 1, &m), 0u);
  ms(1, false);  // on the line, retransmitted
  // Stop the mailbox between two attempts.
  line.set_connected(&peer, false);
  ms(1, false);
  // Requests a stop of mailbox 1. The transmission then finishes without success, which the
  // transmit interrupt counts and must still acknowledge.
  gd32::can_regs(CAN1).TSTAT = gd32::can_tstat_mst(1);
  ms(1, false);
  EXPECT_EQ(ISRCntrTxUnsuccessful, 1u);
  // Bits 8 to 15 are mailbox 1's share of the status register.
  EXPECT_EQ(gd32::can_regs(CAN1).TSTAT & 0xFF00u, 0u);
  EXPECT_EQ(CANMessageSend(CAN1, 1, &m), 0u) << "the mailbox is free again";
}

TEST_F(CanBinding, ReceiveInterruptWithEmptyFifoDispatchesNothing) {
  // Starts from a state the fixture does not set, so a command wrongly dispatched from leftover
  // register contents could show as a change.
  co1_vars.co_nodeState = OPERATIONAL;
  co_CAN_ISR_RX_calc(&co1_vars);
  EXPECT_EQ(co1_vars.co_nodeState, OPERATIONAL);
  EXPECT_EQ(unprocessedStatus, 0u);
}

TEST_F(CanBinding, SyncFrameIsRecordedAsUnprocessed) {
  send(frame(0x080, 0));
  // The filter accepts SYNC and the interrupt runs, but no service takes the frame, so its filter
  // number is stored instead.
  EXPECT_EQ(unprocessedStatus, MBOX_RX_SYNC);
  EXPECT_EQ(co_tempISRcntr, 1u);
}

TEST_F(CanBinding, ReinitialisationKeepsTheOtherControllersBanks) {
  // CAN0 re-initialised while CAN1 runs: CAN1's banks stay enabled.
  const uint32_t can1_banks = gd32::can_regs(CAN0).FW & 0x0FFFC000u;
  // The filter banks of both controllers are enabled in CAN0's registers, with CAN1's from bank 14
  // up. Seven banks give 0x7F << 14.
  ASSERT_EQ(can1_banks, 0x7Fu << 14);
  // A record of its own keeps co1_vars, and with it the running CAN1 channel, out of this
  // initialisation.
  TCo_OdVars other = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  other.nodeStatus.settingsIsCorrect = 1;
  other.CANRegs = CO_CAN0_REGS;
  other.co_nodeID = 9;
  other.co_bitRate = 3;
  co_CANInit(&other);
  EXPECT_EQ(gd32::can_regs(CAN0).FW, (0x7Fu << 14) | 0x7Fu);
  // The enable bits alone do not prove reception, so a request must still get through on CAN1.
  send(frame(0x600 + kNode, 8, {0x40, 0x00, 0x50, 0x01}));
  EXPECT_EQ(ISRCntrRSDOreq, 1u);
}

}  // namespace
