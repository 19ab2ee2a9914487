#pragma once
// A channel (co1_vars) on the protocol tests' dictionary and the test binding, and the small
// moves the tests make with it: frames in, frames out, milliseconds of 1 ms work.
//
// The channel is bound the way the K1921 adapter's co1_Init does it (tables, co_ppcInit, PDOs,
// pre-operational) on every image, without restoring parameters, so that every test starts
// from the defaults. On dio_module it is a chip-mode channel on CAN1; a frame waits in its
// transmit mailbox until the bus takes it (`complete`), and the binding's transmit interrupt
// runs the heartbeat completion, as the GD32 binding does.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "canopen/co_msg.h"
#include "canopen/co_nmt.h"
#include "canopen/co_odvars.h"
#include "canopen/co_pdo.h"
#include "canopen/co_sdo.h"
#include "canopen/tests/proto/proto_channel.h"
#include "canopen/tests/proto/proto_vars.h"
#include "canopen/tests/support/fake_can.h"
#include "od_proto.h"
#include "platform/host/preempt.h"

namespace proto {

inline constexpr uint16_t kNode = 5;
#if FW_IMAGE_DIO
inline constexpr uint16_t kTag = 2;
#else
inline constexpr uint16_t kTag = 1;
#endif

struct Bytes {
  uint8_t b[8] = {};
  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> l) {
    unsigned i = 0;
    for (uint8_t x : l) b[i++] = x;
  }
};

inline unsigned g_resetCPU_calls = 0;
#if FW_IMAGE_K1921
inline void count_resetCPU() { ++g_resetCPU_calls; }
#endif

// Frames of the binding's log already handed to the test.
inline std::size_t g_seen = 0;

// Binds and starts the channel with node ID `node`; the record, the variables, the binding and
// the preempt points start clean.
inline void start(uint16_t node = kNode) {
  fake_can::reset();
  g_seen = 0;
  fw::host::disarm_preempts();
  proto_vars = {};
  proto_edge16 = 0;
  proto_callback_log = {};
  proto_callback_probe = nullptr;
  g_resetCPU_calls = 0;
  TCo_OdVars& v = rec();
  bind_tables(v);
  v.co_callbackTag = kTag;
#if FW_IMAGE_K1921
  v.settings.RX_PDO_Callback_ena = 1;
  v.settings.resetCPU = count_resetCPU;
#else
  v.NetworkInterface = NET_INTERFACE_CAN;
  v.CANRegs = CO_CAN1_REGS;
  v.nodeStatus.settingsIsCorrect = 1;
#endif
  v.co_nodeID = node;
  co_PDOInit(&v);
  v.co_nodeState = PREOPERATIONAL;
}


// The frames that went out since the last call. On dio_module every busy mailbox is completed
// first (the bus takes it), with the transmit interrupt's heartbeat handling.
inline std::vector<fake_can::Frame> sent() {
#if !FW_IMAGE_K1921
  for (uint16_t mb = 0; mb < 3; ++mb) {
    if (!fake_can::tx_busy(CO_CAN1_REGS, mb)) continue;
    fake_can::complete_tx(CO_CAN1_REGS, mb);
    const fake_can::Frame& f = fake_can::log().back();
    if (mb == MBOX_TX_OTHER && f.id == 0x700u + co_activeNodeID(&rec())) {
      co_heartbeatWasSent(&rec());
      co_toOperational(&rec());
    }
  }
#endif
  const auto& log = fake_can::log();
  if (g_seen > log.size()) g_seen = 0;  // the binding was reset
  std::vector<fake_can::Frame> out(log.begin() + static_cast<std::ptrdiff_t>(g_seen), log.end());
  g_seen = log.size();
  return out;
}
// Forgets what went out so far.
inline void drain() { (void)sent(); }

// Puts a frame into the receive object `obj` (the filter number on dio_module, the message
// object on the K1921 images) and runs `handler` as the receive interrupt would.
template <typename Handler>
inline void receive(uint16_t obj, uint32_t id, const Bytes& data, Handler handler, uint32_t len = 8) {
#if FW_IMAGE_K1921
  fake_can::set_rx(&rec(), obj, id, data.b, len);
  handler(&rec());
#else
  (void)obj;
  fake_can::push_rx(CO_CAN1_REGS, id, len, data.b);
  handler(&rec());
  fake_can::release_rx(CO_CAN1_REGS);
#endif
}

// An SDO request to this node; the answer frames (normally one).
inline std::vector<fake_can::Frame> sdo(const Bytes& request) {
  drain();
  receive(MBOX_RX_SDO_REQ, 0x600u + co_activeNodeID(&rec()), request, co_receiveSDOrequest);
  return sent();
}
inline Bytes upload(uint16_t index, uint8_t sub) {
  return Bytes{0x40, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub};
}
inline Bytes download(uint16_t index, uint8_t sub, uint32_t value, uint8_t cmd = 0x23) {
  return Bytes{cmd,
               static_cast<uint8_t>(index),
               static_cast<uint8_t>(index >> 8),
               sub,
               static_cast<uint8_t>(value),
               static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value >> 16),
               static_cast<uint8_t>(value >> 24)};
}
inline uint32_t le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

// A heartbeat of node `from` reporting `state`, with the operational check after it.
inline void heartbeat_from(uint16_t from, uint8_t state) {
  receive(MBOX_RX_HEARTBEAT, 0x700u + from, Bytes{state},
          [](TCo_OdVars* p) {
            co_heartbeatWasReceived(p);
            co_toOperational(p);
          },
          1);
}

// One millisecond of 1 ms work; the bus then takes what was queued. Returns what went out.
inline std::vector<fake_can::Frame> ms() {
  co_1ms_calc(&rec());
  return sent();
}

// Transmit object a TPDO, the SDO server and the heartbeat use on this image.
#if FW_IMAGE_K1921
inline uint16_t tpdo_slot(uint16_t n) {
  constexpr uint16_t k[8] = {MBOX_TX_TPDO1, MBOX_TX_TPDO2, MBOX_TX_TPDO3, MBOX_TX_TPDO4,
                             MBOX_TX_TPDO5, MBOX_TX_TPDO6, MBOX_TX_TPDO7, MBOX_TX_TPDO8};
  return k[n - 1];
}
inline constexpr uint16_t kSdoAnswerSlot = MBOX_TX_SDO_ANS;
inline constexpr uint16_t kHeartbeatSlot = MBOX_TX_HEARTBEAT;
inline constexpr uint16_t kSdoClientSlot = MBOX_TX_SDO_REQ;
#else
inline uint16_t tpdo_slot(uint16_t) { return MBOX_TX_TPDOS; }
inline constexpr uint16_t kSdoAnswerSlot = MBOX_TX_OTHER;
inline constexpr uint16_t kHeartbeatSlot = MBOX_TX_OTHER;
inline constexpr uint16_t kSdoClientSlot = MBOX_TX_OTHER;
#endif

// Mapping word of an entry: index, sub-index, length byte.
constexpr uint32_t map(uint16_t index, uint8_t sub, uint8_t bits = 0) {
  return (static_cast<uint32_t>(index) << 16) | (static_cast<uint32_t>(sub) << 8) | bits;
}

}  // namespace proto
