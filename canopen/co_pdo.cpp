// PDO mapping resolution, packing and unpacking, and the TPDO scheduler of one channel.
#include "canopen/co_pdo.h"

#include "canopen/co_frame.h"
#include "canopen/co_od.h"
#include "canopen/co_status.h"
#include "canopen/co_var.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

namespace {

using AddrRow = void* [CO_PDO_ENTRIES];
using WordRow = uint16_t[CO_PDO_ENTRIES];

// The members of one PDO in the channel record.
struct SPdoMembers {
  // Pointers to members hold no address of their own, so one constant table serves any channel
  // record once it is applied with ppc->*.
  AddrRow TCo_OdVars::* addr;
  WordRow TCo_OdVars::* startBit;
  WordRow TCo_OdVars::* numOfBits;
  // The record keeps the four mapping words as separate members, not as an array, so each needs
  // its own pointer here.
  uint32_t TCo_OdVars::* mapping[CO_PDO_ENTRIES];
};

#define CO_PDO_MEMBERS(K, n)                                                                        \
  SPdoMembers {                                                                                     \
    &TCo_OdVars::co_##K##PDO##n##_addr, &TCo_OdVars::co_##K##PDO##n##_startBit,                     \
        &TCo_OdVars::co_##K##PDO##n##_numOfBits,                                                    \
        {&TCo_OdVars::co_##K##PDO##n##_1Mapping, &TCo_OdVars::co_##K##PDO##n##_2Mapping,            \
         &TCo_OdVars::co_##K##PDO##n##_3Mapping, &TCo_OdVars::co_##K##PDO##n##_4Mapping},           \
  }
constexpr SPdoMembers kRPDO[CO_PDO_COUNT] = {CO_PDO_MEMBERS(R, 1), CO_PDO_MEMBERS(R, 2), CO_PDO_MEMBERS(R, 3),
                                             CO_PDO_MEMBERS(R, 4), CO_PDO_MEMBERS(R, 5), CO_PDO_MEMBERS(R, 6),
                                             CO_PDO_MEMBERS(R, 7), CO_PDO_MEMBERS(R, 8)};
constexpr SPdoMembers kTPDO[CO_PDO_COUNT] = {CO_PDO_MEMBERS(T, 1), CO_PDO_MEMBERS(T, 2), CO_PDO_MEMBERS(T, 3),
                                             CO_PDO_MEMBERS(T, 4), CO_PDO_MEMBERS(T, 5), CO_PDO_MEMBERS(T, 6),
                                             CO_PDO_MEMBERS(T, 7), CO_PDO_MEMBERS(T, 8)};
#undef CO_PDO_MEMBERS

// Scheduling words of TPDO n.
struct STpdoTiming {
  uint32_t TCo_OdVars::* cobid;
  uint16_t TCo_OdVars::* iTime;
  uint16_t TCo_OdVars::* eventTimer;
  // Milliseconds since the TPDO last went out: co_PDOSchedule counts it up and tpdoSent zeroes it.
  // Both the inhibit time and the event timer are measured against it.
  uint16_t TCo_OdVars::* devisor;
};
#define CO_TPDO_TIMING(n)                                                                                    \
  STpdoTiming {                                                                                              \
    &TCo_OdVars::co_TPDO##n##COBID, &TCo_OdVars::co_TPDO##n##ITime, &TCo_OdVars::co_TPDO##n##EventTimer,     \
        &TCo_OdVars::co_PDO##n##Devisor                                                                      \
  }
constexpr STpdoTiming kTiming[CO_PDO_COUNT] = {CO_TPDO_TIMING(1), CO_TPDO_TIMING(2), CO_TPDO_TIMING(3),
                                               CO_TPDO_TIMING(4), CO_TPDO_TIMING(5), CO_TPDO_TIMING(6),
                                               CO_TPDO_TIMING(7), CO_TPDO_TIMING(8)};
#undef CO_TPDO_TIMING

using TRpdoCallback = void (*)(CO_RPDO_CALLBACK_ARGS);
// Indexed by RPDO number - 1. The weak definitions below fill the slots an image leaves open, so
// the call needs no null check.
constexpr TRpdoCallback kRpdoCallback[CO_PDO_COUNT] = {co_RPDO1_Callback, co_RPDO2_Callback, co_RPDO3_Callback,
                                                       co_RPDO4_Callback, co_RPDO5_Callback, co_RPDO6_Callback,
                                                       co_RPDO7_Callback, co_RPDO8_Callback};

#if FW_IMAGE_K1921
// Message object of TPDO k.
constexpr uint16_t kTpdoObject[CO_PDO_COUNT] = {MBOX_TX_TPDO1, MBOX_TX_TPDO2, MBOX_TX_TPDO3, MBOX_TX_TPDO4,
                                                MBOX_TX_TPDO5, MBOX_TX_TPDO6, MBOX_TX_TPDO7, MBOX_TX_TPDO8};
#endif

const SPdoMembers& members(uint16_t kind, uint16_t n) {
  // The mask keeps the index inside the table but does not reject a bad number: n = 9 selects PDO
  // 1 and n = 0 selects PDO 8. Range checks belong to the callers.
  return (kind == CO_PDO_KIND_RPDO ? kRPDO : kTPDO)[(n - 1u) & 7u];
}

uint16_t validBit(uint16_t kind, uint16_t n) {
  // TPDOs occupy the low byte of co_PDOMappingFlags and RPDOs the high byte: TPDO 3 is bit 2, RPDO
  // 3 is bit 10. Needs n in 1..8.
  return static_cast<uint16_t>(kind == CO_PDO_KIND_TPDO ? (1u << (n - 1u)) : (1u << (n + 7u)));
}

// One resolved entry; bits 0 means the entry cannot be mapped.
struct SResolved {
  void* addr;
  uint16_t startBit;
  uint16_t bits;
};

// Looks the object up in the dictionary and turns its format word into address, first bit and
// width. Each failure returns the empty value, whose bits = 0 is what callers test.
SResolved resolveEntry(const TCo_OdVars* ppc, uint16_t kind, uint16_t index, uint16_t sub) {
  const uint16_t* tbl1;
  const uint16_t* tbl2;
  co_findODIndex(ppc, index, &tbl1, &tbl2);
  // The search leaves the cursors on some entry even without a match, so the index found is
  // compared with the one asked for; the same goes for the subindex below.
  if (co_odIndexAt(tbl1) != index) return {};
  co_findODSubIndex(ppc, sub, tbl1, &tbl2);
  if (co_getCurrentSubindex(ppc, tbl1, tbl2) != sub) return {};
  const uint16_t fmt = co_odFormat(tbl1, tbl2);
  // A record head has no variable (its third word is a length).
  if (co_fmtIsRecordHead(fmt)) return {};
  // Received data is written to the variable, so an RPDO entry must be read-write. For a TPDO the
  // access right is not looked at.
  if (kind == CO_PDO_KIND_RPDO && co_fmtAccess(fmt) != OBJ_ACCESS_RW) return {};
  if (co_fmtClass(fmt) == CO_FMT_CLASS_BITS) {
    return {co_odVarAddr(ppc, tbl1, tbl2), co_fmtBitOffset(fmt), co_bitFieldWidth(co_fmtBitNum(fmt))};
  }
  // 0 for an integer without data (size code 3): it has nothing to carry.
  return {co_odVarAddr(ppc, tbl1, tbl2), 0, co_fmtValueBits(fmt)};
}

// Value of one mapped entry, read by its resolved width: a 32-bit entry is one 32-bit word,
// everything else lives in a 16-bit word.
uint32_t readEntry(const void* addr, uint16_t startBit, uint16_t bits) {
  if (bits == 32) return co_varRead32(addr);
  // Example: word 0x0050, startBit 4, bits 3 gives (0x0050 >> 4) & 7 = 5.
  return (static_cast<uint32_t>(co_varRead16(addr)) >> startBit) & co_lowMask32(bits);
}

void writeEntry(void* addr, uint16_t startBit, uint16_t bits, uint32_t value) {
  if (bits == 32) {
    co_varWrite32(addr, value);
  } else if (bits == 16) {
    co_varWrite16(addr, static_cast<uint16_t>(value));
  } else {
    // 8-bit integers and bit fields: merge into the 16-bit variable, keeping its other bits.
    const uint32_t mask = co_lowMask32(bits) << startBit;
    const uint32_t old = co_varRead16(addr);
    // Example: old 0x1234, startBit 4, bits 4, value 0xA gives mask 0x00F0 and the result 0x12A4.
    co_varWrite16(addr, static_cast<uint16_t>((old & ~mask) | ((value << startBit) & mask)));
  }
}

uint16_t nextPDO(uint16_t k) { return static_cast<uint16_t>(k >= CO_PDO_COUNT ? 1 : k + 1); }

bool tpdoReady(const TCo_OdVars* ppc, uint16_t k) {
  const uint16_t bit = static_cast<uint16_t>(1u << (k - 1u));
  // A TPDO goes out only when its bit is set in all three words: enabled, mapping valid, and
  // transmission requested.
  if ((ppc->co_PDOTransmitEna & ppc->co_PDOMappingFlags & ppc->co_PDOTransmitFlags & bit) == 0) return false;
  const STpdoTiming& t = kTiming[k - 1u];
  // The inhibit time is in 100 us and counted in whole milliseconds.
  return ppc->*t.devisor >= static_cast<uint16_t>(ppc->*t.iTime / 10u);
}

// To be called only after the frame was handed over: it drops the request and restarts the
// counter, so inhibit time and event period both run from this transmission.
void tpdoSent(TCo_OdVars* ppc, uint16_t k) {
  ppc->co_PDOTransmitFlags = static_cast<uint16_t>(ppc->co_PDOTransmitFlags & ~(1u << (k - 1u)));
  ppc->*kTiming[k - 1u].devisor = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stand-ins for the RPDO callbacks of an image that does not provide them.

#if FW_IMAGE_DIO
#define CO_UNUSED_CALLBACK_ARGS (void)nodeID, (void)tag, (void)ppc
#else
#define CO_UNUSED_CALLBACK_ARGS (void)nodeID, (void)tag
#endif
// Weak definitions give way at link time to an ordinary definition of the same callback in the
// image.
#define CO_RPDO_WEAK(n)                                                     \
  __attribute__((weak)) void co_RPDO##n##_Callback(CO_RPDO_CALLBACK_ARGS) { \
    CO_UNUSED_CALLBACK_ARGS;                                                \
  }
CO_RPDO_WEAK(1)
CO_RPDO_WEAK(2)
CO_RPDO_WEAK(3)
CO_RPDO_WEAK(4)
CO_RPDO_WEAK(5)
CO_RPDO_WEAK(6)
CO_RPDO_WEAK(7)
CO_RPDO_WEAK(8)
#undef CO_RPDO_WEAK
#undef CO_UNUSED_CALLBACK_ARGS

// ---------------------------------------------------------------------------------------------

void RightShifting_64bit(TCo_OdVars* /*ppc*/, uint32_t* low, uint32_t* high, uint16_t count) {
  // Without this exit the opposite shift below would be by 32 bits, which is undefined for a
  // 32-bit word.
  if (count == 0) return;
  // Moves exactly one word for 32 and for anything larger; mapped widths are not expected to
  // exceed 32.
  if (count >= 32) {
    *low = *high;
    *high = 0;
    return;
  }
  *low = (*low >> count) | (*high << (32u - count));
  *high >>= count;
}

// Bits leaving the top of low enter high. Example: low 0x11223344, high 0, count 8 gives high 0x11
// and low 0x22334400.
void LeftShifting_64bit(TCo_OdVars* /*ppc*/, uint32_t* low, uint32_t* high, uint16_t count) {
  if (count == 0) return;
  if (count >= 32) {
    *high = *low;
    *low = 0;
    return;
  }
  *high = (*high << count) | (*low >> (32u - count));
  *low <<= count;
}

// Tests a candidate object without changing the record; 0 means it cannot be mapped. Gaps are not
// recognised here, only in co_PDOmappingInit.
uint16_t co_PDOmappedEntryBits(const TCo_OdVars* ppc, uint16_t kind, uint16_t index, uint16_t sub) {
  return resolveEntry(ppc, kind, index, sub).bits;
}

uint16_t co_PDOresolvedBits(const TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t m) {
  return (ppc->*members(kind, n).numOfBits)[(m - 1u) & 3u];
}

uint16_t co_PDOmappedBytes(const TCo_OdVars* ppc, uint16_t kind, uint16_t n) {
  uint32_t bits = 0;
  for (uint16_t m = 1; m <= CO_PDO_ENTRIES; ++m) bits += co_PDOresolvedBits(ppc, kind, n, m);
  // Rounds up to whole bytes, gaps included: 16 + 5 bits are 21 bits, so 3 bytes.
  return static_cast<uint16_t>((bits + 7u) / 8u);
}

// Gives the live mapping word. A new value written through it reaches the address, bit and width
// tables only when co_PDOmappingInit runs for that PDO.
uint32_t* co_PDOmappingWord(TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t m) {
  return &(ppc->*members(kind, n).mapping[(m - 1u) & 3u]);
}

// Works in three steps: snapshot the record, resolve the first entries words with interrupts open,
// then publish everything under one guard. The dictionary searches thus stay out of the masked
// section.
void co_PDOmappingInit(TCo_OdVars* ppc, uint16_t kind, uint16_t n, uint16_t entries) {
  if (n < 1 || n > CO_PDO_COUNT) return;
  if (entries > CO_PDO_ENTRIES) entries = CO_PDO_ENTRIES;
  const SPdoMembers& pm = members(kind, n);
  const uint16_t valid = validBit(kind, n);

#if !FW_IMAGE_K1921
  {
    // Mapping record of the PDO, for example 0x1602 for RPDO 3 and 0x1A02 for TPDO 3. If the
    // dictionary lacks it or its subindex 1, the PDO is switched off and its tables stay as they
    // are.
    const uint16_t mapIndex = static_cast<uint16_t>((kind == CO_PDO_KIND_RPDO ? 0x1600u : 0x1A00u) + n - 1u);
    const uint16_t* tbl1;
    const uint16_t* tbl2;
    co_findODIndex(ppc, mapIndex, &tbl1, &tbl2);
    bool present = co_odIndexAt(tbl1) == mapIndex;
    if (present) {
      co_findODSubIndex(ppc, 1, tbl1, &tbl2);
      present = co_getCurrentSubindex(ppc, tbl1, tbl2) == 1;
    }
    if (!present) {
      // All sixteen PDOs share this flags word; an interrupt between its read and write could lose
      // the bit of another PDO.
      fw::IrqGuard masked;
      ppc->co_PDOMappingFlags = static_cast<uint16_t>(ppc->co_PDOMappingFlags & ~valid);
      return;
    }
  }
#endif

  // Resolve into locals; entries after a failed one keep their previous tables, as they are not
  // looked at.
  uint32_t seen[CO_PDO_ENTRIES];
  uint32_t words[CO_PDO_ENTRIES];
  void* addr[CO_PDO_ENTRIES];
  uint16_t startBit[CO_PDO_ENTRIES];
  uint16_t bits[CO_PDO_ENTRIES];
  for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) {
    // seen keeps the words as read, for the comparison before publishing; words receives the
    // corrected ones.
    seen[m] = words[m] = ppc->*pm.mapping[m];
    addr[m] = (ppc->*pm.addr)[m];
    startBit[m] = (ppc->*pm.startBit)[m];
    bits[m] = (ppc->*pm.numOfBits)[m];
  }

  bool ok = true;
  for (uint16_t m = 0; m < entries; ++m) {
    FW_PREEMPT_POINT("co_PDOmappingInit.entry");
    const uint32_t w = words[m];
    const uint16_t index = static_cast<uint16_t>(w >> 16);
    // A small index denotes a gap and is itself the width in bits: 0x00080000 skips 8 bits and is
    // stored back as 0x00080008. Index 0 is an empty entry of width 0.
    if (index <= CO_PDO_GAP_MAX_INDEX) {
      const uint16_t width = index > 32 ? 32 : index;
      addr[m] = nullptr;
      startBit[m] = 0;
      bits[m] = width;
      words[m] = (static_cast<uint32_t>(width) << 16) | width;
      continue;
    }
    // A mapping word holds the index in bits 31-16, the subindex in bits 15-8 and the length in
    // bits 7-0.
    const SResolved r = resolveEntry(ppc, kind, index, static_cast<uint16_t>((w >> 8) & 0xFFu));
    if (r.bits == 0) {
      words[m] = 0;
      ok = false;
      break;
    }
    addr[m] = r.addr;
    startBit[m] = r.startBit;
    bits[m] = r.bits;
    // The length byte given by the writer is replaced with the width found in the dictionary, so a
    // read back shows the real one.
    words[m] = (w & 0xFFFFFF00u) | r.bits;
  }
  if (ok) {
    uint32_t sum = 0;
    for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) sum += bits[m];
    // A CAN frame carries 8 bytes. Entries of 32 + 32 + 16 bits make 80, so the last resolved
    // entry gets length 0xFF as a mark and the PDO becomes invalid.
    if (sum > 64) {
      const uint16_t last = static_cast<uint16_t>(entries == 0 ? 0 : entries - 1);
      words[last] = (words[last] & 0xFFFFFF00u) | 0xFFu;
      ok = false;
    }
  }
  // The first entry must have a width, be it a variable or a gap; a PDO starting with an empty
  // entry counts as unmapped.
  const bool isValid = ok && bits[0] != 0;

