// NMT commands, heartbeat production, reception and supervision of one channel.
#include "canopen/co_nmt.h"

#include "canopen/co_frame.h"
#include "canopen/co_status.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

namespace {

using TSet = uint32_t TCo_OdVars::*[4];

constexpr TSet kPresent = {&TCo_OdVars::co_devicePresentFlag0, &TCo_OdVars::co_devicePresentFlag1,
                           &TCo_OdVars::co_devicePresentFlag2, &TCo_OdVars::co_devicePresentFlag3};
constexpr TSet kGlobalPresent = {&TCo_OdVars::co_deviceGlobalPresent0, &TCo_OdVars::co_deviceGlobalPresent1,
                                 &TCo_OdVars::co_deviceGlobalPresent2, &TCo_OdVars::co_deviceGlobalPresent3};
constexpr TSet kHeartbeat = {&TCo_OdVars::co_heartbeatFlag0, &TCo_OdVars::co_heartbeatFlag1,
                             &TCo_OdVars::co_heartbeatFlag2, &TCo_OdVars::co_heartbeatFlag3};
constexpr TSet kBackUp = {&TCo_OdVars::co_flagBackUp0, &TCo_OdVars::co_flagBackUp1, &TCo_OdVars::co_flagBackUp2,
                          &TCo_OdVars::co_flagBackUp3};
constexpr TSet kMask = {&TCo_OdVars::co_heartbeatMask0, &TCo_OdVars::co_heartbeatMask1,
                        &TCo_OdVars::co_heartbeatMask2, &TCo_OdVars::co_heartbeatMask3};

#if FW_IMAGE_K1921
constexpr uint16_t kTxHeartbeat = MBOX_TX_HEARTBEAT;
#else
constexpr uint16_t kTxHeartbeat = MBOX_TX_OTHER;
#endif

// Whether some supervised node has no bit in `heard` (or, with a second set, in neither).
bool someSupervisedMissing(const TCo_OdVars* ppc, const TSet& heard) {
  for (unsigned w = 0; w < 4; ++w) {
    if ((ppc->*kMask[w] & ~(ppc->*heard[w])) != 0) return true;
  }
  return false;
}
bool someSupervisedMissing(const TCo_OdVars* ppc, const TSet& a, const TSet& b) {
  for (unsigned w = 0; w < 4; ++w) {
    if ((ppc->*kMask[w] & ~(ppc->*a[w] | ppc->*b[w])) != 0) return true;
  }
  return false;
}

}  // namespace

void co_flagSet(TCo_OdVars* ppc, uint16_t node, uint16_t kind) {
  if (node == 0 || node > 127) return;
  const unsigned w = node / 32u;
  const uint32_t bit = 1u << (node % 32u);
  // The window end copies and clears these words in the 1 ms interrupt.
  fw::IrqGuard masked;
  if (kind == CO_HEART_GLOB) {
    ppc->*kPresent[w] |= bit;
    ppc->*kGlobalPresent[w] |= ppc->*kPresent[w];
  } else if (kind == CO_HEART_NORM) {
    ppc->*kHeartbeat[w] |= bit;
  }
}

void co_sendHEARTBEAT(TCo_OdVars* ppc) {
  TMBOX_data d{};
  d.bytes[0] = static_cast<uint8_t>(ppc->co_nodeState);
  // A heartbeat refused by a busy mailbox is lost; the next follows a period later.
  co_frameSend(ppc, kTxHeartbeat, 0x700u + co_activeNodeID(ppc), 1, d);
}

void co_produceHeartbeat(TCo_OdVars* ppc) {
  // With co_PHBT 0 the counter wraps here and the next heartbeat is 2^32 ms away.
  --ppc->co_prodHBTimeCounter;
  if (ppc->co_prodHBTimeCounter != 0) return;
  ppc->co_prodHBTimeCounter = ppc->co_PHBT;
  co_sendHEARTBEAT(ppc);
}

