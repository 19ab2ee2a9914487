#pragma once
// Object dictionary of one channel: the constant tables that the dictionary generator
// (tools/odgen) writes per image and channel, the format word of an entry, and the search and
// description operations through which every other part of the stack reaches the dictionary.
//
// Tables of one channel (symbols of channel 1; channel 2 uses CO2_ / co2_):
//   co1_numOfInd          uint16_t              number of indices
//   CO1_OD_TBL1           uint16_t[2 * n]       pairs {index, word offset of its record in OD_TBL2},
//                                               strictly ascending by index
//   CO1_OD_TBL2           uint16_t[]            entry records, one per index, variable length
//   CO1_OD_TBL3           void* const[]         address of the RAM variable of each entry
//   CO1_TYPE_DEF_TABLE    uint16_t[n]           type-definition word per index (browsing groups)
//   CO1_OD_CALLBACK_TBL   TCoODCallback[n]      callback per index, or null
//   CO1_LINKS             const void* const[48] the link table (positions below)
//
// Entry record in OD_TBL2, 16-bit words:
//   simple entry:   format word, text number, variable number (position in OD_TBL3), values
//   record head:    count of sub-indices (in the format-word position, below 256), text number,
//                   sub-entry length - 2
//   sub-entry s:    at head + 3 + (s - 1) * (third head word + 2), laid out as a simple entry;
//                   all sub-entries of one record have the same length
// Values after the variable number by entry length: 3 none, 4 default, 5 default low/high,
// 6 default/min/max (16-bit), 9 default/min/max as low/high pairs.
#include <cstdint>

#include "platform/core/fw_image.h"

struct SCo_OdVars;
using TCo_OdVars = SCo_OdVars;

// ---------------------------------------------------------------------------------------------
// Access kinds and value types of entries.

enum EObjAccess : uint8_t {
  OBJ_ACCESS_READONLY = 0,
  OBJ_ACCESS_RW = 1,
  OBJ_ACCESS_WP = 2,   // write-protected by co_protectBit
  OBJ_ACCESS_SWP = 3,  // write-protected, also by co_secretProtectBit
};

enum EObjType : uint8_t {
  OBJ_TYPE_UNKNOWN = 0,
  OBJ_TYPE_ROOT = 1,
  OBJ_TYPE_U8 = 2,
  OBJ_TYPE_U16 = 3,
  OBJ_TYPE_QU16 = 4,
  OBJ_TYPE_I8 = 5,
  OBJ_TYPE_I16 = 6,
  OBJ_TYPE_QI16 = 7,
  OBJ_TYPE_U32 = 8,
  OBJ_TYPE_QU32 = 9,
  OBJ_TYPE_I32 = 10,
  OBJ_TYPE_QI32 = 11,
  OBJ_TYPE_BIT_FIELD = 12,
  OBJ_TYPE_FLOAT_ABS = 13,
  OBJ_TYPE_FLOAT_PU = 14,
};

// Description of one entry, used by the data logger and its trigger.
struct SObjectInfo {
  void* varAddr;  // null for a record head (its third word is a length, not a variable)
#if FW_IMAGE_DIO
  uint16_t varSize;  // 16 or 32
#else
  uint32_t varSize;
#endif
  EObjAccess access;
  EObjType type;
  uint16_t subIndNum;
  uint16_t scaleNum;
  uint16_t Q;
  uint16_t bitOffset;
  uint16_t bitNum;
  uint16_t precision;
  uint16_t prefix;
  uint16_t units;
};
using TObjectInfo = SObjectInfo;
static_assert(sizeof(EObjAccess) == 1 && sizeof(EObjType) == 1);