  FW_PREEMPT_POINT("co_PDOmappingInit.publish");
  // Held to the end of the function, so that words, tables and valid bit change as one for any
  // interrupt that uses them.
  fw::IrqGuard masked;
  // A mapping write in an interrupt has re-resolved this PDO from newer words meanwhile:
  // keep its result.
  for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) {
    if (ppc->*pm.mapping[m] != seen[m]) return;
  }
  for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) {
    ppc->*pm.mapping[m] = words[m];
    (ppc->*pm.addr)[m] = addr[m];
    (ppc->*pm.startBit)[m] = startBit[m];
    (ppc->*pm.numOfBits)[m] = bits[m];
  }
  ppc->co_PDOMappingFlags =
      static_cast<uint16_t>(isValid ? (ppc->co_PDOMappingFlags | valid) : (ppc->co_PDOMappingFlags & ~valid));
}

void co_PDOInit(TCo_OdVars* ppc) {
  const uint16_t node = co_activeNodeID(ppc);
  // These members only show the identifier in the record: co_PDOTransmit computes the one it sends
  // from the node ID again.
  for (uint16_t n = 1; n <= CO_PDO_COUNT; ++n) ppc->*kTiming[n - 1u].cobid = static_cast<uint32_t>(node) + co_TPDOBase(n);
  for (uint16_t n = 1; n <= CO_PDO_COUNT; ++n) co_PDOmappingInit(ppc, CO_PDO_KIND_RPDO, n, CO_PDO_ENTRIES);
  for (uint16_t n = 1; n <= CO_PDO_COUNT; ++n) co_PDOmappingInit(ppc, CO_PDO_KIND_TPDO, n, CO_PDO_ENTRIES);
}

