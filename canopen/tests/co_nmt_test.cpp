// Node states, NMT commands, heartbeat production, acceptance, supervision and the way back to
// operational, against the test binding and counted milliseconds of 1 ms work.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "canopen/tests/proto/proto_node.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

namespace {

using namespace proto;

constexpr uint16_t kPeer = 7;

class Nmt : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

bool accepted(uint16_t node) { return (rec().co_heartbeatFlag0 >> node) & 1u; }
bool present(uint16_t node) { return (rec().co_devicePresentFlag0 >> node) & 1u; }

// The transmit completion of the own heartbeat, as the binding reports it.
void heartbeat_completes() {
#if FW_IMAGE_K1921
  co_heartbeatWasSent(&rec());
  co_toOperational(&rec());
#else
  drain();
#endif
}

// Milliseconds from..to of 1 ms work; peer heartbeats (state) are delivered at the given ms
// before that ms's work. Returns the ms of every own heartbeat with the state it carried.
struct Beat {
  unsigned t;
  uint8_t state;
  bool operator==(const Beat&) const = default;
};
std::vector<Beat> run(unsigned from, unsigned to, const std::set<unsigned>& peerAt = {}, uint8_t peerState = 5) {
  std::vector<Beat> own;
  for (unsigned t = from; t <= to; ++t) {
    if (peerAt.count(t)) heartbeat_from(kPeer, peerState);
    for (const auto& f : ms()) {
      if (f.id == 0x700u + kNode) {
#if !FW_IMAGE_K1921
        EXPECT_EQ(f.len, 1u);  // a K1921 object's length is fixed when it is set up
#endif
        EXPECT_EQ(f.slot, kHeartbeatSlot);
        own.push_back({t, f.data[0]});
#if FW_IMAGE_K1921
        heartbeat_completes();
#endif
      }
    }
  }
  return own;
}

// ---------------------------------------------------------------------------------------------

TEST_F(Nmt, HeartbeatAcceptanceByOwnStateAndSenderState) {
  const uint16_t states[] = {BOOTUP, STOPPED, OPERATIONAL, PREOPERATIONAL};
  // accepted[own][sender], in the order of `states`.
  const bool want[4][4] = {
      {false, false, false, false},  // own 0: never
      {true, true, true, true},      // own 4: any sender
      {false, false, true, false},   // own 5: only an operational sender
      {true, false, true, true},     // own 127: any sender but a stopped one
  };
  for (int o = 0; o < 4; ++o) {
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(::testing::Message() << "own " << states[o] << " sender " << states[s]);
      start();
      rec().co_nodeState = states[o];
      receive(MBOX_RX_HEARTBEAT, 0x700u + kPeer, Bytes{static_cast<uint8_t>(states[s])}, co_heartbeatWasReceived, 1);
      EXPECT_EQ(accepted(kPeer), want[o][s]);
      EXPECT_TRUE(present(kPeer));
      EXPECT_EQ(rec().co_deviceGlobalPresent0 >> kPeer & 1u, 1u);
      EXPECT_EQ(co_heartbeatAccepted(states[o], states[s]), want[o][s]);
    }
  }
}

TEST_F(Nmt, FlagSetIgnoresNodeZeroAndAbove127AndReachesNode127) {
  co_flagSet(&rec(), 0, CO_HEART_NORM);
  co_flagSet(&rec(), 128, CO_HEART_GLOB);
  EXPECT_EQ(rec().co_heartbeatFlag0 | rec().co_devicePresentFlag0, 0u);
  co_flagSet(&rec(), 127, CO_HEART_NORM);
  co_flagSet(&rec(), 32, CO_HEART_GLOB);
  EXPECT_EQ(rec().co_heartbeatFlag3, 0x80000000u);
  EXPECT_EQ(rec().co_devicePresentFlag1, 0x1u);
  EXPECT_EQ(rec().co_deviceGlobalPresent1, 0x1u);
}

TEST_F(Nmt, StartUpFirstHeartbeatAt1000msOperationalOnlyOnceItWentOut) {
  // t=1..999 nothing · t=1000 heartbeat (state 127) handed to the binding · its completion
  // moves the node to 5 · TPDO1 (event timer 100 ms) first at t=1100.
  *co_PDOmappingWord(&rec(), CO_PDO_KIND_TPDO, 1, 1) = map(0x5000, 1);
  co_PDOmappingInit(&rec(), CO_PDO_KIND_TPDO, 1, 4);
  for (unsigned t = 1; t <= 999; ++t) co_1ms_calc(&rec());
  EXPECT_TRUE(sent().empty());
  co_1ms_calc(&rec());  // t = 1000
#if FW_IMAGE_K1921
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 0x700u + kNode);
  EXPECT_EQ(frames[0].data[0], PREOPERATIONAL);
