#pragma once
// One frame as the protocol parts (NMT and heartbeat, SDO, PDO) see it, and the two calls that
// move it through the message layer.
#include <cstdint>

#include "canopen/co_msg.h"
#include "canopen/co_odvars.h"

struct SCoFrame {
  uint32_t id;  // standard identifier
  uint16_t len;
  TMBOX_data data;
};
using TCoFrame = SCoFrame;

// 0 when the frame was taken, 1 when the message layer refused it (the K1921 objects always
// take a frame, replacing one not yet sent). `obj` is the transmit object of the image (a
// message object number on the K1921 images).
inline uint16_t co_frameSend(TCo_OdVars* ppc, uint16_t obj, uint32_t id, uint16_t len, const TMBOX_data& data) {
  TMBOX_data copy = data;
  const sCANMsgObject msg = {
      .ui32MsgID = id, .ui32MsgIDMask = 0, .ui32Flags = MSG_OBJ_NO_FLAGS, .ui32MsgLen = len, .pucMsgData = copy.bytes};
  return co_SendMessageToInterface(ppc, obj, &msg);
}

// Reads the frame waiting in a receive object; false when there is none. Bytes beyond the
// frame's length read as 0, but they are not data: a receiver checks `len` against what it
// needs (canopen/co_status.h) before it uses any byte.
inline bool co_frameRead(TCo_OdVars* ppc, uint16_t obj, TCoFrame* f) {
  f->data = TMBOX_data{};
  sCANMsgObject msg = {
      .ui32MsgID = 0, .ui32MsgIDMask = 0, .ui32Flags = MSG_OBJ_NO_FLAGS, .ui32MsgLen = 0, .pucMsgData = f->data.bytes};
  if (co_ReadMessageFromInterface(ppc, obj, &msg) != 0) return false;
  f->id = msg.ui32MsgID & 0x7FFu;
  f->len = static_cast<uint16_t>(msg.ui32MsgLen);
  return true;
}

// Little-endian access to the payload bytes.
inline uint16_t co_le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
inline uint32_t co_le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline void co_putLe16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void co_putLe32(uint8_t* b, uint32_t v) {
  co_putLe16(b, static_cast<uint16_t>(v));
  co_putLe16(b + 2, static_cast<uint16_t>(v >> 16));
}
