// The CAN module model against the choices named in can.h and can_model.h, driven through the
// register block exactly as firmware drives it.
#include "platform/k1921/models/can_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/cortex_m.h"
#include "platform/host/can_line.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/core/fw_irq.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"
#include "platform/k1921/can.h"

using namespace k1921;
using fw::host::CanFrame;
using fw::host::CanLine;
using fw::host::CanProbe;

namespace {

fw::host::VClock& vclk() { return fw::host::clock(); }
// With the core clock at 100 MHz, divide by 8 and BRP 9 give quanta of 80 ticks; a bit is 1 + (6 +
// 1) + (1 + 1) = 10 quanta, so 800 ticks or 125 kbit/s. The frame times expected below count on
// these 800 ticks.
constexpr uint32_t k125k = 125000;
constexpr uint32_t kNbtr125k = NBTR_DIV8::mask | NBTR_BRP::val(9) | NBTR_TSEG1::val(6) | NBTR_TSEG2::val(1) |
                               NBTR_SJW::val(1);

// A handler that serves one pending bit of MSPND[0] per entry, as firmware would.
std::vector<unsigned> g_served;
// MSID names the lowest pending bit that MSIMASK lets through; a value of 32 or more means there
// is nothing to serve. Writing 0 to a MSPND bit clears it and writing 1 leaves it, so the
// complement takes back only bit b. Any bit still pending has to bring another entry.
void line1_isr() {
  const uint32_t b = NT_CAN()->MSID[0] & 0x3Fu;
  if (b < 32) {
    NT_CAN()->MSPND[0] = ~(1u << b);
    g_served.push_back(b);
  }
}
void line2_isr() { g_served.push_back(1000); }
// The first 16 entries belong to the core's own exceptions, so interrupt n sits at index 16 + n.
fw::Vector g_table[16 + 132];

// The length and the bytes are independent: frame(0x701, 1) names no data and leaves the data as
// CanFrame initialises it. The list must not be longer than the data array.
CanFrame frame(uint16_t id, uint8_t dlc, std::initializer_list<uint8_t> bytes = {}) {
  CanFrame f;
  f.id = id;
  f.dlc = dlc;
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

// Each test gets a fresh module whose node 0 shares a line with a 125 kbit/s probe, which
// acknowledges and records what the node sends. The usual order is enable_module(), start_node(),
// then the object set-ups, because the panel takes commands only once list initialisation is over.
// In these tests node 0 works with the objects of list 1.
class CanModel : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    fw::host::nvic().reset();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + CAN1_IRQn] = line1_isr;
    g_table[16 + CAN2_IRQn] = line2_isr;
    // The table must be filled before an interrupt is enabled, and g_served is global, so it would
    // otherwise carry entries over from the preceding test.
    fw::set_vector_table(g_table);
    g_served.clear();
    can.attach(0, &line);
    line.attach(&peer);
  }
  CanRegs& regs() { return *NT_CAN(); }

  // Both waits are needed: clearing the disable request takes effect only after a delay, and the
  // panel is then busy building the lists. Polling itself moves virtual time on, so the loops end
  // without an explicit advance.
  void enable_module() {
    regs().CLC = 0;
    while (CLC_DISS::get(regs().CLC) != 0) {
    }
    while ((regs().PANCTR & (PANCTR_BUSY::mask | PANCTR_RBUSY::mask)) != 0) {
    }
  }
  // Waits for the end of the command because its effect appears only then, and a command written
  // while BUSY is set is dropped.
  void panel(uint32_t cmd, uint32_t ar1, uint32_t ar2) {
    regs().PANCTR = PANCTR_PANCMD::val(cmd) | PANCTR_PANAR1::val(ar1) | PANCTR_PANAR2::val(ar2);
    while ((regs().PANCTR & PANCTR_BUSY::mask) != 0) {
    }
  }
  void start_node(unsigned n, uint32_t nbtr = kNbtr125k) {
    CanNodeRegs& node = regs().NODE[n];
    // NBTR accepts writes only while CCE is set. INIT keeps the node off the bus until its timing
    // is complete; the final 0 clears both bits and lets it take part.
    node.NCR = NCR_INIT::mask | NCR_CCE::mask;
    regs().FDR = FDR_STEP::val(0x3FF) | FDR_DM::val(FDR_DM_NORMAL);
    node.NBTR = nbtr;
    node.NCR = 0;
  }
  // The object is invalid while its fields change, and becomes valid as the last step, so no frame
  // can match a half-written set-up. A mask bit of 1 means that the identifier bit must match. The
  // list number also serves as the interrupt line, and MPN = a makes object 20 report in bit 20 of
  // MSPND[0].
  void setup_rx(unsigned a, unsigned list, uint32_t id, uint32_t mask, bool mide, bool rxie = true) {
    CanMsgObj& mo = regs().MO[a];
    mo.MOCTR = MOCTR_INVALIDATE;
    mo.MOCTR = MOCTR_SETUP_RX;
    mo.MOAR = MOAR_PRI::val(MOAR_PRI_BY_ID) | MOAR_ID::val(id << kStdIdShift);
    mo.MOAMR = MOAMR_AM::val(mask) | (mide ? MOAMR_MIDE::mask : 0u);
    mo.MOFCR = MOFCR_DLC::val(8) | (rxie ? MOFCR_RXIE::mask : 0u);
    mo.MOIPR = MOIPR_RXINP::val(list) | MOIPR_MPN::val(a);
    panel(PANCMD_STATIC_ALLOC, a, list);
    mo.MOCTR = MOCTR_VALIDATE;
  }
  // Same order as setup_rx(). The set-up word clears TXRQ, so the object sends nothing until
  // send() requests it.
  void setup_tx(unsigned a, unsigned list, uint32_t id, uint32_t dlc, bool txie = true) {
    CanMsgObj& mo = regs().MO[a];
    mo.MOCTR = MOCTR_INVALIDATE;
    mo.MOCTR = MOCTR_SETUP_TX;
    mo.MOAR = MOAR_PRI::val(MOAR_PRI_BY_ID) | MOAR_ID::val(id << kStdIdShift);
    mo.MOAMR = 0x3FFFFFFFu;
    mo.MOFCR = MOFCR_DLC::val(dlc) | (txie ? MOFCR_TXIE::mask : 0u);
    mo.MOIPR = MOIPR_TXINP::val(list) | MOIPR_MPN::val(a);
    panel(PANCMD_STATIC_ALLOC, a, list);
    mo.MOCTR = MOCTR_VALIDATE;
  }
  // Data is written while the object is invalid, so the node cannot pick up a mixture of old and
  // new bytes. The lowest byte of lo goes out first: 0x44332211 is sent as 11 22 33 44.
  void send(unsigned a, uint32_t lo, uint32_t hi) {
    CanMsgObj& mo = regs().MO[a];
    mo.MOCTR = MOCTR_INVALIDATE;
    mo.MODATAL = lo;
    mo.MODATAH = hi;
    mo.MOCTR = MOCTR_REQUEST_TX;
    mo.MOCTR = MOCTR_VALIDATE;
  }

  // Members are destroyed in reverse order, so the line outlives both the module and the probe
  // attached to it.
  CanLine line;
  CanProbe peer{k125k};
  model::CanModule can;
};

}  // namespace