#else
  EXPECT_TRUE(fake_can::tx_busy(CO_CAN1_REGS, MBOX_TX_OTHER));
#endif
  EXPECT_EQ(rec().co_nodeState, PREOPERATIONAL);
  heartbeat_completes();
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  EXPECT_TRUE(present(kNode));
  EXPECT_TRUE(accepted(kNode));
  std::vector<unsigned> tpdo;
  for (unsigned t = 1001; t <= 1100; ++t) {
    for (const auto& f : ms()) {
      if (f.id == 0x180u + kNode) tpdo.push_back(t);
    }
  }
  EXPECT_EQ(tpdo, std::vector<unsigned>{1100});
}

TEST_F(Nmt, HeartbeatEveryPeriodCarriesTheState) {
  rec().co_PHBT = 300;  // takes effect at the next reload (t=1000)
  EXPECT_EQ(run(1, 1600), (std::vector<Beat>{{1000, 127}, {1300, 5}, {1600, 5}}));
}

TEST_F(Nmt, SilentSupervisedNodeStopsTheNodeAndRecoveryTakesTwoEvents) {
  // Node 7 supervised, window 2000 ms.
  //   t=100 peer heartbeat: the first event with every supervised node heard: 127 -> 5
  //   peer at 600, 1100, then silent · window 0-2000 heard it · window 2001-4000 silent:
  //   t=4000 -> 4, code 8130 · t=5000 own heartbeat (state 4): peer still unheard, stays 4
  //   t=5500 peer back: 4 -> 127 · t=6000 own heartbeat: 127 -> 5
  rec().co_heartbeatMask0 = 1u << kPeer;
  run(1, 99);
  EXPECT_EQ(rec().co_nodeState, PREOPERATIONAL);
  run(100, 100, {100});
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  run(101, 3999, {600, 1100});
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  EXPECT_EQ(rec().co_emergencyErrorCode, 0);
  run(4000, 4000);
  EXPECT_EQ(rec().co_nodeState, STOPPED);
  EXPECT_EQ(rec().co_emergencyErrorCode, CO_EEC_HEARTBEAT_LOST);
  EXPECT_EQ(rec().co_emcyNewState, STOPPED);
  EXPECT_EQ(run(4001, 5499), (std::vector<Beat>{{5000, 4}}));
  EXPECT_EQ(rec().co_nodeState, STOPPED);
  run(5500, 5500, {5500});
  EXPECT_EQ(rec().co_nodeState, PREOPERATIONAL);
  EXPECT_EQ(run(5501, 6000), (std::vector<Beat>{{6000, 127}}));
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  EXPECT_EQ(rec().co_emergencyErrorCode, CO_EEC_HEARTBEAT_LOST);  // kept until the next start
}

TEST_F(Nmt, SupervisedNodeReportingStoppedIsNotAcceptedByAnOperationalNode) {
  // Operational, node 7 supervised and heard in the last window, now sending state 4 every
  // 500 ms: present, never accepted, so the window ending at t=2000 stops the node.
  rec().co_heartbeatMask0 = 1u << kPeer;
  rec().co_flagBackUp0 = 1u << kPeer;
  rec().co_nodeState = OPERATIONAL;
  run(1, 1999, {250, 750, 1250, 1750}, STOPPED);
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  EXPECT_TRUE(present(kPeer));
  EXPECT_FALSE(accepted(kPeer));
  run(2000, 2000);
  EXPECT_EQ(rec().co_nodeState, STOPPED);
  EXPECT_EQ(rec().co_emergencyErrorCode, CO_EEC_HEARTBEAT_LOST);
}

TEST_F(Nmt, NoRecoveryAfterARestoreFailureOrWithRecoveryOff) {
  for (int withRecovery = 0; withRecovery < 2; ++withRecovery) {
    start();
    rec().co_nodeState = STOPPED;
    if (withRecovery) {
      rec().co_emergencyErrorCode = CO_EEC_RESTORE_FAILED;
    } else {
      rec().co_heartbeatAutoRecovery = 0;
    }
    heartbeat_from(kPeer, OPERATIONAL);
    heartbeat_from(kPeer, OPERATIONAL);
    EXPECT_EQ(rec().co_nodeState, STOPPED);
  }
}

