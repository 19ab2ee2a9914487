// Search and description of dictionary entries over the constant tables of a channel.
#include "canopen/co_od.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "common/od_port.h"
#include "platform/core/fw_irq.h"

namespace {

// Position of the index under tbl1 among the pairs; indexes TYPE_DEF_TABLE and the callbacks.
uint16_t pairNumber(const TCo_OdVars* ppc, const uint16_t* tbl1) {
  // Both pointers step in words and a pair takes two, so the third pair, 4 words in, gives 2. The
  // cursor must stand on the first word of a pair of this channel's own table, otherwise the
  // tables read with the result are indexed wrongly.
  return static_cast<uint16_t>((tbl1 - ppc->OD_TBL1) / 2);
}

// Low half first: the words 0x5678, 0x1234 give 0x12345678. Each half is widened before the shift
// so that the high half is not shifted as a signed int.
uint32_t word32(const uint16_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 16);
}

}  // namespace

// The second word of a pair is an offset in words, not bytes, from the start of OD_TBL2.
const uint16_t* co_odHead(const TCo_OdVars* ppc, const uint16_t* tbl1) { return ppc->OD_TBL2 + tbl1[1]; }

// The index is part of the decoding in images that store the scrambled form, so tbl2 must lie in
// the record of the index under tbl1. A mismatched pair would decode to a different format word.
uint16_t co_odFormat(const uint16_t* tbl1, const uint16_t* tbl2) {
  return co_decodeFormat(tbl2[0], co_odIndexAt(tbl1));
}

// Binary search over the ascending pairs. With 0x1000, 0x1018, 0x2000, 0x3000 a search for 0x1800
// moves lo to 1, then hi to 2, and stops on 0x1018, so the caller must compare the index it got.
// The table must hold at least one pair, because the first one is read through even when the size
// is 0.
void co_findODIndex(const TCo_OdVars* ppc, uint16_t index, const uint16_t** tbl1, const uint16_t** tbl2) {
  const uint16_t* pairs = ppc->OD_TBL1;
  const uint32_t n = ppc->co_odIndexSize;
  uint32_t pos = 0;
  if (n > 1) {
    uint32_t lo = 0;
    uint32_t hi = n - 1;
    // The two ends are settled first, which also handles indexes outside the table and sets up the
    // strict bounds the loop relies on.
    if (index <= pairs[2 * lo]) {
      pos = lo;
    } else if (index >= pairs[2 * hi]) {
      pos = hi;
    } else {
      // Invariant: pairs[lo] < index < pairs[hi]; ends on the index or its lower neighbour.
      while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        const uint16_t at = pairs[2 * mid];
        if (at == index) {
          lo = mid;
          break;
        }
        if (index < at) {
          hi = mid;
        } else {
          lo = mid;
        }
      }
      pos = lo;
    }
  }
  *tbl1 = pairs + 2 * pos;
  *tbl2 = co_odHead(ppc, *tbl1);
}

// A count lies below 256, while the format word of a simple entry has something set in its upper
// byte. That byte alone tells a record from a simple entry.
uint16_t co_getNumbOfSubIndexes(const TCo_OdVars* ppc, const uint16_t* tbl1) {
  const uint16_t w = co_odFormat(tbl1, co_odHead(ppc, tbl1));
  return (w & 0xFF00u) ? 0 : w;
}

void co_findODSubIndex(const TCo_OdVars* ppc, uint16_t sub, const uint16_t* tbl1, const uint16_t** tbl2) {
  const uint16_t* head = co_odHead(ppc, tbl1);
  *tbl2 = head;
  if (sub == 0) return;
  // A simple entry has count 0, so any non-zero sub-index ends here with tbl2 still on the head.
  if (co_getNumbOfSubIndexes(ppc, tbl1) < sub) return;
  *tbl2 = head + 3 + static_cast<uint32_t>(sub - 1) * (static_cast<uint32_t>(head[2]) + 2u);
}

