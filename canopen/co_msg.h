#pragma once
// Message layer: every protocol part of the stack sends and receives frames through two calls
// that name a transmit object (which hardware slot) or a receive object (which kind of frame).
// In chip mode the frames go to the chip's CAN binding, which lives outside the stack and
// provides the functions declared at the end of this header; in interface mode (dio_module
// layout only) two message queues carry the channel and the stack maps identifiers itself.
#include <cstdint>

#include "platform/core/fw_image.h"

struct SCo_OdVars;
using TCo_OdVars = SCo_OdVars;

// Frame descriptor between the stack and a CAN binding.
struct SCANMsgObject {
  uint32_t ui32MsgID;      // 11-bit identifier, or 29-bit when 2048 or more
  uint32_t ui32MsgIDMask;  // written 0, not read
  uint32_t ui32Flags;      // MSG_OBJ_NO_FLAGS
  uint32_t ui32MsgLen;     // data length
  uint8_t* pucMsgData;     // the data bytes (8 available when reading)
};
using sCANMsgObject = SCANMsgObject;
inline constexpr uint32_t MSG_OBJ_NO_FLAGS = 0;

// The 8-byte payload of a frame seen as words, half-words, bytes or SDO fields.
union UMBOX_data {
  struct {
    uint32_t MDRL;
    uint32_t MDRH;
  } dw;
  struct {
    uint16_t word0, word1, word2, word3;
  } w;
  uint8_t bytes[8];
  struct {
    uint32_t s : 1;
    uint32_t e : 1;
    uint32_t n : 2;
    uint32_t X : 1;
    uint32_t cs : 3;
    uint32_t index : 16;
    uint32_t subindex : 8;
    uint32_t data;
  } SDOmsg;
};
using TMBOX_data = UMBOX_data;
using MBOX_data = UMBOX_data;
static_assert(sizeof(TMBOX_data) == 8);

#if FW_IMAGE_K1921
// Frame as the K1921 adapter reads it from a message object: the payload, the 29-bit
// identifier field of MOAR (a standard identifier in bits 18-28) and the received data length
// code (MOFCR.DLC; above 8 still means 8 bytes).
struct SMData {
  MBOX_data data;
  uint32_t MID;
  uint32_t DLC;
};
using MData = SMData;

// Message objects of a K1921 channel, relative to the channel's first object.
inline constexpr uint16_t MBOX_TX_NMT = 0;
inline constexpr uint16_t MBOX_TX_SYNC = 1;
inline constexpr uint16_t MBOX_TX_EMERGENCY = 2;
inline constexpr uint16_t MBOX_TX_TIMESTAMP = 3;
inline constexpr uint16_t MBOX_TX_TPDO1 = 4;
inline constexpr uint16_t MBOX_TX_TPDO5 = 5;
inline constexpr uint16_t MBOX_TX_TPDO2 = 6;
inline constexpr uint16_t MBOX_TX_TPDO6 = 7;
inline constexpr uint16_t MBOX_TX_TPDO3 = 8;
inline constexpr uint16_t MBOX_TX_TPDO7 = 9;
inline constexpr uint16_t MBOX_TX_TPDO4 = 10;
inline constexpr uint16_t MBOX_TX_TPDO8 = 11;
inline constexpr uint16_t MBOX_TX_SDO_ANS = 12;
inline constexpr uint16_t MBOX_TX_SDO_REQ = 13;
inline constexpr uint16_t MBOX_TX_HEARTBEAT = 14;
inline constexpr uint16_t MBOX_TX_BT = 15;
inline constexpr uint16_t MBOX_RX_NMT = 16;
inline constexpr uint16_t MBOX_RX_SYNC = 17;
inline constexpr uint16_t MBOX_RX_EMERGENCY = 18;
inline constexpr uint16_t MBOX_RX_TIMESTAMP = 19;
inline constexpr uint16_t MBOX_RX_RPDO1 = 20;
inline constexpr uint16_t MBOX_RX_RPDO5 = 21;
inline constexpr uint16_t MBOX_RX_RPDO2 = 22;
inline constexpr uint16_t MBOX_RX_RPDO6 = 23;
inline constexpr uint16_t MBOX_RX_RPDO3 = 24;
inline constexpr uint16_t MBOX_RX_RPDO7 = 25;
inline constexpr uint16_t MBOX_RX_RPDO4 = 26;
inline constexpr uint16_t MBOX_RX_RPDO8 = 27;
inline constexpr uint16_t MBOX_RX_SDO_ANS = 28;
inline constexpr uint16_t MBOX_RX_SDO_REQ = 29;
inline constexpr uint16_t MBOX_RX_HEARTBEAT = 30;
inline constexpr uint16_t MBOX_RX_BT = 31;
inline constexpr uint16_t CO_K1921_MBOX_COUNT = 32;
#else
// Transmit objects: the three transmit mailboxes of the GD32 controller.
inline constexpr uint16_t MBOX_TX_TPDOS = 0;  // all TPDOs
inline constexpr uint16_t MBOX_TX_BLT = 1;    // block-transfer frames
inline constexpr uint16_t MBOX_TX_OTHER = 2;  // heartbeat, SDO answers and aborts, SDO client
// Receive objects: the number of the receive filter that accepted the frame.
inline constexpr uint16_t MBOX_RX_NMT = 0;
inline constexpr uint16_t MBOX_RX_SYNC = 1;
inline constexpr uint16_t MBOX_RX_RPDO1 = 2;
inline constexpr uint16_t MBOX_RX_RPDO5 = 3;
inline constexpr uint16_t MBOX_RX_RPDO2 = 4;
inline constexpr uint16_t MBOX_RX_RPDO6 = 5;
inline constexpr uint16_t MBOX_RX_RPDO3 = 6;
inline constexpr uint16_t MBOX_RX_RPDO7 = 7;
inline constexpr uint16_t MBOX_RX_RPDO4 = 8;
inline constexpr uint16_t MBOX_RX_RPDO8 = 9;
inline constexpr uint16_t MBOX_RX_SDO_ANS = 10;
inline constexpr uint16_t MBOX_RX_SDO_REQ = 11;
inline constexpr uint16_t MBOX_RX_HEARTBEAT = 12;
inline constexpr uint16_t MBOX_RX_BT = 13;
inline constexpr uint16_t MBOX_RX_EMERGENCY = 18;
inline constexpr uint16_t MBOX_RX_TIMESTAMP = 19;