TEST_F(CanModel, RegisterBlockSitsAtTheChosenAddresses) {
  EXPECT_EQ(fw::host::chip_address_of(&regs().PANCTR), 0x800701C4u);
  EXPECT_EQ(fw::host::chip_address_of(&regs().NODE[1].NBTR), 0x80070310u);
  // An object takes 32 bytes with MOSTAT at 0x1C, so object 130 has it at 0x8007205C.
  EXPECT_EQ(fw::host::chip_address_of(&regs().MO[130].MOSTAT), 0x80071000u + 130u * 32u + 0x1Cu);
  // Reset state: module disabled, nodes in INIT, masks open, every object in list 0.
  EXPECT_EQ(regs().CLC & 3u, 3u);
  EXPECT_EQ(regs().NODE[0].NCR & NCR_INIT::mask, NCR_INIT::mask);
  EXPECT_EQ(regs().MO[7].MOAMR, 0x3FFFFFFFu);
  // SIZE holds the number of objects minus one, so 255 stands for all 256; an empty list is told
  // by its EMPTY flag instead.
  EXPECT_EQ(regs().LIST[0], LIST_BEGIN::val(0) | LIST_END::val(255) | LIST_SIZE::val(255));
  EXPECT_EQ(regs().LIST[1], LIST_EMPTY::mask);
  EXPECT_EQ(regs().MSID[0], MSID_NONE);
}