// Derives the length from the format word alone: three fixed words, then one word per 16-bit value
// or two per 32-bit value. A 16-bit integer with limits takes 3 + 3 = 6 words, a 32-bit one 3 + 6
// = 9. The other accessors choose their word positions by this result, so a new length has to be
// added to them as well.
uint16_t co_getODEParamLength(const TCo_OdVars* /*ppc*/, const uint16_t* tbl2, uint16_t index) {
  const uint16_t f = co_decodeFormat(tbl2[0], index);
  // Tested before the class: a record head has zero access and class bits and would otherwise be
  // measured as an integer with limits.
  if (co_fmtAccess(f) == OBJ_ACCESS_READONLY) return 3;  // also every record head
  switch (co_fmtClass(f)) {
    // A bit field carries a default but no minimum and maximum.
    case CO_FMT_CLASS_BITS:
      return 4;
    case CO_FMT_CLASS_FLOAT:
      return 9;
    case CO_FMT_CLASS_INT:
      if (f & CO_FMT_32BIT) return (f & CO_FMT_NO_LIMITS) ? 5 : 9;
      return (f & CO_FMT_NO_LIMITS) ? 4 : 6;
    default:  // Q number
      return (f & CO_FMT_32BIT) ? 9 : 6;
  }
}

// For a record the length comes from the head's third word, which is stored less 2, and tbl2 is
// not looked at. For a simple entry it is worked out from the format word.
uint16_t co_getODEParamRecordLength(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  if (co_getNumbOfSubIndexes(ppc, tbl1) != 0) return static_cast<uint16_t>(co_odHead(ppc, tbl1)[2] + 2u);
  return co_getODEParamLength(ppc, tbl2, co_odIndexAt(tbl1));
}

// Inverse of co_findODSubIndex. With a sub-entry length of 6, sub-index 3 stands at head + 15, and
// (15 - 3) / 6 + 1 gives 3 again. tbl2 must be on the head or on the first word of a sub-entry.
uint16_t co_getCurrentSubindex(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  const uint16_t* head = co_odHead(ppc, tbl1);
  if (tbl2 == head) return 0;
  const uint16_t len = co_getODEParamRecordLength(ppc, tbl1, tbl2);
  if (len == 0) return 0;
  return static_cast<uint16_t>((tbl2 - head - 3) / len + 1);
}

void* co_odVarAddr(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  // The third word of a head is a length and would pick an unrelated variable if used as a
  // position in OD_TBL3.
  if (co_fmtIsRecordHead(co_odFormat(tbl1, tbl2))) return nullptr;
  return ppc->OD_TBL3[tbl2[2]];
}

// Returns the stored bits without sign extension: a 16-bit default of -5 comes back as 0x0000FFFB,
// and the caller applies the type. The entry length alone decides between one word and a pair. A
// read-only entry and a record head have length 3 and give 0, which cannot be told from a stored
// default of 0.
uint32_t co_odDefault(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  switch (co_getODEParamLength(ppc, tbl2, co_odIndexAt(tbl1))) {
    case 4:
    case 6:
      return tbl2[3];
    case 5:
    case 9:
      return word32(tbl2 + 3);
    default:
      return 0;
  }
}

// Lengths 4 and 5 hold only a default, so they fall to 0 here. The words used are those after the
// default: word 4 in a 6-word entry, words 5 and 6 in a 9-word entry.
uint32_t co_odMinimum(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  switch (co_getODEParamLength(ppc, tbl2, co_odIndexAt(tbl1))) {
    case 6:
      return tbl2[4];
    case 9:
      return word32(tbl2 + 5);
    default:
      return 0;
  }
}

uint32_t co_odMaximum(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2) {
  switch (co_getODEParamLength(ppc, tbl2, co_odIndexAt(tbl1))) {
    case 6:
      return tbl2[5];
    case 9:
      return word32(tbl2 + 7);
    default:
      return 0;
  }
}