// RPDO number 1..8 of a receive object 2..9 (RPDO1, RPDO5, RPDO2, RPDO6, ...), else 0.
constexpr uint16_t co_rxObjToRPDO(uint16_t obj) {
  return (obj < 2 || obj > 9) ? 0 : static_cast<uint16_t>((obj - 2) / 2 + 1 + ((obj & 1u) ? 4 : 0));
}

// ---------------------------------------------------------------------------------------------
// Interface mode: two message queues filled and emptied by another transport.

inline constexpr uint16_t INTERFACE_FIFO_SIZE = 8;
inline constexpr uint16_t INTERFACE_FIFO_SUCCESSFUL = 0;
inline constexpr uint16_t INTERFACE_FIFO_EMPTY = 1;
inline constexpr uint16_t INTERFACE_FIFO_FULL = 2;
inline constexpr uint16_t INTERFACE_FIFO_BUSY = 3;

// Identifiers (message kinds) of the interface; TXObjFlags[k] belongs to identifier k + 1.
inline constexpr uint16_t MSG_INTERF_ID_NMT = 1;
inline constexpr uint16_t MSG_INTERF_ID_SYNC = 2;
inline constexpr uint16_t MSG_INTERF_ID_EMERGENCY = 3;
inline constexpr uint16_t MSG_INTERF_ID_TIMESTAMP = 4;
inline constexpr uint16_t MSG_INTERF_ID_TPDO1 = 5;
inline constexpr uint16_t MSG_INTERF_ID_TPDO5 = 6;
inline constexpr uint16_t MSG_INTERF_ID_TPDO2 = 7;
inline constexpr uint16_t MSG_INTERF_ID_TPDO6 = 8;
inline constexpr uint16_t MSG_INTERF_ID_TPDO3 = 9;
inline constexpr uint16_t MSG_INTERF_ID_TPDO7 = 10;
inline constexpr uint16_t MSG_INTERF_ID_TPDO4 = 11;
inline constexpr uint16_t MSG_INTERF_ID_TPDO8 = 12;
inline constexpr uint16_t MSG_INTERF_ID_SDO_ANS = 13;
inline constexpr uint16_t MSG_INTERF_ID_SDO_REQ = 14;
inline constexpr uint16_t MSG_INTERF_ID_HEARTBEAT = 15;
inline constexpr uint16_t MSG_INTERF_ID_BT = 16;
inline constexpr uint16_t CO_INTERFACE_TXOBJ_FLAGS = 16;

