#pragma once
// The channel's status word for the service tool, 0x2017 (co_deviceErrorState, read-only):
// what the stack did not manage to do, so that a failed save, a restore that fell back to its
// defaults or a CAN node that could not be programmed is seen without a debugger.
//
//   bits 15-0   outcome of the last storage command of 0x2080 sub 1 (co_storageStatus: 0 done,
//               else the reason in bits 15-12 and bits 11-0 of the command; co_storage.h)
//   bits 20-16  ranges 1-5 whose block fell back to its defaults (ParamRestorationError)
//   bits 23-22  why the last initialisation of the CAN node failed (0: it did not fail)
//   bits 31-24  received frames dropped for being shorter than their kind needs, held at 255
//
// The fields are written from the background, the channel start and the CAN receive
// interrupt, so every update is one masked read-modify-write of the word.
#include <cstdint>

#include "canopen/co_odvars.h"

inline constexpr uint32_t CO_STATUS_STORAGE_MASK = 0x0000FFFFu;
inline constexpr unsigned CO_STATUS_RESTORE_SHIFT = 16;
inline constexpr uint32_t CO_STATUS_RESTORE_MASK = 0x001F0000u;
inline constexpr unsigned CO_STATUS_CANINIT_SHIFT = 22;
inline constexpr uint32_t CO_STATUS_CANINIT_MASK = 0x00C00000u;
inline constexpr unsigned CO_STATUS_SHORT_SHIFT = 24;
inline constexpr uint32_t CO_STATUS_SHORT_MASK = 0xFF000000u;

// Frame lengths the receivers need (bytes): an NMT command its command and node bytes, an SDO
// request or answer all eight (index and sub-index are in bytes 1-3, so a request of at least
// CO_LEN_SDO_INDEX bytes is answered with an abort), a heartbeat its state byte, a
// block-transfer frame all eight. A PDO needs the bytes its mapping fills (co_pdo.h).
inline constexpr uint16_t CO_LEN_NMT = 2;
inline constexpr uint16_t CO_LEN_SDO = 8;
inline constexpr uint16_t CO_LEN_SDO_INDEX = 4;
inline constexpr uint16_t CO_LEN_HEARTBEAT = 1;
inline constexpr uint16_t CO_LEN_BLOCK = 8;

// Replaces the bits of `mask` in the status word by `value` (already shifted into place).
void co_statusSet(TCo_OdVars* ppc, uint32_t mask, uint32_t value);
// Records the outcome of a storage command and the restore fall-backs so far.
void co_statusStorage(TCo_OdVars* ppc);
// Counts a received frame that was dropped as too short (co_shortFrames and bits 31-24).
void co_countShortFrame(TCo_OdVars* ppc);