void co_checkForCHBT(TCo_OdVars* ppc) {
  const uint32_t before = ppc->co_consHBTimeCounter--;
  if (before != 1) return;
  // Window end. A heartbeat flagged by the CAN interrupt in the middle of it would be cleared
  // without having been counted: the evaluation, copy and clear are one masked step, and a
  // flag arriving meanwhile lands in the new window.
  fw::IrqGuard masked;
  if (someSupervisedMissing(ppc, kHeartbeat) && ppc->co_nodeState == OPERATIONAL) {
    ppc->co_emergencyErrorCode = CO_EEC_HEARTBEAT_LOST;
    ppc->co_emcyNewState = STOPPED;
    ppc->co_nodeState = STOPPED;
  }
  for (unsigned w = 0; w < 4; ++w) {
    ppc->*kBackUp[w] = ppc->*kHeartbeat[w];
    FW_PREEMPT_POINT("co_checkForCHBT.copy");
    ppc->*kGlobalPresent[w] = ppc->*kPresent[w];
    ppc->*kPresent[w] = 0;
    ppc->*kHeartbeat[w] = 0;
  }
  ppc->co_consHBTimeCounter = ppc->co_CHBT;
}

void co_heartbeatWasSent(TCo_OdVars* ppc) {
  const uint16_t own = co_activeNodeID(ppc);
  co_flagSet(ppc, own, CO_HEART_GLOB);
  co_flagSet(ppc, own, CO_HEART_NORM);
}

void co_heartbeatWasReceived(TCo_OdVars* ppc) {
  TCoFrame f;
  if (!co_frameRead(ppc, MBOX_RX_HEARTBEAT, &f)) return;
  // Without its state byte a heartbeat says nothing, not even that the sender is there.
  if (f.len < CO_LEN_HEARTBEAT) {
    co_countShortFrame(ppc);
    return;
  }
  const uint16_t sender = static_cast<uint16_t>(f.id & 0x7Fu);
  co_flagSet(ppc, sender, CO_HEART_GLOB);
  if (co_heartbeatAccepted(ppc->co_nodeState, f.data.bytes[0])) co_flagSet(ppc, sender, CO_HEART_NORM);
}

void co_toOperational(TCo_OdVars* ppc) {
  if (ppc->co_nodeState == BOOTUP) return;
  if (someSupervisedMissing(ppc, kBackUp, kHeartbeat)) return;
  // One step per event: a stopped node needs two events to become operational again.
  if (ppc->co_nodeState == STOPPED) {
    if (ppc->co_heartbeatAutoRecovery == 1 &&
        (ppc->co_emergencyErrorCode == 0 || ppc->co_emergencyErrorCode == CO_EEC_HEARTBEAT_LOST)) {
      ppc->co_nodeState = PREOPERATIONAL;
    }
  } else if (ppc->co_nodeState == PREOPERATIONAL) {
    if (ppc->co_heartbeatAutoStart == 1) ppc->co_nodeState = OPERATIONAL;
  }
}

void co_receiveNMT(TCo_OdVars* ppc) {
  TCoFrame f;
  if (!co_frameRead(ppc, MBOX_RX_NMT, &f)) return;
  // A command without its node byte would read as "all nodes".
  if (f.len < CO_LEN_NMT) {
    co_countShortFrame(ppc);
    return;
  }
  const uint8_t target = f.data.bytes[1];
  if (target != 0 && target != co_activeNodeID(ppc)) return;
  switch (f.data.bytes[0]) {
    case CO_NMT_START:
      ppc->co_nodeState = OPERATIONAL;
      break;
    case CO_NMT_STOP:
      ppc->co_nodeState = STOPPED;
      break;
    case CO_NMT_PREOPERATIONAL:
      ppc->co_nodeState = PREOPERATIONAL;
      break;
#if FW_IMAGE_K1921
    case CO_NMT_RESET_NODE:
      if (ppc->settings.resetCPU != nullptr) ppc->settings.resetCPU();
      break;
    case CO_NMT_RESET_COMMUNICATION:
      ppc->co_requestCANInit = 1;  // the state stays; the background re-initialises the CAN node
      break;
#else
    case CO_NMT_RESET_COMMUNICATION:
      ppc->co_requestReInit = 1;  // the state stays; the background re-resolves and re-inits
      break;
#endif
    default:
      break;  // reset node on this board, and unknown commands: nothing
  }
}