TEST_F(Nmt, NoAutomaticStartWhenSwitchedOff) {
  rec().co_heartbeatAutoStart = 0;
  run(1, 1000);
  EXPECT_EQ(rec().co_nodeState, PREOPERATIONAL);
}

TEST_F(Nmt, PeriodZeroSilencesTheHeartbeatAndWindowZeroNeverEnds) {
  // co_PHBT 0: reloaded with 0 at t=1000, so the next decrement wraps (2^32 ms to the next).
  // co_CHBT 0 loaded at the first window end (t=2000): no window ends after it.
  rec().co_PHBT = 0;
  rec().co_CHBT = 0;
  rec().co_heartbeatMask0 = 1u << kPeer;
  rec().co_nodeState = OPERATIONAL;
  rec().co_flagBackUp0 = 1u << kPeer;
  heartbeat_from(kPeer, OPERATIONAL);
  EXPECT_EQ(run(1, 6000), (std::vector<Beat>{{1000, 5}}));
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);  // the window of 0-2000 heard the peer
  EXPECT_EQ(rec().co_flagBackUp0, (1u << kPeer) | (1u << kNode));  // and the own heartbeat
}

// ---------------------------------------------------------------------------------------------
// NMT commands by addressing, per image.

bool reinitRequested() {
#if FW_IMAGE_K1921
  return rec().co_requestCANInit == 1;
#else
  return rec().co_requestReInit == 1;
#endif
}

TEST_F(Nmt, CommandsByAddressing) {
  struct Row {
    uint8_t cmd;
    uint16_t from;
    uint16_t to;
    bool reinit;
    bool reset;
  };
  const bool k1921 = FW_IMAGE_K1921;
  const Row rows[] = {
      {CO_NMT_START, PREOPERATIONAL, OPERATIONAL, false, false},
      {CO_NMT_STOP, OPERATIONAL, STOPPED, false, false},
      {CO_NMT_PREOPERATIONAL, OPERATIONAL, PREOPERATIONAL, false, false},
      // Reset node: the board's software reset on the K1921 images, nothing on dio_module.
      {CO_NMT_RESET_NODE, OPERATIONAL, OPERATIONAL, false, k1921},
      // Reset communication: the state stays; the background re-initialises.
      {CO_NMT_RESET_COMMUNICATION, OPERATIONAL, OPERATIONAL, true, false},
      {0x7F, OPERATIONAL, OPERATIONAL, false, false},
  };
  for (const Row& r : rows) {
    for (uint8_t target : {uint8_t{0}, static_cast<uint8_t>(kNode), uint8_t{kNode + 1}}) {
      SCOPED_TRACE(::testing::Message() << "command 0x" << std::hex << int(r.cmd) << " to " << std::dec
                                        << int(target));
      start();
      rec().co_nodeState = r.from;
      receive(MBOX_RX_NMT, 0x000, Bytes{r.cmd, target}, co_receiveNMT, 2);
      const bool forUs = target == 0 || target == kNode;
      EXPECT_EQ(rec().co_nodeState, forUs ? r.to : r.from);
      EXPECT_EQ(reinitRequested(), forUs && r.reinit);
      EXPECT_EQ(g_resetCPU_calls, (forUs && r.reset) ? 1u : 0u);
    }
  }
}

#if !FW_IMAGE_K1921
TEST_F(Nmt, ResetCommunicationReResolvesAndReinitialisesInTheNextBackgroundPass) {
  rec().InterfaceReinitHandler = co_CANInit;
  rec().co_nodeState = OPERATIONAL;
  rec().co_TPDO1_1Mapping = map(0x5000, 1);  // stored, not yet resolved
  receive(MBOX_RX_NMT, 0x000, Bytes{CO_NMT_RESET_COMMUNICATION, 0}, co_receiveNMT, 2);
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0001);
  co_Background(&rec());
  EXPECT_EQ(rec().co_nodeState, OPERATIONAL);
  EXPECT_TRUE(rec().co_PDOMappingFlags & 0x0001);
  EXPECT_EQ(fake_can::can_init_calls(), 1u);
  EXPECT_EQ(rec().co_requestReInit, 0);
}

