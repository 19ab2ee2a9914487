// Message layer: frames in and out of a channel, through the chip binding or the interface
// queues.
#include "canopen/co_msg.h"

#include <cstring>

#include "canopen/co_hooks.h"
#include "canopen/co_odvars.h"
#include "platform/core/fw_irq.h"

namespace {

// Copies a frame's bytes into an 8-byte buffer: only the bytes the frame has, the rest 0
// (a heartbeat's buffer holds one byte).
void copyPayload(uint8_t (&to)[8], const sCANMsgObject* msg) {
  std::memset(to, 0, sizeof to);
  if (msg->pucMsgData == nullptr) return;
  const uint32_t n = msg->ui32MsgLen < 8u ? msg->ui32MsgLen : 8u;
  std::memcpy(to, msg->pucMsgData, n);
}

}  // namespace

#if FW_IMAGE_K1921

uint16_t co_SendMessageToInterface(TCo_OdVars* ppc, uint16_t txObj, const sCANMsgObject* msg) {
  if (txObj >= CO_K1921_MBOX_COUNT) return 1;
  MBOX_data data{};
  copyPayload(data.bytes, msg);
  // The adapter rewrites the object in several steps; masked so that two contexts on one
  // object never mix identifier and data of two frames.
  fw::IrqGuard masked;
  co_send_msg(ppc, txObj, msg->ui32MsgID, &data);
  return 0;
}

uint16_t co_ReadMessageFromInterface(TCo_OdVars* ppc, uint16_t rxObj, sCANMsgObject* msg) {
  if (rxObj >= CO_K1921_MBOX_COUNT) return 1;
  MData frame{};
  co_mailbox_read(ppc, rxObj, &frame);
  msg->ui32MsgID = (frame.MID >> 18) & 0x7FFu;
  msg->ui32MsgLen = frame.DLC < 8u ? frame.DLC : 8u;
  if (msg->pucMsgData) std::memcpy(msg->pucMsgData, frame.data.bytes, 8);
  return 0;
}

#else

uint16_t co_SendMessageToInterface(TCo_OdVars* ppc, uint16_t txObj, const sCANMsgObject* msg) {
  if (!ppc->nodeStatus.settingsIsCorrect) return 1;
  if (ppc->NetworkInterface == NET_INTERFACE_NOT_CAN) {
    T_INTERFACE_FIFO* fifo = ppc->InterfaceTxFIFO;
    if (fifo == nullptr || fifo->write == nullptr) return 1;
    TInterfaceMsgObject m{};
    m.ui32MsgID = msg->ui32MsgID;
    m.ui32ObjID = txObj;
    m.ui32MsgLen = msg->ui32MsgLen;
    copyPayload(m.MsgData, msg);
    fw::IrqGuard masked;
    return fifo->write(fifo, &m) == INTERFACE_FIFO_SUCCESSFUL ? 0 : 1;
  }
  // The 1 ms work and the CAN receive interrupt share mailbox 2: the binding's free-mailbox
  // test, its filling and the transmit request must be one step, or the interrupt's frame
  // could pass the same test and be overwritten after both were reported as taken.
  fw::IrqGuard masked;
  return CANMessageSend(ppc->CANRegs, txObj, msg) == 0 ? 0 : 1;
}

uint16_t co_ReadMessageFromInterface(TCo_OdVars* ppc, uint16_t rxObj, sCANMsgObject* msg) {
  if (!ppc->nodeStatus.settingsIsCorrect) return 1;
  if (ppc->NetworkInterface == NET_INTERFACE_NOT_CAN) {
    T_INTERFACE_FIFO* fifo = ppc->InterfaceRxFIFO;
    if (fifo == nullptr || fifo->read == nullptr) return 1;
    TInterfaceMsgObject m{};
    if (fifo->read(fifo, &m) != INTERFACE_FIFO_SUCCESSFUL) return 1;
    msg->ui32MsgID = m.ui32MsgID;
    msg->ui32MsgLen = m.ui32MsgLen;
    if (msg->pucMsgData) std::memcpy(msg->pucMsgData, m.MsgData, 8);
    return 0;
  }
  // The receive object only selects the handler; the frame is the one at the head of FIFO 0,
  // which the binding releases after the handler.
  CANGetData(ppc->CANRegs, rxObj, msg);
  return 0;
}

