#pragma once
// Expedited SDO: the server that answers the service tool from the dictionary, and a client for
// one request at a time.
//
// Server frames (8 bytes; byte 0 command, bytes 1-2 index low byte first, byte 3 sub-index,
// bytes 4-7 value little-endian):
//   upload request   cs 2              answer 0x4F / 0x4B / 0x43 for 1 / 2 / 4 bytes, unused bytes 0
//   download request cs 1, e 1         answer 0x60
//   abort            0x80, bytes 4-7 the abort code
// The server runs whole in the CAN receive interrupt; the index's callback runs with par 0 or 1
// after the answer has been handed to the message layer.
#include <cstdint>

#include "canopen/co_odvars.h"

// Abort codes of the server.
inline constexpr uint32_t CO_SDO_ABORT_COMMAND = 0x05040001;       // unknown command, or segmented
inline constexpr uint32_t CO_SDO_ABORT_NO_OBJECT = 0x06020000;     // index not in the dictionary
inline constexpr uint32_t CO_SDO_ABORT_NO_SUBINDEX = 0x06090011;   // sub-index not in the index
inline constexpr uint32_t CO_SDO_ABORT_READ_ONLY = 0x06010002;     // write to a read-only entry
inline constexpr uint32_t CO_SDO_ABORT_PROTECTED = 0x08000022;     // WP/SWP while co_protectBit
inline constexpr uint32_t CO_SDO_ABORT_SECRET = 0x08000020;        // SWP while co_secretProtectBit
inline constexpr uint32_t CO_SDO_ABORT_NOT_MAPPABLE = 0x06040041;  // mapping names an unusable entry
inline constexpr uint32_t CO_SDO_ABORT_PDO_LENGTH = 0x06040042;    // mapping makes the PDO over 64 bits
inline constexpr uint32_t CO_SDO_ABORT_VALUE_RANGE = 0x06090030;   // value outside what the entry allows
inline constexpr uint32_t CO_SDO_ABORT_NO_DATA = 0x08000000;       // upload of an entry without data
inline constexpr uint32_t CO_SDO_ABORT_LENGTH = 0x06070010;        // request shorter than eight bytes

// Server.
void co_receiveSDOrequest(TCo_OdVars* ppc);
void co_SDO_ReadFromServer(TCo_OdVars* ppc, const uint8_t* request);
void co_SDO_WriteToServer(TCo_OdVars* ppc, const uint8_t* request);
void co_sendSDOError(TCo_OdVars* ppc, uint32_t code, uint16_t index, uint16_t subIndex);

// Whether a value may be stored as the COB-ID of an RPDO. The receive filters select RPDOs by
// function code, so a COB-ID with the function code of NMT (0x000) or of SDO requests (0x600)
// would take the node's own NMT commands or SDO requests away from their handlers, and the tool
// could never write it back once it was saved.
constexpr bool co_RPDOCOBIDAllowed(uint32_t cobid) {
  const uint32_t fc = cobid & 0x780u;
  return fc != 0x000u && fc != 0x600u;
}

// Client. co_SDOrequestStatus: bits 14-8 the server node, bit 15 done, bits 7-0 the result.
inline constexpr uint16_t CO_SDO_STATUS_DONE = 0x8000;
inline constexpr uint16_t CO_SDO_RESULT_OK = 0;
inline constexpr uint16_t CO_SDO_RESULT_PENDING = 0xFF;
inline constexpr uint16_t CO_SDO_RESULT_OTHER_ABORT = 254;   // an abort code without a number
inline constexpr uint16_t CO_SDO_RESULT_TIMEOUT = 253;       // no answer within the time-out
inline constexpr uint16_t CO_SDO_RESULT_SEND_REFUSED = 252;  // the request could not be sent
// How long the client waits for the answer, ms.
inline constexpr uint16_t CO_SDO_CLIENT_TIMEOUT_MS = 1000;

// Result number of an abort code received by the client.
uint16_t co_SDOabortNumber(uint32_t code);

// Prepare a request from the background work; refused (nothing changes) while the last one is
// not acknowledged (bit 15 of the status) or one is in progress.
void co_SDOrequestRead(TCo_OdVars* ppc);
void co_SDOrequestWrite(TCo_OdVars* ppc);
// 1 ms work of the client: sends a prepared request, and ends a request that stays unanswered
// for CO_SDO_CLIENT_TIMEOUT_MS.
void co_sendSDOrequest(TCo_OdVars* ppc);
// Evaluates an answer from the receive dispatch.
void co_SDOAnswerWasRecieved(TCo_OdVars* ppc);

// Re-targets the SDO-answer receive filter to exactly 0x580 + server. Provided by the chip
// binding of dio_module (an empty stand-in is linked otherwise); called in chip mode only.
void co_SDOclientAnswerFilter(TCo_OdVars* ppc, uint16_t server);