TEST_F(Nmt, NodeIdWrittenBySdoTakesEffectAtTheNextBackgroundPass) {
  rec().InterfaceReinitHandler = co_CANInit;
  const auto answer = sdo(download(0x2000, 0, 12));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].id, 0x580u + kNode);
  co_Background(&rec());
  EXPECT_EQ(rec().co_TPDO1COBID, 0x180u + 12);
  EXPECT_EQ(rec().co_TPDO8COBID, 0x500u + 12);
  EXPECT_EQ(fake_can::can_init_calls(), 1u);
  // The heartbeat goes out on the new identifier.
  rec().co_prodHBTimeCounter = 1;
  const auto beat = ms();
  ASSERT_EQ(beat.size(), 1u);
  EXPECT_EQ(beat[0].id, 0x700u + 12);
}
#endif

// ---------------------------------------------------------------------------------------------
// A heartbeat arriving while the 1 ms interrupt ends the window.

constexpr int kCanIrq = 3;
fw::Vector g_vectors[16 + 8];
void can_rx_isr() { heartbeat_from(kPeer, PREOPERATIONAL); }

TEST_F(Nmt, HeartbeatArrivingAtTheWindowEndCountsInTheNewWindow) {
  fw::host::nvic().reset();
  for (auto& v : g_vectors) v = nullptr;
  g_vectors[16 + kCanIrq] = can_rx_isr;
  fw::set_vector_table(g_vectors);
  NVIC_EnableIRQ(kCanIrq);
  rec().co_consHBTimeCounter = 1;  // the window ends in this millisecond
  // The CAN interrupt fires right between the copy of the flags and their clearing.
  fw::host::arm_preempt("co_checkForCHBT.copy", kCanIrq);
  co_checkForCHBT(&rec());
  EXPECT_EQ(fw::host::nvic().count(kCanIrq), 1u);
  // It ran after the window was closed, so its flags belong to the new window.
  EXPECT_TRUE(accepted(kPeer));
  EXPECT_TRUE(present(kPeer));
  EXPECT_EQ(rec().co_flagBackUp0, 0u);
  EXPECT_EQ(rec().co_consHBTimeCounter, rec().co_CHBT);
  fw::host::nvic().reset();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Frames shorter than they need: an NMT command without its node byte would read as "all
// nodes", a heartbeat without its state byte as "boot-up". They change nothing, are counted,
// and the node still obeys the complete frames that follow.

struct ShortRow {
  const char* name;
  uint16_t obj;
  uint32_t id;
  Bytes data;
  uint32_t len;
};
const ShortRow kShortNmtAndHeartbeat[] = {
    {"nmt_stop_without_node_byte", MBOX_RX_NMT, 0x000, Bytes{CO_NMT_STOP}, 1},
    {"nmt_start_empty", MBOX_RX_NMT, 0x000, Bytes{CO_NMT_START, 0}, 0},
    {"nmt_reset_comm_without_node_byte", MBOX_RX_NMT, 0x000, Bytes{CO_NMT_RESET_COMMUNICATION}, 1},
    {"heartbeat_without_state", MBOX_RX_HEARTBEAT, 0x700u + kPeer, Bytes{5}, 0},
};

TEST_F(Nmt, ShortNmtAndHeartbeatFramesChangeNothingAndAreCounted) {
  uint16_t counted = 0;
  for (const ShortRow& row : kShortNmtAndHeartbeat) {
    SCOPED_TRACE(row.name);
    receive(row.obj, row.id, row.data, row.obj == MBOX_RX_NMT ? co_receiveNMT : co_heartbeatWasReceived, row.len);
    EXPECT_EQ(rec().co_nodeState, PREOPERATIONAL);
    EXPECT_FALSE(present(kPeer));
    EXPECT_FALSE(accepted(kPeer));
#if FW_IMAGE_K1921
    EXPECT_EQ(rec().co_requestCANInit, 0);
#else
    EXPECT_EQ(rec().co_requestReInit, 0);
#endif
    EXPECT_EQ(rec().co_shortFrames, ++counted);
    EXPECT_EQ(rec().co_deviceErrorState >> 24, counted) << "0x2017 shows the count";
  }
  // The complete frames are obeyed.
  receive(MBOX_RX_NMT, 0x000, Bytes{CO_NMT_STOP, 0}, co_receiveNMT, 2);
  EXPECT_EQ(rec().co_nodeState, STOPPED);
  receive(MBOX_RX_HEARTBEAT, 0x700u + kPeer, Bytes{5}, co_heartbeatWasReceived, 1);
  EXPECT_TRUE(present(kPeer));
  EXPECT_EQ(rec().co_shortFrames, counted);
}
