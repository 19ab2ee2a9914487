#pragma once
// Process data: eight transmit and eight receive PDOs per channel, 8 data bytes each, every PDO
// mapping up to four dictionary entries packed least significant bit first.
//
// Mapping word (0x1600 + n - 1 for RPDO n, 0x1A00 + n - 1 for TPDO n, sub-index m = 1..4):
// bits 31-16 the mapped index, 15-8 its sub-index, 7-0 the length in bits. An index of 63 or
// less is a gap of that many bits (at most 32). Resolution turns each word into the variable's
// address, its first bit (bit fields) and its width; a PDO that resolves cleanly has its valid
// bit in co_PDOMappingFlags (bit n-1 TPDO n, bit n+7 RPDO n) and is the only kind sent or
// unpacked.
#include <cstdint>

#include "canopen/co_odvars.h"

inline constexpr uint16_t CO_PDO_KIND_RPDO = 0;
inline constexpr uint16_t CO_PDO_KIND_TPDO = 1;
inline constexpr uint16_t CO_PDO_COUNT = 8;
inline constexpr uint16_t CO_PDO_ENTRIES = 4;
// Mapped indices up to this one are gaps.
inline constexpr uint16_t CO_PDO_GAP_MAX_INDEX = 63;

// Identifier base of TPDO n (n = 1..8): the frame goes out on node ID + base.
constexpr uint16_t co_TPDOBase(uint16_t n) {
  constexpr uint16_t kBase[CO_PDO_COUNT] = {0x180, 0x280, 0x380, 0x480, 0x200, 0x300, 0x400, 0x500};
  return kBase[(n - 1u) & 7u];
}

// TPDO identifiers from the node ID, then every PDO resolved (start, restore, defaults, re-init).
void co_PDOInit(TCo_OdVars* ppc);
// Resolves one PDO (kind CO_PDO_KIND_RPDO / _TPDO, n = 1..8, `entries` mapping words) and sets
// or clears its valid bit. The new tables are published in one masked step, so the CAN
// interrupt never unpacks with an address of the new mapping and a width of the old one; a
// resolution overtaken by a mapping write in an interrupt is dropped in favour of the newer one.
void co_PDOmappingInit(TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t entries);

// Width in bits that a mapped entry (index >= 0x1000, sub-index) takes in a PDO of the given
// kind; 0 when it cannot be mapped: missing, a record head, an integer without data, or for an
// RPDO not writable (access other than RW).
uint16_t co_PDOmappedEntryBits(const TCo_OdVars* ppc, uint16_t kind, uint16_t index, uint16_t sub);
// Resolved width of entry m (1..4) of a PDO.
uint16_t co_PDOresolvedBits(const TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t m);
// Bytes a frame of PDO n must carry: its resolved entries and gaps, rounded up to whole bytes.
// A received RPDO shorter than that is dropped and counted (co_shortFrames).
uint16_t co_PDOmappedBytes(const TCo_OdVars* ppc, uint16_t kind, uint16_t n);
// Mapping word m (1..4) of a PDO.
uint32_t* co_PDOmappingWord(TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t m);

// Packs TPDO n and hands it to the message layer on a transmit object: 0 sent, 1 refused. The
// K1921 objects always take the frame, so there it returns nothing.
#if FW_IMAGE_K1921
void co_PDOTransmit(TCo_OdVars* ppc, uint16_t txObj, uint16_t n);
#else
uint16_t co_PDOTransmit(TCo_OdVars* ppc, uint16_t txObj, uint16_t n);
#endif
// Unpacks RPDO n from a receive object into the mapped variables, then calls its callback with
// the sender's node ID. From the receive dispatch when RPDO n is enabled in co_PDOReceiveEna.
void co_PDOWasReceived(TCo_OdVars* ppc, uint16_t rxObj, uint16_t n);

// TPDO scheduling of one millisecond, in the operational state only: counters, event timers and
// at most one TPDO (step 5 of co_1ms_calc).
void co_PDOSchedule(TCo_OdVars* ppc);

// Shifts of a 64-bit value held as two 32-bit words. A count of 32 or more moves whole words
// (exact for 32, the largest width); 0 changes nothing.
void RightShifting_64bit(TCo_OdVars* ppc, uint32_t* low, uint32_t* high, uint16_t count);
void LeftShifting_64bit(TCo_OdVars* ppc, uint32_t* low, uint32_t* high, uint16_t count);

// RPDO callbacks, provided by the image (empty weak stand-ins are linked otherwise): the sender's
// node ID, the channel's callback tag and, on dio_module, the channel record. On the K1921
// images they run only when settings.RX_PDO_Callback_ena is set.
#if FW_IMAGE_DIO
#define CO_RPDO_CALLBACK_ARGS uint16_t nodeID, uint16_t tag, TCo_OdVars* ppc
#else
#define CO_RPDO_CALLBACK_ARGS uint16_t nodeID, uint16_t tag
#endif
void co_RPDO1_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO2_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO3_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO4_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO5_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO6_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO7_Callback(CO_RPDO_CALLBACK_ARGS);
void co_RPDO8_Callback(CO_RPDO_CALLBACK_ARGS);