struct SInterfaceMsgObject {
  uint32_t ui32MsgID;
  uint32_t ui32ObjID;  // transmit object
  uint32_t ui32MsgLen;
  uint8_t MsgData[8];
};
using TInterfaceMsgObject = SInterfaceMsgObject;

struct S_INTERFACE_FIFO {
  uint16_t size;  // INTERFACE_FIFO_SIZE
  uint16_t number_of_msgs;
  uint16_t read_ptr;
  uint16_t write_ptr;
  uint16_t TXObjFlags[CO_INTERFACE_TXOBJ_FLAGS];  // set by the transport when a frame went out
  TInterfaceMsgObject msg_array[INTERFACE_FIFO_SIZE];
  // Operations, supplied with the queue by whoever uses interface mode. Results are the
  // INTERFACE_FIFO_* codes.
  uint16_t (*read)(S_INTERFACE_FIFO* fifo, TInterfaceMsgObject* msg);
  uint16_t (*write)(S_INTERFACE_FIFO* fifo, const TInterfaceMsgObject* msg);
  uint16_t (*clear)(S_INTERFACE_FIFO* fifo);
  // 0 and the identifier of the waiting message, which stays queued.
  uint16_t (*getNextId)(S_INTERFACE_FIFO* fifo, uint32_t* id);
  uint16_t (*deleteMsg)(S_INTERFACE_FIFO* fifo);
};
using T_INTERFACE_FIFO = S_INTERFACE_FIFO;
#endif

// ---------------------------------------------------------------------------------------------
// The layer's calls.

// 0 taken, 1 refused (channel not accepted by co_Init, object busy, queue full). A refused frame
// is not queued or retried here. The free-slot test, the filling and the transmit request are
// one masked step, so a higher-priority context sending on the same object cannot slip in
// between and overwrite a frame that was reported as taken.
uint16_t co_SendMessageToInterface(TCo_OdVars* ppc, uint16_t txObj, const sCANMsgObject* msg);
// 0 read (identifier, length and 8 bytes at msg->pucMsgData), 1 nothing read.
uint16_t co_ReadMessageFromInterface(TCo_OdVars* ppc, uint16_t rxObj, sCANMsgObject* msg);

#if !FW_IMAGE_K1921
// Interface mode: receive object of an identifier, or 0 when the frame is not for this channel.
uint16_t co_INTERFACE_msgID_To_RXmsgObj(const TCo_OdVars* ppc, uint32_t id);
// Interface-mode work of each millisecond (from co_1ms_calc).
void co_INTERFACE_process_received_msg(TCo_OdVars* ppc);
void co_INTERFACE_process_transmitted_msg(TCo_OdVars* ppc);
#endif

// ---------------------------------------------------------------------------------------------
// What the chip binding provides (the GD32 binding of dio_module, the K1921 adapter; on the
// host the test binding of canopen/tests/support). The stack calls these, never a register.

#if FW_IMAGE_K1921
// Starts transmission of 8 bytes with standard identifier ID on a transmit object; a frame
// not yet sent on that object is replaced.
void co_send_msg(TCo_OdVars* ppc, uint16_t MO_Number, uint32_t ID, const MBOX_data* data);
// Copies a receive object's data and identifier field.
void co_mailbox_read(TCo_OdVars* ppc, uint16_t MO_Number, MData* MOdata);
// (Re)programs the CAN node and the channel's objects; returns 1.
uint16_t co_CANInit(TCo_OdVars* ppc);
// Bus-off recovery of each millisecond: clears the node's initialisation flag.
void co_CANBusOnRecovery(TCo_OdVars* ppc);
#else
// Controller bases of the GD32F405.
inline constexpr uintptr_t CO_CAN0_REGS = 0x40006400u;
inline constexpr uintptr_t CO_CAN1_REGS = 0x40006800u;
// 0 queued, 2 refused (mailbox not 0-2, not empty, or its completion not yet acknowledged).
uint32_t CANMessageSend(uintptr_t controller, uint32_t mailbox, const sCANMsgObject* msg);
// Reads the frame at the head of receive FIFO 0 without releasing it; returns 0.
uint32_t CANGetData(uintptr_t controller, uint32_t filter, sCANMsgObject* msg);
// The channel's InterfaceReinitHandler in chip mode: bit timing, filters and interrupts.
uint16_t co_CANInit(TCo_OdVars* ppc);
#endif
