// Parameter blocks (save, restore, defaults with their check word) and the dictionary command
// word with its browsing cursor.
#include "canopen/co_storage.h"

#include <cstring>

#include "canopen/co_hooks.h"
#include "canopen/co_status.h"
#include "canopen/co_var.h"
#include "common/crc32.h"
#include "common/param_memory.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

namespace {

using U16Member = uint16_t SCo_OdVars::*;

// Block start and check-word address per range 1..5 and class RW, WP, SWP.
constexpr U16Member kBlockStart[5][3] = {
    {&SCo_OdVars::co_SPIrange1rw, &SCo_OdVars::co_SPIrange1rwp, &SCo_OdVars::co_SPIrange1rwps},
    {&SCo_OdVars::co_SPIrange2rw, &SCo_OdVars::co_SPIrange2rwp, &SCo_OdVars::co_SPIrange2rwps},
    {&SCo_OdVars::co_SPIrange3rw, &SCo_OdVars::co_SPIrange3rwp, &SCo_OdVars::co_SPIrange3rwps},
    {&SCo_OdVars::co_SPIrange4rw, &SCo_OdVars::co_SPIrange4rwp, &SCo_OdVars::co_SPIrange4rwps},
    {&SCo_OdVars::co_SPIrange5rw, &SCo_OdVars::co_SPIrange5rwp, &SCo_OdVars::co_SPIrange5rwps}};
constexpr U16Member kBlockCheck[5][3] = {
    {&SCo_OdVars::co_SPIrange1rwCRC, &SCo_OdVars::co_SPIrange1rwpCRC, &SCo_OdVars::co_SPIrange1rwpsCRC},
    {&SCo_OdVars::co_SPIrange2rwCRC, &SCo_OdVars::co_SPIrange2rwpCRC, &SCo_OdVars::co_SPIrange2rwpsCRC},
    {&SCo_OdVars::co_SPIrange3rwCRC, &SCo_OdVars::co_SPIrange3rwpCRC, &SCo_OdVars::co_SPIrange3rwpsCRC},
    {&SCo_OdVars::co_SPIrange4rwCRC, &SCo_OdVars::co_SPIrange4rwpCRC, &SCo_OdVars::co_SPIrange4rwpsCRC},
    {&SCo_OdVars::co_SPIrange5rwCRC, &SCo_OdVars::co_SPIrange5rwpCRC, &SCo_OdVars::co_SPIrange5rwpsCRC}};
constexpr U16Member kFirst[5] = {&SCo_OdVars::co_first1000, &SCo_OdVars::co_first2000,
                                 &SCo_OdVars::co_first3000, &SCo_OdVars::co_first4000,
                                 &SCo_OdVars::co_first5000};

bool validBlock(uint16_t t, uint16_t r) { return t >= 1 && t <= 3 && r >= 1 && r <= 5; }
// The write-protected classes are neither restored nor defaulted while co_protectBit is set.
bool blockLocked(const TCo_OdVars* ppc, uint16_t t) { return t >= 2 && ppc->co_protectBit == 1; }
bool tablesBound(const TCo_OdVars* ppc) {
  return ppc->OD_TBL1 != nullptr && ppc->OD_TBL2 != nullptr && ppc->OD_TBL3 != nullptr && ppc->co_odIndexSize != 0;
}

// How an entry's value is stored.
enum class Kind : uint8_t { none, bits, u8, i8, v16, v32 };

Kind kindOf(uint16_t f) {
  switch (co_fmtClass(f)) {
    case CO_FMT_CLASS_BITS:
      return Kind::bits;
    case CO_FMT_CLASS_FLOAT:
      return Kind::v32;
    case CO_FMT_CLASS_Q:
      return (f & CO_FMT_32BIT) ? Kind::v32 : Kind::v16;
    default:
      if (!(f & CO_FMT_TYPED)) return Kind::none;
      switch (co_fmtSizeCode(f)) {
        case 0:
          return co_fmtIntType(f) == 1 ? Kind::i8 : Kind::u8;
        case 1:
          return Kind::v16;
        case 2:
          return Kind::v32;
        default:
          return Kind::none;
      }
  }
}

uint16_t storedBytes(Kind k) {
  switch (k) {
    case Kind::bits:
    case Kind::u8:
    case Kind::i8:
      return 1;
    case Kind::v16:
      return 2;
    case Kind::v32:
      return 4;
    default:
      return 0;
  }
}

// One entry of a block as the walk visits it.
struct Entry {
  const uint16_t* tbl1;
  uint16_t index;
  uint16_t sub;
  uint16_t format;
  Kind kind;
  void* var;
  const uint16_t* tbl2;
};

// Command words are not parameters: a stored value must not start a command when it is
// restored, nor must a restore or a defaults load overwrite a command in progress.
bool isCommandWord(uint16_t index, uint16_t sub) {
  return (index == 0x2080 && sub == 1) || (index == 0x2700 && sub == 0);
}

// Visits every entry of range r whose access class is t, in dictionary order, on the shadow
// cursor. The browsing group mask does not apply: a block always holds all its entries.
template <typename Visit>
void walkBlock(TCo_OdVars* ppc, uint16_t t, uint16_t r, Visit&& visit) {
  if (!tablesBound(ppc)) return;
  const uint16_t first = ppc->*kFirst[r - 1];
  if (first / 2u >= ppc->co_odIndexSize) return;
  ppc->co_shadow_currentWordODTbl1 = ppc->OD_TBL1 + first;
  ppc->co_shadow_currentWordODTbl2 = co_odHead(ppc, ppc->co_shadow_currentWordODTbl1);
  co_ODEParamRefresh(ppc, 0, ppc->co_shadow_currentWordODTbl1, ppc->co_shadow_currentWordODTbl2);
  for (;;) {
    const uint16_t* tbl1 = ppc->co_shadow_currentWordODTbl1;
    const uint16_t* tbl2 = ppc->co_shadow_currentWordODTbl2;
    const uint16_t index = co_odIndexAt(tbl1);
    if ((index >> 12) != r) return;
    const uint16_t f = co_odFormat(tbl1, tbl2);
    if (!co_fmtIsRecordHead(f) && co_fmtAccess(f) == t) {
      const Entry e{tbl1, index, co_getCurrentSubindex(ppc, tbl1, tbl2), f, kindOf(f),
                    co_odVarAddr(ppc, tbl1, tbl2), tbl2};
      visit(e);
    }
    if (co_ODexpositor_IncremSubIndex(ppc, 0) == 0) return;  // last entry of the dictionary
  }
}

uint32_t blockSize(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  uint32_t n = 0;
  walkBlock(ppc, t, r, [&](const Entry& e) { n += storedBytes(e.kind); });
  return n;
}

// Staging RAM of the block in work; save, restore and defaults all run in the background
// loop (or in the channel start before the loop), one at a time for all channels.
uint8_t g_block[CO_STORAGE_BLOCK_MAX + 2];  // the block, then its check word

// The value a restore rebuilds from the entry's stored bytes at b, as its 16- or 32-bit
// variable would hold it, and what it adds to the check sum.
struct Rebuilt {
  uint32_t value;
  uint16_t sum;
};
Rebuilt rebuild(Kind k, const uint8_t* b) {
  switch (k) {
    case Kind::bits:
    case Kind::u8:
      return {b[0], b[0]};
    case Kind::i8: {
      const auto v = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b[0])));
      return {v, v};
    }
    case Kind::v16: {
      const auto v = static_cast<uint16_t>(b[0] | (b[1] << 8));
      return {v, v};
    }
    case Kind::v32: {
      const uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
      return {v, static_cast<uint16_t>((v & 0xFFFFu) + (v >> 16))};
    }
    default:
      return {0, 0};
  }
}