#if FW_IMAGE_K1921
void co_PDOTransmit(TCo_OdVars* ppc, uint16_t txObj, uint16_t n)
#else
uint16_t co_PDOTransmit(TCo_OdVars* ppc, uint16_t txObj, uint16_t n)
#endif
{
  const SPdoMembers& pm = members(CO_PDO_KIND_TPDO, n);
  // A mapping write in the CAN interrupt may re-resolve this PDO: take one consistent copy.
  void* addr[CO_PDO_ENTRIES];
  uint16_t startBit[CO_PDO_ENTRIES];
  uint16_t bits[CO_PDO_ENTRIES];
  {
    // The guard covers only the copy of the tables. The variables are read afterwards with
    // interrupts open, one entry at a time.
    fw::IrqGuard masked;
    for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) {
      addr[m] = (ppc->*pm.addr)[m];
      startBit[m] = (ppc->*pm.startBit)[m];
      bits[m] = (ppc->*pm.numOfBits)[m];
    }
  }
  uint32_t low = 0;
  uint32_t high = 0;
  // Runs from the last entry to the first, so entry 1 ends up in the lowest bits. Example: entry 1
  // = 0x1234 (16 bits) and entry 2 = 0x56 (8 bits) give low = 0x00561234, sent as 34 12 56. A gap
  // is shifted in as zeros.
  for (int m = CO_PDO_ENTRIES - 1; m >= 0; --m) {
    LeftShifting_64bit(ppc, &low, &high, bits[m]);
    if (addr[m] != nullptr) low |= readEntry(addr[m], startBit[m], bits[m]);
  }
  TMBOX_data data{};
  co_putLe32(data.bytes, low);
  co_putLe32(data.bytes + 4, high);
  const uint32_t id = static_cast<uint32_t>(co_activeNodeID(ppc)) + co_TPDOBase(n);