TEST_F(CanModel, EnableAndListInitialisationTakeTimeAndPollsEnd) {
  // t=0 DISR cleared · t=64 DISS reads 0 · t=64+512 list initialisation done (BUSY 0).
  regs().CLC = 0;
  // The first read still shows the module disabled, since the 64 ticks have not yet passed.
  EXPECT_EQ(CLC_DISS::get(regs().CLC), 1u);
  unsigned polls = 0;
  while (CLC_DISS::get(regs().CLC) != 0) ++polls;
  EXPECT_GE(vclk().now(), model::CanModule::kEnableTicks);
  // The bound ties the number of polls to virtual time: one read per kPollTicks, plus one for
  // rounding.
  EXPECT_LE(polls, model::CanModule::kEnableTicks / model::CanModule::kPollTicks + 1);
  EXPECT_NE(regs().PANCTR & PANCTR_BUSY::mask, 0u);
  while ((regs().PANCTR & PANCTR_BUSY::mask) != 0) {
  }
  EXPECT_GE(vclk().now(), model::CanModule::kEnableTicks + model::CanModule::kListInitTicks);
}

TEST_F(CanModel, PanelAllocatesToTheEndOfAListAndIgnoresCommandsWhileBusy) {
  enable_module();
  regs().PANCTR = PANCTR_PANCMD::val(PANCMD_STATIC_ALLOC) | PANCTR_PANAR1::val(16) | PANCTR_PANAR2::val(1);
  EXPECT_NE(regs().PANCTR & PANCTR_BUSY::mask, 0u);
  EXPECT_TRUE(can.list(1).empty());  // takes effect at the end of the command
  // The command for object 99 comes while the one for object 16 is running. It is dropped and
  // counted, not queued, which is why 99 is absent from the list checked below.
  regs().PANCTR = PANCTR_PANCMD::val(PANCMD_STATIC_ALLOC) | PANCTR_PANAR1::val(99) | PANCTR_PANAR2::val(1);
  EXPECT_EQ(can.panel_commands_ignored(), 1u);
  while ((regs().PANCTR & PANCTR_BUSY::mask) != 0) {
  }
  panel(PANCMD_STATIC_ALLOC, 20, 1);
  panel(PANCMD_STATIC_ALLOC, 30, 1);
  panel(PANCMD_STATIC_ALLOC, 16, 1);  // already in list 1: moves to its end
  EXPECT_EQ(can.list(1), (std::vector<uint8_t>{20, 30, 16}));
  EXPECT_EQ(regs().LIST[1], LIST_BEGIN::val(20) | LIST_END::val(16) | LIST_SIZE::val(2));
  // Object 30 is in the middle of 20, 30, 16, so both of its neighbours can be checked.
  const uint32_t st = regs().MO[30].MOSTAT;
  EXPECT_EQ(MOSTAT_LIST::get(st), 1u);
  EXPECT_EQ(MOSTAT_PPREV::get(st), 20u);
  EXPECT_EQ(MOSTAT_PNEXT::get(st), 16u);
  // Three of 256 objects have left list 0; 253 remain, and SIZE reads one less.
  EXPECT_EQ(LIST_SIZE::get(regs().LIST[0]), 252u);
  panel(PANCMD_INIT_LISTS, 0, 0);
  EXPECT_TRUE(can.list(1).empty());
  EXPECT_EQ(MOSTAT_LIST::get(regs().MO[30].MOSTAT), 0u);
}