// Sum over the block's stored bytes, as restore rebuilds them.
uint16_t blockSum(TCo_OdVars* ppc, uint16_t t, uint16_t r, const uint8_t* data) {
  uint16_t sum = 0;
  uint32_t off = 0;
  walkBlock(ppc, t, r, [&](const Entry& e) {
    sum = static_cast<uint16_t>(sum + rebuild(e.kind, data + off).sum);
    off += storedBytes(e.kind);
  });
  return sum;
}

void requestReInit(TCo_OdVars* ppc) {
#if FW_IMAGE_K1921
  ppc->co_requestCANInit = 1;
#else
  ppc->co_requestReInit = 1;
#endif
}

// Puts a bit-field value into its field and keeps the variable's other bits, which other
// entries (and the SDO server in the CAN interrupt) may own.
void putField(void* var, uint16_t format, uint16_t value) {
  const uint16_t mask = co_bitFieldMask(co_fmtBitNum(format));
  const uint16_t offset = co_fmtBitOffset(format);
  fw::IrqGuard guard;
  const uint16_t old = co_varRead16(var);
  co_varWrite16(var, static_cast<uint16_t>((old & ~(mask << offset)) | ((value & mask) << offset)));
}

void applyValue(TCo_OdVars* ppc, const Entry& e, uint32_t value) {
  if (e.var == nullptr || e.kind == Kind::none) return;
  if (e.index == 0x2000 || e.index == 0x2001) requestReInit(ppc);
  switch (e.kind) {
    case Kind::bits:
      putField(e.var, e.format, static_cast<uint16_t>(value));
      break;
    case Kind::v32:
      co_varWrite32(e.var, value);
      break;
    default:
      co_varWrite16(e.var, static_cast<uint16_t>(value));
      break;
  }
}