#if FW_IMAGE_K1921
  co_frameSend(ppc, txObj, id, 8, data);
#else
  // The frame has 8 bytes whatever the mapping covers, the rest being zero. A nonzero result tells
  // the scheduler that the frame was not taken.
  return co_frameSend(ppc, txObj, id, 8, data);
#endif
}

void co_PDOWasReceived(TCo_OdVars* ppc, uint16_t rxObj, uint16_t n) {
  if (n < 1 || n > CO_PDO_COUNT) return;
  const uint16_t valid = validBit(CO_PDO_KIND_RPDO, n);
  TCoFrame f;
#if FW_IMAGE_K1921
  if ((ppc->co_PDOMappingFlags & valid) == 0) return;
  co_frameRead(ppc, rxObj, &f);
#else
  // Here the frame is fetched before the mapping is checked, so it is also read for an RPDO whose
  // mapping is invalid.
  if (!co_frameRead(ppc, rxObj, &f)) return;
  if ((ppc->co_PDOMappingFlags & valid) == 0) return;
#endif
  const SPdoMembers& pm = members(CO_PDO_KIND_RPDO, n);
  // A frame shorter than the mapping would fill the missing entries with zeros (a fault word
  // reading "no fault", a unit counted as heard): it changes nothing and is not passed on.
  if (f.len < co_PDOmappedBytes(ppc, CO_PDO_KIND_RPDO, n)) {
    co_countShortFrame(ppc);
    return;
  }
  uint32_t low = co_le32(f.data.bytes);
  uint32_t high = co_le32(f.data.bytes + 4);
  // Each entry is taken from the lowest bits, then shifted out; gaps are shifted too, or later
  // entries would be read from the wrong place.
  for (uint16_t m = 0; m < CO_PDO_ENTRIES; ++m) {
    const uint16_t bits = (ppc->*pm.numOfBits)[m];
    void* const addr = (ppc->*pm.addr)[m];
    if (addr != nullptr) writeEntry(addr, (ppc->*pm.startBit)[m], bits, low & co_lowMask32(bits));
    RightShifting_64bit(ppc, &low, &high, bits);
  }
  // The low seven bits of the identifier are the node ID: 0x185 gives 5. The callback runs after
  // all mapped variables have been written.
  const uint16_t sender = static_cast<uint16_t>(f.id & 0x7Fu);
#if FW_IMAGE_DIO
  kRpdoCallback[n - 1u](sender, ppc->co_callbackTag, ppc);
#else
  if (ppc->settings.RX_PDO_Callback_ena) kRpdoCallback[n - 1u](sender, ppc->co_callbackTag);
#endif
}