// ---------------------------------------------------------------------------------------------
// Format word (decoded).
//   15-14 access   13-12 class: 0 integer or record head, 1 Q number, 2 bit field, 3 float
//   class 0: bit 11 typed; 10-8 integer type (0 U8, 1 I8, 2 U16, 3 I16, 4 U32, 5 I32, 6-7 unknown),
//            so bits 10-9 are the size code (0 one byte, 1 two, 2 four, 3 no data);
//            bit 7 no minimum and maximum. Bit 11 clear: record head, 7-0 count.
//   class 1: 11-10 0 QI16, 1 QI32, 2 QU16, 3 QU32 (bit 10 = 32 bits); 9-5 scale slot; 4-0 Q
//   class 2: 7-4 width (1..8 usable), 3-0 first bit in the 16-bit variable
//   class 3: bit 11 FLOAT_PU with 4-0 scale slot; else FLOAT_ABS with 10-9 precision,
//            8-6 prefix, 5-0 units

inline constexpr uint16_t CO_FMT_CLASS_INT = 0;
inline constexpr uint16_t CO_FMT_CLASS_Q = 1;
inline constexpr uint16_t CO_FMT_CLASS_BITS = 2;
inline constexpr uint16_t CO_FMT_CLASS_FLOAT = 3;

inline constexpr uint16_t CO_FMT_TYPED = 0x0800;      // class 0: typed integer
inline constexpr uint16_t CO_FMT_NO_LIMITS = 0x0080;  // class 0: no minimum and maximum
inline constexpr uint16_t CO_FMT_32BIT = 0x0400;      // class 0/1: four-byte value
inline constexpr uint16_t CO_FMT_FLOAT_PU = 0x0800;   // class 3: per-unit float