void callBack(TCo_OdVars* ppc, uint16_t t, uint16_t r, uint16_t par) {
  walkBlock(ppc, t, r, [&](const Entry& e) { co_callODCallback(ppc, e.tbl1, par); });
}

int16_t memRead(TCo_OdVars* ppc, uint16_t address, void* ram, uint16_t length) {
  if (length == 0) return 0;
  ppc->UM.MemStartAddr = address;
  ppc->UM.MCUStartAddr = ram;
  ppc->UM.data_length = length;
  return co_UserMemoryRead(&ppc->UM);
}
int16_t memWrite(TCo_OdVars* ppc, uint16_t address, const void* ram, uint16_t length) {
  if (length == 0) return 0;
  ppc->UM.MemStartAddr = address;
  ppc->UM.MCUStartAddr = const_cast<void*>(ram);  // a write only reads the RAM it is given
  ppc->UM.data_length = length;
  return co_UserMemoryWrite(&ppc->UM);
}

uint16_t le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// Whether the memory holds exactly `length` bytes of `data` at `address`.
bool readsBack(TCo_OdVars* ppc, uint16_t address, const uint8_t* data, uint16_t length) {
  uint8_t chunk[32];
  for (uint16_t done = 0; done < length;) {
    const uint16_t left = static_cast<uint16_t>(length - done);
    const uint16_t n = left < sizeof chunk ? left : static_cast<uint16_t>(sizeof chunk);
    if (memRead(ppc, static_cast<uint16_t>(address + done), chunk, n) != 0) return false;
    if (std::memcmp(chunk, data + done, n) != 0) return false;
    done = static_cast<uint16_t>(done + n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Save journal. A save writes the new block and its check word first into the journal, with a
// CRC over both and their addresses, and only then over the old block; the journal entry is
// marked done once the block reads back. A power cut in between leaves a complete journal
// entry, which the next restore writes again before it reads any block; a cut while the entry
// itself is written leaves it failing its CRC, and the old block is untouched.
//
//   0  magic 0x4A53            4  block address      8  check-word address    12  CRC-32 over
//   2  state (armed / done)    6  block bytes       10  0                          4-11 and data
//   16 the block's bytes, then its check word

constexpr uint16_t kJournalMagic = 0x4A53;
constexpr uint16_t kJournalArmed = 0x5AA5;
constexpr uint16_t kJournalDone = 0x0000;
constexpr uint16_t kJournalHeader = 16;

void put16(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

struct JournalEntry {
  uint16_t start, size, check;
};

// g_block holds the block's bytes and, behind them, its check word.
uint32_t journalCrc(const uint8_t* header, uint16_t size) {
  return fw::crc32(fw::crc32(0, header + 4, 8), g_block, static_cast<uint32_t>(size) + 2u);
}

void journalHeader(uint8_t (&h)[kJournalHeader], const JournalEntry& e, uint16_t state) {
  std::memset(h, 0, sizeof h);
  put16(h + 0, kJournalMagic);
  put16(h + 2, state);
  put16(h + 4, e.start);
  put16(h + 6, e.size);
  put16(h + 8, e.check);
  const uint32_t crc = journalCrc(h, e.size);
  put16(h + 12, static_cast<uint16_t>(crc));
  put16(h + 14, static_cast<uint16_t>(crc >> 16));
}

int16_t journalSetState(TCo_OdVars* ppc, uint16_t state) {
  uint8_t b[2];
  put16(b, state);
  int16_t rc = memWrite(ppc, static_cast<uint16_t>(CO_STORAGE_JOURNAL_ADDR + 2), b, 2);
  if (rc == 0) rc = fw::param_memory::flush();
  return rc;
}

// Writes block and check word (staged in g_block) to their places and reads them back from the
// memory itself.
int16_t writeBlock(TCo_OdVars* ppc, const JournalEntry& e) {
  int16_t rc = memWrite(ppc, e.start, g_block, e.size);
  if (rc == 0) rc = memWrite(ppc, e.check, g_block + e.size, 2);
  if (rc == 0) rc = fw::param_memory::flush();
  if (rc != 0) return rc;
  if (!readsBack(ppc, e.start, g_block, e.size) || !readsBack(ppc, e.check, g_block + e.size, 2)) {
    return CO_STORAGE_VERIFY_FAILED;
  }
  return 0;
}

// The block (t, r) whose place a journal entry names, if the channel's layout has it with that
// size; an entry of another layout (an earlier firmware) names nothing and is dropped.
bool journalNamesBlock(TCo_OdVars* ppc, const JournalEntry& e) {
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) {
      if (ppc->*kBlockStart[r - 1][t - 1] == e.start && ppc->*kBlockCheck[r - 1][t - 1] == e.check &&
          blockSize(ppc, t, r) == e.size) {
        return true;
      }
    }
  }
  return false;
}

// Whether the journal holds no armed entry: unknown after a start (RAM cleared), known once a
// restore has looked, and unknown again when a save leaves its entry armed. One memory, one
// journal: shared by the channels.
bool g_journalSettled = false;

// Completes a save that a power cut interrupted: an armed, intact entry is written to its block
// again. Nothing for an entry that is done, torn or of another layout.
void journalReplay(TCo_OdVars* ppc) {
  if (g_journalSettled) return;
  uint8_t h[kJournalHeader];
  if (memRead(ppc, CO_STORAGE_JOURNAL_ADDR, h, sizeof h) != 0) return;
  g_journalSettled = true;
  if (le16(h) != kJournalMagic || le16(h + 2) != kJournalArmed) return;
  const JournalEntry e{le16(h + 4), le16(h + 6), le16(h + 8)};
  if (e.size > CO_STORAGE_BLOCK_MAX) return;
  if (memRead(ppc, CO_STORAGE_JOURNAL_ADDR + kJournalHeader, g_block, static_cast<uint16_t>(e.size + 2)) != 0) return;
  const uint32_t crc = static_cast<uint32_t>(le16(h + 12)) | (static_cast<uint32_t>(le16(h + 14)) << 16);
  if (journalCrc(h, e.size) != crc) return;
  if (!journalNamesBlock(ppc, e)) {
    (void)journalSetState(ppc, kJournalDone);
    return;
  }
  FW_PREEMPT_POINT("co_storage.journal_replay");
  if (writeBlock(ppc, e) != 0 || journalSetState(ppc, kJournalDone) != 0) g_journalSettled = false;
}

// The entry's default as its variable holds it.
uint32_t defaultValue(TCo_OdVars* ppc, const Entry& e) {
  const uint32_t def = co_odDefault(ppc, e.tbl1, e.tbl2);
  switch (e.kind) {
    case Kind::i8:
      // Sign-extended from its byte, as a restore rebuilds it.
      return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(def & 0xFFu)));
    case Kind::u8:
    case Kind::v16:
    case Kind::bits:
      return def & 0xFFFFu;
    default:
      return def;
  }
}