uint16_t co_INTERFACE_msgID_To_RXmsgObj(const TCo_OdVars* ppc, uint32_t id) {
  const uint32_t node = co_activeNodeID(ppc);
  if (id >= 2048u) return ((id >> 18) & 0x7FFu) == 0x600u + node ? MBOX_RX_SDO_REQ : 0;
  switch (id & 0x780u) {
    case 0x080:
      return id == 0x080u ? MBOX_RX_SYNC : MBOX_RX_EMERGENCY;
    case 0x100:
      return MBOX_RX_TIMESTAMP;
    case 0x180:
      return MBOX_RX_RPDO1;
    case 0x200:
      return MBOX_RX_RPDO5;
    case 0x280:
      return MBOX_RX_RPDO2;
    case 0x300:
      return MBOX_RX_RPDO6;
    case 0x380:
      return MBOX_RX_RPDO3;
    case 0x400:
      return MBOX_RX_RPDO7;
    case 0x480:
      return MBOX_RX_RPDO4;
    case 0x500:
      return MBOX_RX_RPDO8;
    case 0x580: {
      const uint32_t server = (ppc->co_SDOrequestStatus >> 8) & 0x7Fu;
      return id == 0x580u + server ? MBOX_RX_SDO_ANS : 0;
    }
    case 0x600:
      return id == 0x600u + node ? MBOX_RX_SDO_REQ : 0;
    case 0x700:
      return id == 0x700u + node ? MBOX_RX_HEARTBEAT : 0;
    case 0x780:
      return id == 0x780u + node ? MBOX_RX_BT : 0;
    default:
      return 0;  // NMT and everything else
  }
}

namespace {

// Runs the handler of a mapped receive object; false when nothing takes the frame, which the
// caller then deletes.
bool dispatchInterfaceFrame(TCo_OdVars* ppc, uint16_t obj) {
  switch (obj) {
    case MBOX_RX_RPDO1:
    case MBOX_RX_RPDO5:
    case MBOX_RX_RPDO2:
    case MBOX_RX_RPDO6:
    case MBOX_RX_RPDO3:
    case MBOX_RX_RPDO7:
    case MBOX_RX_RPDO4:
    case MBOX_RX_RPDO8: {
      const uint16_t n = co_rxObjToRPDO(obj);
      if (!(ppc->co_PDOReceiveEna & (1u << (n - 1)))) return false;
      co_hooks.PDOWasReceived(ppc, obj, n);
      return true;
    }
    case MBOX_RX_SDO_ANS:
      co_hooks.SDOAnswerWasRecieved(ppc);
      return true;
    case MBOX_RX_SDO_REQ:
      co_hooks.receiveSDOrequest(ppc);
      return true;
    case MBOX_RX_HEARTBEAT:
      co_hooks.heartbeatWasReceived(ppc);
      co_hooks.toOperational(ppc);
      return true;
    case MBOX_RX_BT:
      co_hooks.BlockTransferRxISR(ppc);
      return true;
    default:
      return false;  // not for this channel, SYNC, emergency, time stamp
  }
}

// TPDO number of the transmitted-message flags 4..11.
constexpr uint16_t kFlagToTPDO[8] = {1, 5, 2, 6, 3, 7, 4, 8};

}  // namespace

void co_INTERFACE_process_received_msg(TCo_OdVars* ppc) {
  T_INTERFACE_FIFO* fifo = ppc->InterfaceRxFIFO;
  if (fifo == nullptr || fifo->getNextId == nullptr || fifo->deleteMsg == nullptr) return;
  // At most one queue's worth per millisecond: a handler that leaves its frame queued must
  // not hold the 1 ms interrupt for ever.
  for (uint16_t i = 0; i < INTERFACE_FIFO_SIZE; ++i) {
    uint32_t id = 0;
    if (fifo->getNextId(fifo, &id) != INTERFACE_FIFO_SUCCESSFUL) break;
    if (!dispatchInterfaceFrame(ppc, co_INTERFACE_msgID_To_RXmsgObj(ppc, id))) fifo->deleteMsg(fifo);
  }
}

void co_INTERFACE_process_transmitted_msg(TCo_OdVars* ppc) {
  T_INTERFACE_FIFO* fifo = ppc->InterfaceTxFIFO;
  if (fifo == nullptr) return;
  for (uint16_t k = 0; k < CO_INTERFACE_TXOBJ_FLAGS; ++k) {
    if (!fifo->TXObjFlags[k]) continue;
    fifo->TXObjFlags[k] = 0;
    const uint16_t kind = static_cast<uint16_t>(k + 1);
    if (kind >= MSG_INTERF_ID_TPDO1 && kind <= MSG_INTERF_ID_TPDO8) {
      co_clearTPDOTransmitFlag(ppc, kFlagToTPDO[kind - MSG_INTERF_ID_TPDO1]);
    } else if (kind == MSG_INTERF_ID_HEARTBEAT) {
      co_hooks.heartbeatWasSent(ppc);
      co_hooks.toOperational(ppc);
    } else if (kind == MSG_INTERF_ID_BT) {
      co_hooks.BlockTransferTxISR(ppc);
    }
  }
}

#endif