constexpr uint16_t co_fmtAccess(uint16_t f) { return static_cast<uint16_t>(f >> 14); }
constexpr uint16_t co_fmtClass(uint16_t f) { return static_cast<uint16_t>((f >> 12) & 3u); }
constexpr bool co_fmtIsRecordHead(uint16_t f) { return f < 0x100u; }
// Integer type 0..7 and size code 0..3 of a typed class-0 word.
constexpr uint16_t co_fmtIntType(uint16_t f) { return static_cast<uint16_t>((f >> 8) & 7u); }
constexpr uint16_t co_fmtSizeCode(uint16_t f) { return static_cast<uint16_t>((f >> 9) & 3u); }
constexpr uint16_t co_fmtBitOffset(uint16_t f) { return static_cast<uint16_t>(f & 0xFu); }
constexpr uint16_t co_fmtBitNum(uint16_t f) { return static_cast<uint16_t>((f >> 4) & 0xFu); }
// Whether the entry's variable is a 32-bit word (else a 16-bit word).
constexpr bool co_fmtVar32(uint16_t f) {
  switch (co_fmtClass(f)) {
    case CO_FMT_CLASS_FLOAT:
      return true;
    case CO_FMT_CLASS_Q:
      return (f & CO_FMT_32BIT) != 0;
    case CO_FMT_CLASS_INT:
      return (f & 0x0C00u) == 0x0C00u;  // typed with bit 10: a 32-bit integer
    default:
      return false;
  }
}
// Width in bits of the value as SDO, PDO and storage move it: bit-field width; 32 for floats;
// 32 or 16 for Q numbers; 8, 16, 32 by size code for integers (0 for size code 3 and heads).
constexpr uint16_t co_fmtValueBits(uint16_t f) {
  switch (co_fmtClass(f)) {
    case CO_FMT_CLASS_BITS:
      return co_fmtBitNum(f);
    case CO_FMT_CLASS_FLOAT:
      return 32;
    case CO_FMT_CLASS_Q:
      return (f & CO_FMT_32BIT) ? 32 : 16;
    default:
      if (!(f & CO_FMT_TYPED)) return 0;
      switch (co_fmtSizeCode(f)) {
        case 0: return 8;
        case 1: return 16;
        case 2: return 32;
        default: return 0;
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Stored form of format words and record counts. The scrambled form keeps the tables from
// reading as plain format words in a flash dump; the plain form is the identity.
//   decoded = (((stored XOR k) + k) - K) mod 2^16, k = the index, K = CO_OD_SCRAMBLE_KEY
// tools/odgen writes the inverse and checks in the generated unit that its K equals this one.
inline constexpr uint16_t CO_OD_SCRAMBLE_KEY = 0x5A3C;
#define CO_KEY(index) (static_cast<uint16_t>(index))

constexpr uint16_t co_decodeFormatScrambled(uint16_t stored, uint16_t index) {
  return static_cast<uint16_t>(static_cast<uint16_t>((stored ^ CO_KEY(index)) + CO_KEY(index)) -
                               CO_OD_SCRAMBLE_KEY);
}
constexpr uint16_t co_encodeFormatScrambled(uint16_t word, uint16_t index) {
  return static_cast<uint16_t>(
      static_cast<uint16_t>(word + CO_OD_SCRAMBLE_KEY - CO_KEY(index)) ^ CO_KEY(index));
}
constexpr uint16_t co_decodeFormatPlain(uint16_t stored, uint16_t /*index*/) { return stored; }
static_assert(co_decodeFormatScrambled(co_encodeFormatScrambled(0xC8A0, 0x2000), 0x2000) == 0xC8A0);

// traction_drive and both revisions of dio_module store the scrambled form; traction_master
// and converter_brake the plain one.
#define CO_OD_SCRAMBLED (FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_DIO)

constexpr uint16_t co_decodeFormat(uint16_t stored, uint16_t index) {
#if CO_OD_SCRAMBLED
  return co_decodeFormatScrambled(stored, index);
#else
  return co_decodeFormatPlain(stored, index);
#endif
}

// ---------------------------------------------------------------------------------------------
// Dictionary callbacks: per index, run for every sub-index of it, in the caller's context.
//   par 0 after an SDO read was answered, 1 after an SDO write was answered (CAN interrupt),
//   2 after the default was loaded, 3 after the value was restored (background or co_Init).
// tag is the channel's co_callbackTag. dio_module also passes the channel record.
inline constexpr uint16_t CO_CALLBACK_SDO_READ = 0;
inline constexpr uint16_t CO_CALLBACK_SDO_WRITE = 1;
inline constexpr uint16_t CO_CALLBACK_DEFAULT = 2;
inline constexpr uint16_t CO_CALLBACK_RESTORED = 3;

#if FW_IMAGE_DIO
#define CO_OD_CALLBACK_ARGS uint16_t par, uint16_t tag, TCo_OdVars* ppc
#else
#define CO_OD_CALLBACK_ARGS uint16_t par, uint16_t tag
#endif
using TCoODCallback = void (*)(CO_OD_CALLBACK_ARGS);

// ---------------------------------------------------------------------------------------------
// Link table: 48 addresses. 0 the number of indices, 1-5 the tables, 6-41 the storage layout
// (range r = 1..6, class RW, WP, SWP: block start and check-word address, each the address of
// a uint16_t constant), 42-47 the word offset in OD_TBL1 of the first index of 0x1000..0x6000.
#define COOD_LINKS__NUM_OF_INDEXES 0
#define COOD_LINKS__OD_TBL1 1
#define COOD_LINKS__OD_TBL2 2
#define COOD_LINKS__OD_TBL3 3
#define COOD_LINKS__TYPE_DEF_TBL 4
#define COOD_LINKS__CALLBACK_TBL 5
#define COOD_LINKS__RANGE(r) (6 + 6 * ((r) - 1))  // r = 1..6, then +0..+5 as below
#define COOD_LINKS__RANGE_1RW 6
#define COOD_LINKS__RANGE_1RW_CRC 7
#define COOD_LINKS__RANGE_1RWP 8
#define COOD_LINKS__RANGE_1RWP_CRC 9
#define COOD_LINKS__RANGE_1RWPS 10
#define COOD_LINKS__RANGE_1RWPS_CRC 11
#define COOD_LINKS__RANGE_6RWPS_CRC 41
#define COOD_LINKS__1000 42
#define COOD_LINKS__2000 43
#define COOD_LINKS__3000 44
#define COOD_LINKS__4000 45
#define COOD_LINKS__5000 46
#define COOD_LINKS__6000 47
#define COOD_LINKS__SIZE 48

using TCoodLinks = const void* const[COOD_LINKS__SIZE];

// ---------------------------------------------------------------------------------------------
// Cursors: a position is a pair of pointers, tbl1 on the index's pair in OD_TBL1 and tbl2 on
// the head or the current sub-entry in OD_TBL2. Each context keeps its own pair.

// Positions the cursor on `index`. Below the first index it stays on the first pair, above the
// last on the last pair, otherwise on the index or its lower neighbour: callers detect absence
// by comparing *tbl1 with the wanted index. tbl2 is set to the index's head or simple entry.
void co_findODIndex(const TCo_OdVars* ppc, uint16_t index, const uint16_t** tbl1, const uint16_t** tbl2);
// Positions tbl2 on sub-index `sub` of the index under tbl1. Sub 0, any sub of a simple entry
// and a sub above the count leave it on the head; co_getCurrentSubindex then tells absence.
void co_findODSubIndex(const TCo_OdVars* ppc, uint16_t sub, const uint16_t* tbl1, const uint16_t** tbl2);
// Count of sub-indices of the index under tbl1 (0 for a simple entry).
uint16_t co_getNumbOfSubIndexes(const TCo_OdVars* ppc, const uint16_t* tbl1);
// Length in words (3, 4, 5, 6 or 9) of the entry under tbl2, whose index is `index`.
uint16_t co_getODEParamLength(const TCo_OdVars* ppc, const uint16_t* tbl2, uint16_t index);
// Length of one sub-entry of the record under tbl1, or of the simple entry.
uint16_t co_getODEParamRecordLength(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
// The sub-index that tbl2 designates within the index under tbl1.
uint16_t co_getCurrentSubindex(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
// Copies the description of the entry under the cursor into the browsing view (speed 1:
// co_currentODIndex ... co_currentODEType) or the shadow view (speed 0).
void co_ODEParamRefresh(TCo_OdVars* ppc, uint16_t speed, const uint16_t* tbl1, const uint16_t* tbl2);
// 1 and a filled record when (index << 16 | sub-index) exists, else 0 and the record untouched.
uint16_t co_getObjectInfo(const TCo_OdVars* ppc, uint32_t indexSub, TObjectInfo* info);

// ---------------------------------------------------------------------------------------------
// Small accessors on a positioned cursor, shared by SDO, PDO and storage.

// Index under tbl1, and the head or simple entry of that index.
inline uint16_t co_odIndexAt(const uint16_t* tbl1) { return tbl1[0]; }
const uint16_t* co_odHead(const TCo_OdVars* ppc, const uint16_t* tbl1);
// Decoded format word (or record count) of the entry under tbl2.
uint16_t co_odFormat(const uint16_t* tbl1, const uint16_t* tbl2);
// Variable of the entry under tbl2; null for a record head.
void* co_odVarAddr(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
// Default, minimum and maximum of the entry under tbl2 as stored (16- or 32-bit, low half
// first); 0 when the entry has no such value.
uint32_t co_odDefault(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
uint32_t co_odMinimum(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
uint32_t co_odMaximum(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2);
// Whether `value` (as the entry's variable holds it: 8- and 16-bit values in the low half) lies
// within the entry's minimum and maximum, compared as the entry's type; true for an entry
// without limits. A float that is not a number is outside any limits.
bool co_odInLimits(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2, uint32_t value);
// Calls the callback of the index under tbl1, if it has one, with the channel's tag.
void co_callODCallback(TCo_OdVars* ppc, const uint16_t* tbl1, uint16_t par);