// Restore proper: true when the block passed its check and was applied.
bool restoreBlock(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  const uint32_t size = blockSize(ppc, t, r);
  if (size > CO_STORAGE_BLOCK_MAX) return false;
  const uint16_t start = ppc->*kBlockStart[r - 1][t - 1];
  const uint16_t check = ppc->*kBlockCheck[r - 1][t - 1];
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t cw[2];
    // A failed read leaves the staged bytes undefined: the attempt counts as failed.
    const bool read = memRead(ppc, start, g_block, static_cast<uint16_t>(size)) == 0 && memRead(ppc, check, cw, 2) == 0;
    if (!read || le16(cw) != static_cast<uint16_t>(~blockSum(ppc, t, r, g_block))) {
      FW_PREEMPT_POINT("co_storage.restore_attempt_failed");
      continue;
    }
    // The block passed: only now do its values reach the variables.
    uint32_t off = 0;
    walkBlock(ppc, t, r, [&](const Entry& e) {
      const uint8_t* b = g_block + off;
      off += storedBytes(e.kind);
      if (isCommandWord(e.index, e.sub)) return;
      if (e.kind == Kind::bits && (b[0] & ~co_bitFieldMask(co_fmtBitNum(e.format))) != 0) return;
      const uint32_t value = rebuild(e.kind, b).value;
      // A value the entry's limits no longer allow (saved under other limits) takes the default.
      applyValue(ppc, e, co_odInLimits(ppc, e.tbl1, e.tbl2, value) ? value : defaultValue(ppc, e));
    });
    callBack(ppc, t, r, CO_CALLBACK_RESTORED);
    return true;
  }
  return false;
}