TEST_F(CanModel, MoctrSetsAndResetsFlagsAndMostatReadsThemBack) {
  struct Row {
    const char* name;
    uint32_t before;
    uint32_t write;
    uint32_t after;
  };
  const Row rows[] = {
      {"set only", 0, MOCTR_SET(MO_TXRQ | MO_DIR), MO_TXRQ | MO_DIR},
      {"reset only", MO_RXPND | MO_TXPND | MO_NEWDAT, MOCTR_RES(MO_RXPND | MO_TXPND), MO_NEWDAT},
      {"set and reset together leave the flag", MO_MSGVAL, MOCTR_SET(MO_MSGVAL | MO_RXEN) | MOCTR_RES(MO_MSGVAL | MO_DIR),
       MO_MSGVAL | MO_RXEN},
      {"transmit set-up word", MO_RXPND | MO_TXRQ | MO_RXEN | MO_MSGVAL, MOCTR_SETUP_TX,
       MO_RXEN | MO_MSGVAL | MO_TXEN0 | MO_TXEN1 | MO_DIR},
      {"receive set-up word", MO_TXEN0 | MO_TXEN1 | MO_DIR | MO_NEWDAT, MOCTR_SETUP_RX, MO_RXEN},
  };
  for (const Row& r : rows) {
    CanMsgObj& mo = regs().MO[40];
    // The rows share one object, so all flags are reset before the row's starting flags are set.
    mo.MOCTR = MOCTR_RES(MO_FLAGS);
    mo.MOCTR = MOCTR_SET(r.before);
    mo.MOCTR = r.write;
    EXPECT_EQ(mo.MOSTAT & MO_FLAGS, r.after) << r.name;
    EXPECT_EQ(can.flags(40), r.after) << r.name;
  }
}

TEST_F(CanModel, BitRateFollowsNbtrAndNbtrNeedsCce) {
  enable_module();
  struct Row {
    uint32_t div8, brp;
    uint32_t rate;
  };
  // The rate is 100 MHz / (8 or 1) / (BRP + 1) / 10 quanta. For example 100 MHz / 8 / 25 / 10 = 50
  // kbit/s, and 100 MHz / 40 / 10 = 250 kbit/s.
  const Row rows[] = {{1, 9, 125000}, {1, 24, 50000}, {0, 39, 250000}, {0, 19, 500000}, {0, 9, 1000000}};
  for (const Row& r : rows) {
    start_node(0, (r.div8 ? NBTR_DIV8::mask : 0u) | NBTR_BRP::val(r.brp) | NBTR_TSEG1::val(6) | NBTR_TSEG2::val(1));
    EXPECT_EQ(can.bit_rate(0), r.rate) << r.brp;
  }
  regs().NODE[0].NBTR = NBTR_BRP::val(1);  // CCE is 0 now: ignored
  EXPECT_EQ(can.bit_rate(0), 1000000u);
  regs().NODE[0].NCR = NCR_INIT::mask;
  EXPECT_EQ(can.bit_rate(0), 0u);  // in INIT the node takes no part
}