void co_PDOSchedule(TCo_OdVars* ppc) {
  // Outside OPERATIONAL the counters stand still and pending requests are kept.
  if (ppc->co_nodeState != OPERATIONAL) return;
  for (uint16_t n = 1; n <= CO_PDO_COUNT; ++n) {
    const STpdoTiming& t = kTiming[n - 1u];
    ppc->*t.devisor = static_cast<uint16_t>(ppc->*t.devisor + 1u);
    // An event timer of 0 means no cyclic sending. The request stays set until the TPDO goes out,
    // even while the inhibit time or another TPDO holds it back.
    if (ppc->*t.eventTimer != 0 && ppc->*t.devisor >= ppc->*t.eventTimer) {
      ppc->co_PDOTransmitFlags = static_cast<uint16_t>(ppc->co_PDOTransmitFlags | (1u << (n - 1u)));
    }
  }
  uint16_t k = ppc->co_NumOfNextPDO;
  if (k < 1 || k > CO_PDO_COUNT) k = 1;
#if FW_IMAGE_DIO
  // One pass from where the last one stopped up to TPDO 8; a TPDO refused by a busy mailbox is
  // retried first in the next millisecond.
  for (; k <= CO_PDO_COUNT; ++k) {
    if (tpdoReady(ppc, k)) {
      // On refusal the request and the counter are left alone and the cursor stays on k.
      if (co_PDOTransmit(ppc, MBOX_TX_TPDOS, k) != 0) {
        ppc->co_NumOfNextPDO = k;
        return;
      }
      tpdoSent(ppc, k);
      ppc->co_NumOfNextPDO = nextPDO(k);
      return;
    }
    // Passing TPDO 8 without sending puts the cursor back to 1, so the lower numbers get their
    // turn in the next call.
    ppc->co_NumOfNextPDO = nextPDO(k);
  }
#elif FW_IMAGE_TRACTION_MASTER
  // Up to eight TPDOs per millisecond, wrapping after TPDO 8; the first ready one is sent.
  for (uint16_t i = 0; i < CO_PDO_COUNT; ++i) {
    // The cursor moves on before the test, so after a transmission the search resumes behind the
    // TPDO just sent and none can crowd out the others.
    ppc->co_NumOfNextPDO = nextPDO(k);
    if (tpdoReady(ppc, k)) {
      co_PDOTransmit(ppc, kTpdoObject[k - 1u], k);
      tpdoSent(ppc, k);
      return;
    }
    k = nextPDO(k);
  }
#else
  // From where the last one stopped up to TPDO 8; the message object always takes the frame.
  for (; k <= CO_PDO_COUNT; ++k) {
    // Starting at 6, this call looks at 6, 7 and 8 only; TPDOs 1 to 5 wait for the next one.
    ppc->co_NumOfNextPDO = nextPDO(k);
    if (tpdoReady(ppc, k)) {
      co_PDOTransmit(ppc, kTpdoObject[k - 1u], k);
      tpdoSent(ppc, k);
      return;
    }
  }
#endif
}