void defaultsBlock(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  walkBlock(ppc, t, r, [&](const Entry& e) {
    if (isCommandWord(e.index, e.sub)) return;
    applyValue(ppc, e, defaultValue(ppc, e));
  });
  callBack(ppc, t, r, CO_CALLBACK_DEFAULT);
}

// Restore with its fall-back; false when the block took its defaults.
bool restoreOrDefaults(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  if (!validBlock(t, r) || blockLocked(ppc, t)) return true;
  journalReplay(ppc);
  if (restoreBlock(ppc, t, r)) return true;
  defaultsBlock(ppc, t, r);
  ppc->co_emergencyErrorCode = CO_EMCY_PARAM_RESTORE_FAILED;
  ppc->ParamRestorationError = static_cast<uint16_t>(ppc->ParamRestorationError | (1u << (r - 1)));
  co_statusStorage(ppc);
  return false;
}

// Clears the command word once its command is done, unless the tool has meanwhile written a
// new one (the SDO server writes it from the CAN interrupt).
void finishCommand(TCo_OdVars* ppc, uint16_t command, uint16_t done) {
  fw::IrqGuard guard;
  if (ppc->co_ODCommand == command) ppc->co_ODCommand = done;
}

// The browsing (speed 1) or the shadow (speed 0) cursor.
struct Cursor {
  const uint16_t** tbl1;
  const uint16_t** tbl2;
};
Cursor cursorOf(TCo_OdVars* ppc, uint16_t speed) {
  if (speed) return {&ppc->co_currentWordODTbl1, &ppc->co_currentWordODTbl2};
  return {&ppc->co_shadow_currentWordODTbl1, &ppc->co_shadow_currentWordODTbl2};
}

bool visible(const TCo_OdVars* ppc, uint16_t speed, const uint16_t* tbl1) {
  if (speed == 0 || ppc->co_profileAccessMask == 0) return true;
  return (ppc->TYPE_DEF_TABLE[(tbl1 - ppc->OD_TBL1) / 2] & ppc->co_profileAccessMask) != 0;
}

void moveTo(TCo_OdVars* ppc, uint16_t speed, const uint16_t* tbl1, const uint16_t* tbl2) {
  const Cursor c = cursorOf(ppc, speed);
  *c.tbl1 = tbl1;
  *c.tbl2 = tbl2;
  co_ODEParamRefresh(ppc, speed, tbl1, tbl2);
}