TEST_F(CanModel, AcceptanceByIdentifierMaskAndListOrder) {
  enable_module();
  start_node(0);
  // Object 16 exact 0x000 first in the list, then two objects that also accept 0x000.
  setup_rx(16, 1, 0x000, 0x1FFFFFFF, true);
  // The mask 0x1E03FFFF compares only the top four of the eleven standard identifier bits, so
  // 0x181 to 0x1FF match whatever their low seven bits are, while 0x200 and 0x17F do not.
  setup_rx(20, 1, 0x181, 0x1E03FFFF, true);  // function code 0x180
  setup_rx(22, 1, 0x000, 0x1FFFFFFF, true);  // an unused object left at 0
  setup_rx(29, 1, 0x605, 0x1FFC0000, false);
  setup_rx(30, 1, 0x700, 0x1E03FFFF, true);
  struct Row {
    uint16_t id;
    int obj;  // -1: no object takes it
  };
  const Row rows[] = {{0x000, 16}, {0x181, 20}, {0x183, 20}, {0x1FF, 20}, {0x200, -1}, {0x605, 29}, {0x606, -1},
                      {0x700, 30}, {0x77F, 30}, {0x780, -1}, {0x17F, -1}};
  for (const Row& r : rows) {
    // Flags left from the previous row would be taken for a reception in this one.
    for (unsigned a : {16u, 20u, 22u, 29u, 30u}) regs().MO[a].MOCTR = MOCTR_RES(MO_NEWDAT | MO_RXPND);
    can.receive(0, frame(r.id, 2, {0xAB, 0xCD}));
    int got = -1;
    // The search keeps the last flagged object, so if 0x000 were also stored in object 22 the
    // result would be 22 and not the expected 16.
    for (unsigned a : {16u, 20u, 22u, 29u, 30u}) {
      if (regs().MO[a].MOSTAT & MO_NEWDAT) got = static_cast<int>(a);
    }
    EXPECT_EQ(got, r.obj) << std::hex << r.id;
    if (got >= 0) {
      const CanMsgObj& mo = regs().MO[static_cast<unsigned>(got)];
      // Reception overwrites the identifier in MOAR, so object 20 holds 0x183 after that row. It
      // still takes 0x1FF, because the mask compares only the function code.
      EXPECT_EQ(MOAR_ID::get(mo.MOAR) >> kStdIdShift, r.id);  // the received identifier
      EXPECT_EQ(mo.MODATAL & 0xFFFFu, 0xCDABu);
      EXPECT_EQ(MOFCR_DLC::get(mo.MOFCR), 2u);
    }
  }
  // A frame that overwrites unread data marks the loss.
  can.receive(0, frame(0x701, 1));
  // Object 30 still has NEWDAT set from 0x701, so this second frame replaces data nobody has read.
  can.receive(0, frame(0x702, 1));
  EXPECT_NE(regs().MO[30].MOSTAT & MO_MSGLST, 0u);
}

TEST_F(CanModel, PendingBitsMsidAndOneEntryPerServedBit) {
  enable_module();
  start_node(0);
  setup_rx(20, 1, 0x181, 0x1FFFFFFF, true);
  setup_rx(30, 1, 0x700, 0x1E03FFFF, true);
  regs().MSIMASK = 0xFFFFFFFFu;
  {
    fw::IrqGuard g;  // both frames arrive while interrupts are masked
    can.receive(0, frame(0x701, 1));
    can.receive(0, frame(0x181, 8));
    EXPECT_EQ(regs().MSPND[0], (1u << 20) | (1u << 30));
    // MSID goes by bit number, not by arrival: object 30 received first, yet 20 is reported until
    // MSIMASK hides it.
    EXPECT_EQ(regs().MSID[0], 20u);
    regs().MSIMASK = ~(1u << 20);
    EXPECT_EQ(regs().MSID[0], 30u);
    regs().MSIMASK = 0xFFFFFFFFu;
    // Enabled inside the guard, the interrupt waits until the guard ends. The handler then runs
    // twice, once for each pending bit, lowest first.
    NVIC_EnableIRQ(CAN1_IRQn);
  }
  EXPECT_EQ(g_served, (std::vector<unsigned>{20, 30}));
  EXPECT_EQ(fw::host::nvic().count(CAN1_IRQn), 2u);
  EXPECT_FALSE(can.line_asserted(1));
  // With the line enabled a later frame is served at once.
  can.receive(0, frame(0x181, 8));
  EXPECT_EQ(g_served, (std::vector<unsigned>{20, 30, 20}));
}