namespace {

// Narrowing all three numbers to T restores the sign that the raw words lost. The limits 0xFFF6
// and 0x000A mean -10 to 10 as int16_t, but as uint16_t they would form an empty range.
template <typename T>
bool within(uint32_t v, uint32_t mn, uint32_t mx) {
  const T x = static_cast<T>(v), lo = static_cast<T>(mn), hi = static_cast<T>(mx);
  return lo <= x && x <= hi;
}

// Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f.
float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

bool co_odInLimits(const TCo_OdVars* ppc, const uint16_t* tbl1, const uint16_t* tbl2, uint32_t value) {
  const uint16_t len = co_getODEParamLength(ppc, tbl2, co_odIndexAt(tbl1));
  // Only these two lengths carry limits. A read-only entry has length 3 and therefore accepts any
  // value here; write access has to be checked separately.
  if (len != 6 && len != 9) return true;
  const uint16_t f = co_odFormat(tbl1, tbl2);
  const uint32_t mn = co_odMinimum(ppc, tbl1, tbl2), mx = co_odMaximum(ppc, tbl1, tbl2);
  switch (co_fmtClass(f)) {
    case CO_FMT_CLASS_FLOAT: {
      const float x = as_float(value);
      return as_float(mn) <= x && x <= as_float(mx);  // false for a NaN
    }
    case CO_FMT_CLASS_Q:
      // Bits 11-10 give sign and width: 0 and 1 are signed, 2 and 3 unsigned, and the odd codes
      // are 32 bits wide.
      switch ((f >> 10) & 3u) {
        case 0: return within<int16_t>(value, mn, mx);
        case 1: return within<int32_t>(value, mn, mx);
        case 2: return within<uint16_t>(value, mn, mx);
        default: return within<uint32_t>(value, mn, mx);
      }
    case CO_FMT_CLASS_INT:
      switch (co_fmtIntType(f)) {
        // The limits of a U8 are 16-bit words, so a value above 0xFF is refused first instead of
        // being measured against them.
        case 0: return value <= 0xFFu && within<uint16_t>(value, mn, mx);
        // Only the low byte counts. It is sign-extended to match the 16-bit limits: 0x00FE becomes
        // -2 and lies within -10 to 10.
        case 1: return within<int16_t>(static_cast<uint32_t>(static_cast<int8_t>(value & 0xFFu)), mn, mx);
        case 2: return within<uint16_t>(value, mn, mx);
        case 3: return within<int16_t>(value, mn, mx);
        case 4: return within<uint32_t>(value, mn, mx);
        case 5: return within<int32_t>(value, mn, mx);
        default: return true;
      }
    default:
      return true;
  }
}

// Both views have the same fields, so one table of pointers selects the destination and the
// copying is written once. The words are stored one after another, so a reader that interrupts
// this can see parts of two entries.
void co_ODEParamRefresh(TCo_OdVars* ppc, uint16_t speed, const uint16_t* tbl1, const uint16_t* tbl2) {
  struct View {
    uint16_t *index, *sub, *text, *format, *min, *max, *def, *minLow, *maxLow, *defLow, *addrLow,
        *addrHigh, *type;
  };
  // Any non-zero speed selects the browsing view, not just 1.
  const View v = speed ? View{&ppc->co_currentODIndex, &ppc->co_currentODSubIndex,
                              &ppc->co_currentODEText, &ppc->co_currentODEFormat,
                              &ppc->co_currentODEMin, &ppc->co_currentODEMax,
                              &ppc->co_currentODEDefault, &ppc->co_currentODEMinLow,
                              &ppc->co_currentODEMaxLow, &ppc->co_currentODEDefaultLow,
                              &ppc->co_currentODEAddrLow, &ppc->co_currentODEAddrHigh,
                              &ppc->co_currentODEType}
                       : View{&ppc->co_shadow_currentODIndex, &ppc->co_shadow_currentODSubIndex,
                              &ppc->co_shadow_currentODEText, &ppc->co_shadow_currentODEFormat,
                              &ppc->co_shadow_currentODEMin, &ppc->co_shadow_currentODEMax,
                              &ppc->co_shadow_currentODEDefault, &ppc->co_shadow_currentODEMinLow,
                              &ppc->co_shadow_currentODEMaxLow, &ppc->co_shadow_currentODEDefaultLow,
                              &ppc->co_shadow_currentODEAddrLow, &ppc->co_shadow_currentODEAddrHigh,
                              &ppc->co_shadow_currentODEType};
  const uint16_t index = co_odIndexAt(tbl1);
  const uint16_t len = co_getODEParamLength(ppc, tbl2, index);
  if (len != 3 && len != 4 && len != 5 && len != 6 && len != 9) return;
  const uint16_t f = co_decodeFormat(tbl2[0], index);
  *v.index = index;
  *v.sub = co_getCurrentSubindex(ppc, tbl1, tbl2);
  *v.format = f;
  *v.text = tbl2[1];
  // 16-bit values go to the plain view words; 32-bit values put their low half into the Low
  // word and their high half into the plain one. Words the entry lacks keep their contents.
  switch (len) {
    case 4:
      *v.def = tbl2[3];
      break;
    case 5:
      *v.defLow = tbl2[3];
      *v.def = tbl2[4];
      break;
    case 6:
      *v.def = tbl2[3];
      *v.min = tbl2[4];
      *v.max = tbl2[5];
      break;
    // All three values are low/high pairs here: a default of 0x00012345 puts 0x2345 into the Low
    // word and 0x0001 into the plain one.
    case 9:
      *v.defLow = tbl2[3];
      *v.def = tbl2[4];
      *v.minLow = tbl2[5];
      *v.min = tbl2[6];
      *v.maxLow = tbl2[7];
      *v.max = tbl2[8];
      break;
    default:
      break;
  }
  // A record head has no variable, so the address words keep what an earlier entry left there. A
  // reader should look at the format word first.
  if (!co_fmtIsRecordHead(f)) {
    // A view for the service tool: on the host only the low 32 bits of the address fit.
    const uintptr_t addr = reinterpret_cast<uintptr_t>(ppc->OD_TBL3[tbl2[2]]);
    *v.addrLow = static_cast<uint16_t>(addr & 0xFFFFu);
    *v.addrHigh = static_cast<uint16_t>((addr >> 16) & 0xFFFFu);
  }
  *v.type = ppc->TYPE_DEF_TABLE[pairNumber(ppc, tbl1)];
}

// Splits the argument into index and sub-index, places a local cursor and decodes the format word,
// so no shared cursor is moved. Only the fields that belong to the found type are written; the
// others keep the caller's contents, so a caller should read them by type or clear the record
// beforehand.
uint16_t co_getObjectInfo(const TCo_OdVars* ppc, uint32_t indexSub, TObjectInfo* info) {
  const uint16_t index = static_cast<uint16_t>(indexSub >> 16);
  const uint16_t sub = static_cast<uint16_t>(indexSub & 0xFFu);
  const uint16_t* tbl1 = nullptr;
  const uint16_t* tbl2 = nullptr;
  co_findODIndex(ppc, index, &tbl1, &tbl2);
  // The search stops on a neighbour when the index is absent.
  if (co_odIndexAt(tbl1) != index) return 0;
  co_findODSubIndex(ppc, sub, tbl1, &tbl2);
  // An absent sub-index leaves the cursor on the head, which reads back as 0 and so differs from
  // the one asked for.
  if (co_getCurrentSubindex(ppc, tbl1, tbl2) != sub) return 0;

  const uint16_t f = co_decodeFormat(tbl2[0], index);
  info->varSize = co_fmtVar32(f) ? 32 : 16;
  info->access = static_cast<EObjAccess>(co_fmtAccess(f));
  switch (co_fmtClass(f)) {
    // Example: 0x544C is a read-write QI32 with scale slot 2 and Q 12.
    case CO_FMT_CLASS_Q: {
      static constexpr EObjType kQ[4] = {OBJ_TYPE_QI16, OBJ_TYPE_QI32, OBJ_TYPE_QU16, OBJ_TYPE_QU32};
      info->type = kQ[(f >> 10) & 3u];
      info->scaleNum = static_cast<uint16_t>((f >> 5) & 0x1Fu);
      info->Q = static_cast<uint16_t>(f & 0x1Fu);
      break;
    }
    case CO_FMT_CLASS_BITS:
      info->type = OBJ_TYPE_BIT_FIELD;
      info->bitOffset = co_fmtBitOffset(f);
      info->bitNum = co_fmtBitNum(f);
      break;
    case CO_FMT_CLASS_FLOAT:
      if (f & CO_FMT_FLOAT_PU) {
        info->type = OBJ_TYPE_FLOAT_PU;
        info->scaleNum = static_cast<uint16_t>(f & 0x1Fu);
      } else {
        info->type = OBJ_TYPE_FLOAT_ABS;
        info->precision = static_cast<uint16_t>((f >> 9) & 3u);
        info->prefix = static_cast<uint16_t>((f >> 6) & 7u);
        info->units = static_cast<uint16_t>(f & 0x3Fu);
      }
      break;
    default:
      // An untyped word of this class is taken as a record head, and its low byte is the count of
      // sub-indices.
      if (f & CO_FMT_TYPED) {
        static constexpr EObjType kInt[8] = {OBJ_TYPE_U8,  OBJ_TYPE_I8,  OBJ_TYPE_U16,     OBJ_TYPE_I16,
                                             OBJ_TYPE_U32, OBJ_TYPE_I32, OBJ_TYPE_UNKNOWN, OBJ_TYPE_UNKNOWN};
        info->type = kInt[co_fmtIntType(f)];
      } else {
        info->type = OBJ_TYPE_ROOT;
        info->subIndNum = static_cast<uint16_t>(f & 0xFFu);
      }
      break;
  }
  // A record head's third word is the sub-entry length, and an entry of unknown type has no
  // data: neither names a variable.
  info->varAddr = (info->type == OBJ_TYPE_ROOT || info->type == OBJ_TYPE_UNKNOWN) ? nullptr
                                                                                 : ppc->OD_TBL3[tbl2[2]];
  return 1;
}

// The callback table runs parallel to OD_TBL1, so all sub-indices of an index share one callback.
// It runs before this function returns.
void co_callODCallback(TCo_OdVars* ppc, const uint16_t* tbl1, uint16_t par) {
  const TCoODCallback cb = ppc->OD_CALLBACK_TBL[pairNumber(ppc, tbl1)];
  if (cb == nullptr) return;
#if FW_IMAGE_DIO
  cb(par, ppc->co_callbackTag, ppc);
#else
  cb(par, ppc->co_callbackTag);
#endif
}

// ---- the dictionary as the shared services reach it (common/od_port.h): the data logger and
// its trigger resolve their entries and request block uploads through it ----------------------

namespace fw::od_port {

uint16_t get_object_info(TCo_OdVars* ppc, uint32_t ind_subind, TObjectInfo* info) {
  // A missing channel is answered like a missing entry, and info is left untouched.
  if (ppc == nullptr) return 0;
  return co_getObjectInfo(ppc, ind_subind, info);
}

void request_block_transfer(TCo_OdVars* ppc, uint16_t command) {
  if (ppc == nullptr) return;
  fw::IrqGuard guard;  // the 1 ms interface step also writes the word
  // The test and the store must stay together under the guard. A command already pending is kept
  // and the new one is dropped without notice, so a caller has to read the word back to know
  // whether its request was taken.
  if (ppc->co_blockTransferCommand == CANBT_INTERFACE_FREE) ppc->co_blockTransferCommand = command;
}

}  // namespace fw::od_port