void jump(TCo_OdVars* ppc) {
  const uint16_t* tbl1 = nullptr;
  const uint16_t* tbl2 = nullptr;
  co_findODIndex(ppc, ppc->co_currentODIndex, &tbl1, &tbl2);
  co_findODSubIndex(ppc, ppc->co_currentODSubIndex, tbl1, &tbl2);
  moveTo(ppc, 1, tbl1, tbl2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameter memory.

int16_t co_UserMemoryRead(const T_UserMemoryContext* um) {
  return fw::param_memory::read(um->MemStartAddr, um->MCUStartAddr, um->data_length);
}

int16_t co_UserMemoryWrite(const T_UserMemoryContext* um) {
  return fw::param_memory::write(um->MemStartAddr, um->MCUStartAddr, um->data_length);
}

// ---------------------------------------------------------------------------------------------
// Blocks.

void co_ODexpositor_paramInstauration(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  (void)restoreOrDefaults(ppc, t, r);
}

int16_t co_ODexpositor_paramConservation(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  if (!validBlock(t, r)) return CO_STORAGE_BAD_BLOCK;
  const uint32_t size = blockSize(ppc, t, r);
  if (size > CO_STORAGE_BLOCK_MAX) return CO_STORAGE_TOO_LARGE;
  // Each variable is read once; bytes and check sum both come from that one reading, so a
  // value that an interrupt changes meanwhile is stored either old or new, never mixed.
  uint16_t sum = 0;
  uint32_t off = 0;
  walkBlock(ppc, t, r, [&](const Entry& e) {
    uint8_t* b = g_block + off;
    off += storedBytes(e.kind);
    if (e.kind == Kind::none) return;
    uint32_t v = 0;
    if (e.var != nullptr) v = e.kind == Kind::v32 ? co_varRead32(e.var) : co_varRead16(e.var);
    FW_PREEMPT_POINT("co_storage.save_value_read");
    if (e.kind == Kind::bits) v = (v >> co_fmtBitOffset(e.format)) & co_bitFieldMask(co_fmtBitNum(e.format));
    for (uint16_t i = 0; i < storedBytes(e.kind); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    sum = static_cast<uint16_t>(sum + rebuild(e.kind, b).sum);
  });
  put16(g_block + size, static_cast<uint16_t>(~sum));
  const JournalEntry e{ppc->*kBlockStart[r - 1][t - 1], static_cast<uint16_t>(size), ppc->*kBlockCheck[r - 1][t - 1]};
  // 1. The journal entry, armed, in the memory and read back: until then the old block stands.
  //    From here on a restore looks at the journal again.
  g_journalSettled = false;
  uint8_t h[kJournalHeader];
  journalHeader(h, e, kJournalArmed);
  int16_t rc = memWrite(ppc, CO_STORAGE_JOURNAL_ADDR, h, sizeof h);
  if (rc == 0) rc = memWrite(ppc, CO_STORAGE_JOURNAL_ADDR + kJournalHeader, g_block, static_cast<uint16_t>(size + 2));
  if (rc == 0) rc = fw::param_memory::flush();
  if (rc != 0) return rc;
  if (!readsBack(ppc, CO_STORAGE_JOURNAL_ADDR, h, sizeof h) ||
      !readsBack(ppc, CO_STORAGE_JOURNAL_ADDR + kJournalHeader, g_block, static_cast<uint16_t>(size + 2))) {
    return CO_STORAGE_VERIFY_FAILED;
  }
  FW_PREEMPT_POINT("co_storage.journal_armed");
  // 2. The block itself; what the next start will read must be what was meant to be stored.
  //    A failure here leaves the entry armed, so the next start (or restore) completes the save.
  rc = writeBlock(ppc, e);
  if (rc != 0) return rc;
  // 3. Done: the entry is not written again.
  rc = journalSetState(ppc, kJournalDone);
  if (rc == 0) g_journalSettled = true;
  return rc;
}

void co_ODexpositor_instaurationDefault(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  if (!validBlock(t, r) || blockLocked(ppc, t)) return;
  defaultsBlock(ppc, t, r);
}

// ---------------------------------------------------------------------------------------------
// Command word.

void co_ODexpositor_for_background(TCo_OdVars* ppc) {
  const uint16_t command = ppc->co_ODCommand;
  if (command & CO_ODCMD_DONE) return;
  const uint16_t cmd = command & 0xFu;
  if (cmd < CO_ODCMD_RESTORE || cmd > CO_ODCMD_DEFAULTS) return;
  const uint16_t r = (command >> 4) & 0xFu;
  const uint16_t t = (command >> 8) & 0xFu;
  uint16_t reason = CO_STORAGE_STATUS_OK;
  if (!validBlock(t, r)) {
    reason = CO_STORAGE_STATUS_BAD_COMMAND;  // nothing is read or written
  } else if (cmd == CO_ODCMD_SAVE) {
    const int16_t rc = co_ODexpositor_paramConservation(ppc, t, r);
    if (rc == CO_STORAGE_VERIFY_FAILED) {
      reason = CO_STORAGE_STATUS_VERIFY_FAILED;
    } else if (rc == CO_STORAGE_TOO_LARGE) {
      reason = CO_STORAGE_STATUS_TOO_LARGE;
    } else if (rc != 0) {
      reason = CO_STORAGE_STATUS_WRITE_FAILED;
    }
  } else {
    if (cmd == CO_ODCMD_RESTORE) {
      if (!restoreOrDefaults(ppc, t, r)) reason = CO_STORAGE_STATUS_RESTORE_FAILED;
    } else {
      co_ODexpositor_instaurationDefault(ppc, t, r);
    }
    co_hooks.PDOInit(ppc);
  }
  ppc->co_storageStatus = reason == CO_STORAGE_STATUS_OK ? CO_STORAGE_STATUS_OK : co_storageStatusWord(reason, command);
  co_statusStorage(ppc);
  finishCommand(ppc, command, 0);
}

void co_ODexpositor_for_ISR(TCo_OdVars* ppc) {
  const uint16_t command = ppc->co_ODCommand;
  if (command & CO_ODCMD_DONE) return;
  const uint16_t cmd = command & 0xFu;
  if (cmd < CO_ODCMD_NEXT_INDEX || cmd > CO_ODCMD_JUMP || !tablesBound(ppc)) return;
  switch (cmd) {
    case CO_ODCMD_NEXT_INDEX:
      (void)co_ODexpositor_IncremIndex(ppc, 1);
      break;
    case CO_ODCMD_PREV_INDEX:
      (void)co_ODexpositor_DecremIndex(ppc, 1);
      break;
    case CO_ODCMD_NEXT_SUBINDEX:
      (void)co_ODexpositor_IncremSubIndex(ppc, 1);
      break;
    case CO_ODCMD_PREV_SUBINDEX:
      (void)co_ODexpositor_DecremSubIndex(ppc, 1);
      break;
    default:
      jump(ppc);
      break;
  }
  finishCommand(ppc, command, CO_ODCMD_DONE);
}

// ---------------------------------------------------------------------------------------------
// Cursor moves.

uint16_t co_ODexpositor_IncremIndex(TCo_OdVars* ppc, uint16_t speed) {
  const Cursor c = cursorOf(ppc, speed);
  for (const uint16_t* p = *c.tbl1 + 2; p <= ppc->co_endODTbl1; p += 2) {
    if (!visible(ppc, speed, p)) continue;
    moveTo(ppc, speed, p, co_odHead(ppc, p));
    return 1;
  }
  return 0;
}

uint16_t co_ODexpositor_DecremIndex(TCo_OdVars* ppc, uint16_t speed) {
  const Cursor c = cursorOf(ppc, speed);
  for (const uint16_t* p = *c.tbl1; p > ppc->OD_TBL1;) {
    p -= 2;
    if (!visible(ppc, speed, p)) continue;
    moveTo(ppc, speed, p, co_odHead(ppc, p));
    return 1;
  }
  return 0;
}

uint16_t co_ODexpositor_IncremSubIndex(TCo_OdVars* ppc, uint16_t speed) {
  const Cursor c = cursorOf(ppc, speed);
  const uint16_t* tbl1 = *c.tbl1;
  const uint16_t* tbl2 = *c.tbl2;
  const uint16_t count = co_getNumbOfSubIndexes(ppc, tbl1);
  if (co_getCurrentSubindex(ppc, tbl1, tbl2) >= count) return co_ODexpositor_IncremIndex(ppc, speed);
  const uint16_t* head = co_odHead(ppc, tbl1);
  moveTo(ppc, speed, tbl1, tbl2 == head ? head + 3 : tbl2 + co_getODEParamRecordLength(ppc, tbl1, tbl2));
  return 1;
}

uint16_t co_ODexpositor_DecremSubIndex(TCo_OdVars* ppc, uint16_t speed) {
  const Cursor c = cursorOf(ppc, speed);
  const uint16_t* tbl1 = *c.tbl1;
  const uint16_t* tbl2 = *c.tbl2;
  const uint16_t sub = co_getCurrentSubindex(ppc, tbl1, tbl2);
  if (sub == 0) return co_ODexpositor_DecremIndex(ppc, speed);
  const uint16_t* head = co_odHead(ppc, tbl1);
  moveTo(ppc, speed, tbl1, sub == 1 ? head : tbl2 - co_getODEParamRecordLength(ppc, tbl1, tbl2));
  return 1;
}