TEST_F(CanModel, ClearingOnlyTheServedBitKeepsALaterLowerOne) {
  enable_module();
  start_node(0);
  setup_rx(16, 1, 0x000, 0x1FFFFFFF, true);
  setup_rx(20, 1, 0x181, 0x1FFFFFFF, true);
  regs().MSIMASK = 0xFFFFFFFFu;
  // CAN1_IRQn is not enabled in this test, so the handler cannot clear the bit and the test plays
  // its part step by step.
  can.receive(0, frame(0x181, 8));
  const uint32_t b = regs().MSID[0];
  ASSERT_EQ(b, 20u);
  can.receive(0, frame(0x000, 2));  // arrives between the read and the clear
  regs().MSPND[0] = ~(1u << b);
  EXPECT_EQ(regs().MSPND[0], 1u << 16);
  EXPECT_TRUE(can.line_asserted(1));
  // "Bits at and below b written 0" would have lost it:
  regs().MSPND[0] = ~((2u << 16) - 1u);
  // The mask ~0x1FFFF writes 0 to bits 0 to 16 and so takes bit 16 with it. With b = 20 the same
  // form would have cleared both frames at once.
  EXPECT_EQ(regs().MSPND[0], 0u);
}

TEST_F(CanModel, TransmitCompletesOnlyWithAnAcknowledgingPeerAndTakesTheFrameTime) {
  enable_module();
  start_node(0);
  setup_tx(14, 1, 0x705, 1);
  // Without the probe nobody acknowledges, so the node repeats the frame and TXRQ stays set.
  line.detach(&peer);
  send(14, 0x7F, 0);
  vclk().advance(vclk().ms_to_ticks(50));
  EXPECT_NE(regs().MO[14].MOSTAT & MO_TXRQ, 0u);
  EXPECT_EQ(regs().MO[14].MOSTAT & MO_TXPND, 0u);
  EXPECT_EQ(regs().MSPND[0], 0u);
  EXPECT_EQ(NSR_LEC::get(regs().NODE[0].NSR), LEC_ACK);
  // Each missing acknowledge adds 8 until 16 of them reach 128; in the error-passive state further
  // ones no longer count. The one successful frame later takes off 1, leaving 127.
  EXPECT_EQ(NECNT_TEC::get(regs().NODE[0].NECNT), 128u);  // error-passive, never bus-off
  EXPECT_FALSE(can.bus_off(0));

  // A peer joins: the next attempt completes, one frame time later.
  line.attach(&peer);
  const uint64_t t1 = vclk().now();
  vclk().advance(vclk().ms_to_ticks(3));
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0], frame(0x705, 1, {0x7F}));
  // The probe may join during a failing attempt, so the bound allows for the rest of that attempt
  // and one whole frame, at 800 ticks per bit.
  EXPECT_LE(peer.received_at()[0] - t1, 2u * 800u * fw::host::frame_bits(frame(0x705, 1, {0x7F})) + 1u);
  EXPECT_EQ(regs().MO[14].MOSTAT & MO_TXRQ, 0u);
  EXPECT_NE(regs().MO[14].MOSTAT & MO_TXPND, 0u);
  EXPECT_EQ(regs().MSPND[0], 1u << 14);
  EXPECT_EQ(NECNT_TEC::get(regs().NODE[0].NECNT), 127u);
}

TEST_F(CanModel, FrameTimeFromRequestToPeer) {
  enable_module();
  start_node(0);
  setup_tx(4, 1, 0x185, 8);
  // t=0 TXRQ · t=1 arbitration · t=1+bits*800 at the peer (125 kbit/s at 100 MHz).
  const uint64_t t0 = vclk().now();
  send(4, 0x44332211, 0x88776655);
  vclk().advance(vclk().ms_to_ticks(2));
  ASSERT_EQ(peer.received().size(), 1u);
  const CanFrame f = frame(0x185, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(peer.received()[0], f);
  EXPECT_EQ(peer.received_at()[0] - t0, 1u + 800u * fw::host::frame_bits(f));
}

TEST_F(CanModel, RewrittenBeforeItStartsOnlyTheSecondFrameIsSentDuringItBoth) {
  enable_module();
  start_node(0);
  setup_tx(12, 1, 0x585, 8, false);
  // No virtual time passes between the two calls, so the line arbitrates only after the data has
  // been replaced.
  send(12, 1, 0);
  send(12, 2, 0);  // before the line has arbitrated
  vclk().advance(vclk().ms_to_ticks(5));
  ASSERT_EQ(peer.received().size(), 1u);
  EXPECT_EQ(peer.received()[0].data[0], 2u);

  peer.clear();
  send(12, 3, 0);
  // 100 us is about 12 bits at 8 us each, well inside the frame. The frame under way keeps its own
  // data, and the new request is sent after it.
  vclk().advance(vclk().us_to_ticks(100));  // the frame of 3 is on the line now
  send(12, 4, 0);
  vclk().advance(vclk().ms_to_ticks(5));
  ASSERT_EQ(peer.received().size(), 2u);
  EXPECT_EQ(peer.received()[0].data[0], 3u);
  EXPECT_EQ(peer.received()[1].data[0], 4u);
}

TEST_F(CanModel, TransmitOrderByIdentifierAmongTheNodesObjects) {
  enable_module();
  start_node(0);
  setup_tx(4, 1, 0x285, 8, false);
  setup_tx(6, 1, 0x185, 8, false);
  setup_tx(14, 1, 0x705, 1, false);
  // Requests are made in the order 0x705, 0x285, 0x185 and all are pending when the line
  // arbitrates. The lowest identifier wins, whatever the order of requests or the object numbers:
  // 0x185 is in object 6 and 0x285 in object 4.
  send(14, 0, 0);
  send(4, 0, 0);
  send(6, 0, 0);
  vclk().advance(vclk().ms_to_ticks(5));
  ASSERT_EQ(peer.received().size(), 3u);
  EXPECT_EQ(peer.received()[0].id, 0x185);
  EXPECT_EQ(peer.received()[1].id, 0x285);
  EXPECT_EQ(peer.received()[2].id, 0x705);
}

TEST_F(CanModel, BusOffOnAShortedLineAndRecoveryAfterInitIsCleared) {
  enable_module();
  start_node(0);
  setup_tx(14, 1, 0x705, 1, false);
  line.set_fault(CanLine::Fault::shorted);
  send(14, 0x05, 0);
  vclk().advance(vclk().ms_to_ticks(40));  // 32 bit errors of 8 at about 0.46 ms each
  // 32 errors of 8 bring the count to 256, past the limit of 255. The node then sets INIT by
  // itself, which is why its bit rate reads 0.
  EXPECT_TRUE(can.bus_off(0));
  EXPECT_NE(regs().NODE[0].NSR & NSR_BOFF::mask, 0u);
  EXPECT_NE(regs().NODE[0].NCR & NCR_INIT::mask, 0u);
  EXPECT_EQ(can.bit_rate(0), 0u);
  line.set_fault(CanLine::Fault::none);
  vclk().advance(vclk().ms_to_ticks(20));
  EXPECT_TRUE(peer.received().empty());  // stays off until software clears INIT

  // t=0 INIT cleared · t=128*11 bits = 11.264 ms back on the bus · then the frame goes out.
  const uint64_t t0 = vclk().now();
  regs().NODE[0].NCR = 0;
  // One tick before the 1408 bit times end the node must still be off; the single tick after it
  // brings the node back.
  vclk().advance_to(t0 + 1408u * 800u - 1u);
  EXPECT_TRUE(can.bus_off(0));
  vclk().advance(1);
  EXPECT_FALSE(can.bus_off(0));
  EXPECT_EQ(NECNT_TEC::get(regs().NODE[0].NECNT), 0u);
  vclk().advance(vclk().ms_to_ticks(2));
  // The request made before the bus-off is still pending, so the frame goes out without another
  // send().
  EXPECT_EQ(peer.received().size(), 1u);
}

TEST_F(CanModel, ResetOfTheMachineRestoresTheResetState) {
  enable_module();
  start_node(0);
  setup_rx(16, 1, 0x000, 0x1FFFFFFF, true);
  // The test resets only the machine and calls nothing on the module, so this also checks that the
  // module takes part in a machine reset.
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  EXPECT_EQ(regs().CLC & 3u, 3u);
  EXPECT_TRUE(can.list(1).empty());
  EXPECT_EQ(can.bit_rate(0), 0u);
}
