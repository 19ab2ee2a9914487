#include "k1921/user_memory.h"

#include <cstring>

#include "common/crc32.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/k1921/user_flash.h"
#if !FW_TARGET
#include "platform/host/nvic_model.h"
#endif

constinit SUserMemory UserMem = USERMEMORY_DEFAULTS;

namespace {
using namespace k1921;

static_assert(USERMEMORY_USERFLASH_KEY == FMC_KEY::val(FMC_KEY_USERFLASH));
static_assert(USERMEMORY_CMD_WRITE == FMC_WRITE && USERMEMORY_CMD_PAGE_ERASE == FMC_PAGE_ERASE &&
              USERMEMORY_CMD_FULL_ERASE == FMC_FULL_ERASE && USERMEMORY_CMD_READ == FMC_READ);
static_assert(USERMEMORY_PAGE_SIZE == kUserFlashPageSize && USERMEMORY_TOTAL_PAGES == kUserFlashPages);

// The fields the 1 ms interrupt shares with the background are read and written as single
// volatile accesses.
template <typename T>
T shared_load(const T& v) {
  return *static_cast<const volatile T*>(&v);
}
template <typename T>
void shared_store(T& v, T x) {
  *static_cast<volatile T*>(&v) = x;
}

bool in_interrupt() {
#if FW_TARGET
  uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  return ipsr != 0;
#else
  return fw::host::nvic().current() != fw::host::Nvic::kThread;
#endif
}

bool is_dirty(const SUserMemory* p) { return shared_load(p->PageRAM_and_FLASH_IdenticalFlag) == 0; }
void set_clean(SUserMemory* p, bool clean) { shared_store<uint8_t>(p->PageRAM_and_FLASH_IdenticalFlag, clean ? 1 : 0); }

// The cache holds no page: the next access reads its page from the flash.
void invalidate(SUserMemory* p) {
  p->PageInCache = USERMEMORY_NO_PAGE;
  set_clean(p, true);
}

enum class Wait { done, error, timeout };

// Polls the status of the command just started, at most `limit` busy polls.
Wait wait_done(SUserMemory* p, uint32_t limit) {
  UserFlashBlock* f = NT_USERFLASH();
  uint32_t polls = 0;
  Wait result;
  for (;;) {
    const uint32_t status = f->FCIS;
    if (status & FCIS_ERR) {
      result = Wait::error;
      break;
    }
    if (status & FCIS_OP) {
      result = Wait::done;
      break;
    }
    if (++polls > limit) {
      result = Wait::timeout;
      break;
    }
  }
  p->waitClocks = polls > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(polls);
  return result;
}

uint32_t page_address(uint16_t page, uint32_t offset = 0) { return static_cast<uint32_t>(page) * USERMEMORY_PAGE_SIZE + offset; }

// Ends a failed command with its code; an error flag is cleared, a time-out leaves the status.
bool fail(SUserMemory* p, Wait w, int16_t error_code, int16_t timeout_code) {
  if (w == Wait::error) NT_USERFLASH()->FCIC = FCIC_CLEAR_ALL;
  p->receivedCode = w == Wait::error ? error_code : timeout_code;
  return false;
}

bool USERMEMORY_ErasePage(SUserMemory* p, uint16_t page) {
  UserFlashBlock* f = NT_USERFLASH();
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMA = page_address(page);
  f->FMC = USERMEMORY_USERFLASH_KEY | USERMEMORY_CMD_PAGE_ERASE;
  const Wait w = wait_done(p, USERMEMORY_MAX_ERASE_WAITCLOCKS);
  if (w != Wait::done) return fail(p, w, USERMEMORY_WRITE_HARDFAULT, USERMEMORY_WRITE_TIMEOUT);
  p->receivedCode = USERMEMORY_OP_OK;
  return true;
}

// Reads a page into `buf`, byte by byte.
bool read_page(SUserMemory* p, uint16_t page, uint8_t* buf) {
  UserFlashBlock* f = NT_USERFLASH();
  for (uint32_t i = 0; i < USERMEMORY_PAGE_SIZE; ++i) {
    f->FCIC = FCIC_CLEAR_ALL;
    f->FMA = page_address(page, i);
    f->FMC = USERMEMORY_USERFLASH_KEY | USERMEMORY_CMD_READ;
    const Wait w = wait_done(p, USERMEMORY_MAX_WAITCLOCKS);
    if (w != Wait::done) return fail(p, w, USERMEMORY_READ_HARDFAULT, USERMEMORY_READ_TIMEOUT);
    buf[i] = static_cast<uint8_t>(FMD_DATA::get(f->FMD));
  }
  f->FCIC = FCIC_CLEAR_ALL;
  p->receivedCode = USERMEMORY_OP_OK;
  return true;
}

// Reads a page into the cache. A failure leaves the cache partly overwritten, so it then holds
// no page at all.
bool USERMEMORY_ReadToCache(SUserMemory* p, uint16_t page) {
  if (!read_page(p, page, p->cacheArr)) {
    invalidate(p);
    return false;
  }
  p->PageInCache = page;
  set_clean(p, true);
  return true;
}

bool program_byte(SUserMemory* p, uint32_t address, uint8_t value) {
  UserFlashBlock* f = NT_USERFLASH();
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMA = address;
  f->FMD = value;
  f->FMC = USERMEMORY_USERFLASH_KEY | USERMEMORY_CMD_WRITE;
  const Wait w = wait_done(p, USERMEMORY_MAX_WAITCLOCKS);
  if (w != Wait::done) return fail(p, w, USERMEMORY_WRITE_HARDFAULT, USERMEMORY_WRITE_TIMEOUT);
  return true;
}

// Erases a page and programs it from `data`, with nothing to fall back on if the power fails
// meanwhile.
bool program_page(SUserMemory* p, uint16_t page, const uint8_t* data) {
  if (!USERMEMORY_ErasePage(p, page)) return false;
  for (uint32_t i = 0; i < USERMEMORY_PAGE_SIZE; ++i) {
    if (!program_byte(p, page_address(page, i), data[i])) return false;
  }
  NT_USERFLASH()->FCIC = FCIC_CLEAR_ALL;
  p->receivedCode = USERMEMORY_OP_OK;
  return true;
}

// ---- page journal ----------------------------------------------------------------------------
// Record of the index page: 0 page, 1 ~page, 2 slot, 3 ~slot, 4-7 CRC-32 of the page number
// and the slot's 256 bytes, 8-13 unused, 14 done (0xFF until the page is programmed), 15 the
// mark that makes the record valid, programmed after everything before it.
constexpr uint8_t kRecordValid = 0xA5;
constexpr uint8_t kRecordDone = 0x00;
constexpr uint32_t kDoneByte = 14;
constexpr uint32_t kValidByte = 15;

uint32_t record_address(uint16_t r, uint32_t byte = 0) {
  return page_address(USERMEMORY_JOURNAL_INDEX_PAGE, static_cast<uint32_t>(r) * USERMEMORY_JOURNAL_RECORD + byte);
}
uint16_t slot_page(uint16_t slot) { return static_cast<uint16_t>(USERMEMORY_JOURNAL_FIRST_SLOT + slot); }

uint32_t page_crc(uint16_t page, const uint8_t* data) {
  const uint8_t n = static_cast<uint8_t>(page);
  return fw::crc32(fw::crc32(0, &n, 1), data, USERMEMORY_PAGE_SIZE);
}

// Copies `data` into the next slot and arms its record for `page`; the record, or
// USERMEMORY_JOURNAL_NONE when the flash refused (receivedCode tells why; the page itself is
// untouched then).
uint16_t journal_arm(SUserMemory* p, uint16_t page, const uint8_t* data) {
  if (p->journalNext >= USERMEMORY_JOURNAL_RECORDS) {
    // Every record of the full index page is done: they go together.
    if (!USERMEMORY_ErasePage(p, USERMEMORY_JOURNAL_INDEX_PAGE)) return USERMEMORY_JOURNAL_NONE;
    p->journalNext = 0;
  }
  // A record once started is never programmed again, whatever became of it.
  const uint16_t r = p->journalNext++;
  const uint16_t slot = static_cast<uint16_t>(r % USERMEMORY_JOURNAL_SLOTS);
  if (!program_page(p, slot_page(slot), data)) return USERMEMORY_JOURNAL_NONE;
  const uint32_t crc = page_crc(page, data);
  const uint8_t head[8] = {static_cast<uint8_t>(page), static_cast<uint8_t>(~page), static_cast<uint8_t>(slot),
                           static_cast<uint8_t>(~slot), static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                           static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  for (uint32_t i = 0; i < sizeof head; ++i) {
    if (!program_byte(p, record_address(r, i), head[i])) return USERMEMORY_JOURNAL_NONE;
  }
  if (!program_byte(p, record_address(r, kValidByte), kRecordValid)) return USERMEMORY_JOURNAL_NONE;
  return r;
}

bool journal_done(SUserMemory* p, uint16_t r) { return program_byte(p, record_address(r, kDoneByte), kRecordDone); }

// Whether the flash page holds exactly `data`.
bool page_holds(SUserMemory* p, uint16_t page, const uint8_t* data, bool* same) {
  uint8_t buf[USERMEMORY_PAGE_SIZE];
  if (!read_page(p, page, buf)) return false;
  *same = std::memcmp(buf, data, sizeof buf) == 0;
  return true;
}

// Start-up: completes the page program that a power cut interrupted, and finds the next free
// record. Runs before anything is cached; cacheArr serves as the buffer of a slot.
void journal_recover(SUserMemory* p) {
  uint8_t index[USERMEMORY_PAGE_SIZE];
  p->journalPending = USERMEMORY_JOURNAL_NONE;
  p->journalNext = USERMEMORY_JOURNAL_RECORDS;
  if (!read_page(p, USERMEMORY_JOURNAL_INDEX_PAGE, index)) return;
  invalidate(p);
  for (uint16_t r = 0; r < USERMEMORY_JOURNAL_RECORDS; ++r) {
    const uint8_t* rec = index + r * USERMEMORY_JOURNAL_RECORD;
    bool erased = true;
    for (uint32_t i = 0; i < USERMEMORY_JOURNAL_RECORD; ++i) erased = erased && rec[i] == 0xFF;
    if (erased) {
      p->journalNext = r;  // the records behind a free one were never started
      break;
    }
    const uint16_t page = rec[0];
    const uint16_t slot = rec[2];
    const bool armed = rec[kValidByte] == kRecordValid && rec[kDoneByte] == 0xFF &&
                       rec[1] == static_cast<uint8_t>(~rec[0]) && rec[3] == static_cast<uint8_t>(~rec[2]) &&
                       slot < USERMEMORY_JOURNAL_SLOTS && !USERMEMORY_IsJournalPage(page);
    if (!armed) continue;  // done, or torn before it was valid: its page was not touched
    if (!read_page(p, slot_page(slot), p->cacheArr)) continue;
    const uint32_t crc = static_cast<uint32_t>(rec[4]) | (static_cast<uint32_t>(rec[5]) << 8) |
                         (static_cast<uint32_t>(rec[6]) << 16) | (static_cast<uint32_t>(rec[7]) << 24);
    if (page_crc(page, p->cacheArr) == crc) {
      bool same = false;
      if (!page_holds(p, page, p->cacheArr, &same)) continue;
      FW_PREEMPT_POINT("usermemory.journal_recover");
      if (!same && !program_page(p, page, p->cacheArr)) continue;  // armed still: the next start tries again
    }
    (void)journal_done(p, r);
  }
  invalidate(p);
  p->receivedCode = USERMEMORY_OP_OK;
}

// Programs the cached page through the journal. A failure leaves the cache dirty, so the
// automatic flush tries again; if the record was armed already, it stays armed (pending) until
// a retry has programmed the page, so that a power cut meanwhile still finds it.
bool USERMEMORY_WriteFromCache(SUserMemory* p, uint16_t page) {
  if (USERMEMORY_IsJournalPage(page)) {
    if (!program_page(p, page, p->cacheArr)) return false;
  } else if (p->journalPending != USERMEMORY_JOURNAL_NONE) {
    // The cache still holds the page of the armed record (it cannot move on while dirty).
    if (!program_page(p, page, p->cacheArr) || !journal_done(p, p->journalPending)) return false;
    p->journalPending = USERMEMORY_JOURNAL_NONE;
  } else {
    const uint16_t r = journal_arm(p, page, p->cacheArr);
    if (r == USERMEMORY_JOURNAL_NONE) return false;
    FW_PREEMPT_POINT("usermemory.journal_armed");
    if (!program_page(p, page, p->cacheArr) || !journal_done(p, r)) {
      p->journalPending = r;
      return false;
    }
  }
  p->receivedCode = USERMEMORY_OP_OK;
  set_clean(p, true);
#if !FW_IMAGE_TRACTION_DRIVE
  ++p->eepromWritesCnt;
#endif
  return true;
}

// Brings the page of addr into the cache. On failure the request must stop: either the dirty
// page could not be programmed (it stays in the cache, dirty) or the new page could not be
// read (the cache holds no page).
bool USERMEMORY_UpdateCurrentPage(SUserMemory* p, uint16_t addr) {
  const uint16_t page = static_cast<uint16_t>((addr >> 8) & 0xFFu);
  if (page == p->PageInCache) return true;
  if (is_dirty(p) && !USERMEMORY_WriteFromCache(p, p->PageInCache)) return false;
  return USERMEMORY_ReadToCache(p, page);
}

#if !FW_IMAGE_TRACTION_DRIVE
// The memory test's own programs go around the journal: its pattern must never be completed
// into a page after a power cut. (A cut during the test loses the page under test.)
bool program_cache_raw(SUserMemory* p, uint16_t page) {
  if (!program_page(p, page, p->cacheArr)) return false;
  set_clean(p, true);
  ++p->eepromWritesCnt;
  return true;
}

void mark_bad(SUserMemoryTest* t, uint16_t page) { t->badPages[page / 8] |= static_cast<uint8_t>(1u << (page % 8)); }

// Writes the pattern 0, 1, ... 255 into every page and reads it back, keeping each page's
// contents. A flash error stops the test on that page after its saved contents were put back
// (or left dirty in the cache for the automatic flush, if even that failed); receivedCode then
// holds the first error.
void USERMEMORY_Test_Memory(SUserMemory* p) {
  SUserMemoryTest* t = &p->memTest;
  t->testInProgress = 1;
  t->errCounter = 0;
  p->receivedCode = USERMEMORY_OP_OK;
  std::memset(t->badPages, 0, sizeof t->badPages);
  if (is_dirty(p) && !USERMEMORY_WriteFromCache(p, p->PageInCache)) {
    t->testInProgress = 0;  // the unsaved page stays in the cache; nothing was tested
    return;
  }
  uint8_t saved[USERMEMORY_PAGE_SIZE];
  int16_t first_error = USERMEMORY_OP_OK;
  bool stopped = false;
  for (uint16_t page = 0; page < USERMEMORY_TOTAL_PAGES && !stopped; ++page) {
    t->testPage = page;
    if (!USERMEMORY_ReadToCache(p, page)) {  // contents unknown: leave the page alone
      first_error = p->receivedCode;
      mark_bad(t, page);
      break;
    }
    std::memcpy(saved, p->cacheArr, sizeof saved);
    bool ok = USERMEMORY_ErasePage(p, page);
    if (ok) {
      for (uint32_t i = 0; i < USERMEMORY_PAGE_SIZE; ++i) p->cacheArr[i] = static_cast<uint8_t>(i);
      ok = program_cache_raw(p, page);
    }
    if (ok) {
      ok = USERMEMORY_ReadToCache(p, page);
      for (uint32_t i = 0; ok && i < USERMEMORY_PAGE_SIZE; ++i) {
        if (p->cacheArr[i] != static_cast<uint8_t>(i)) {
          mark_bad(t, page);
          if (t->errCounter < 0xFFFFu) ++t->errCounter;
        }
      }
    }
    if (!ok) {
      first_error = p->receivedCode;
      mark_bad(t, page);
      stopped = true;
    }
    std::memcpy(p->cacheArr, saved, sizeof saved);
    p->PageInCache = page;
    set_clean(p, false);
    if (!program_cache_raw(p, page)) {
      if (first_error == USERMEMORY_OP_OK) first_error = p->receivedCode;
      mark_bad(t, page);
      stopped = true;
    }
  }
  if (!stopped && first_error == USERMEMORY_OP_OK) t->testPage = 0;
  p->receivedCode = first_error;
  t->testInProgress = 0;
}

bool refused(SUserMemory* p) {
  if (!p->memTest.testInProgress) return false;
  p->receivedCode = USERMEMORY_BUSY;
  return true;
}
#else
bool refused(SUserMemory*) { return false; }
#endif

}  // namespace

void USERMEMORY_Init(SUserMemory* p) {
  if (is_dirty(p) && p->PageInCache != USERMEMORY_NO_PAGE) USERMEMORY_WriteFromCache(p, p->PageInCache);
  journal_recover(p);
  USERMEMORY_ReadToCache(p, 0);
}

void USERMEMORY_Write(SUserMemory* p) {
  if (refused(p)) return;
  p->receivedCode = USERMEMORY_OP_OK;
  uint16_t addr = p->MemStartAddr;
  p->MCUStartAddr8 = static_cast<uint8_t*>(p->MCUStartAddr);
  for (uint16_t n = 0; n < p->data_length; ++n) {
    if (!USERMEMORY_UpdateCurrentPage(p, addr)) return;  // receivedCode tells why
    const uint8_t b = *p->MCUStartAddr8;
    uint8_t& cell = p->cacheArr[addr & 0xFFu];
    if (cell != b) {  // equal bytes leave the cache clean: writing equal data programs nothing
      cell = b;
      set_clean(p, false);
    }
    ++addr;
    ++p->MCUStartAddr8;
    FW_PREEMPT_POINT("usermem.write_byte");
  }
  p->receivedCode = USERMEMORY_OP_OK;
}

void USERMEMORY_Read(SUserMemory* p) {
  if (refused(p)) return;
  p->receivedCode = USERMEMORY_OP_OK;
  uint16_t addr = p->MemStartAddr;
  p->MCUStartAddr8 = static_cast<uint8_t*>(p->MCUStartAddr);
  bool ok = true;
  for (uint16_t n = 0; n < p->data_length; ++n) {
    if (!USERMEMORY_UpdateCurrentPage(p, addr)) {
      ok = false;
      break;
    }
    *p->MCUStartAddr8 = p->cacheArr[addr & 0xFFu];
    ++addr;
    ++p->MCUStartAddr8;
  }
  p->MCUStartAddr = p->MCUStartAddr8;
  if (ok) p->receivedCode = USERMEMORY_OP_OK;
}

void USERMEMORY_Full_Erase(SUserMemory* p) {
  UserFlashBlock* f = NT_USERFLASH();
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMC = USERMEMORY_USERFLASH_KEY | USERMEMORY_CMD_FULL_ERASE;
  const Wait w = wait_done(p, USERMEMORY_MAX_FULL_ERASE_WAITCLOCKS);
  // The cached page, dirty or not, no longer matches the flash; the journal is empty.
  invalidate(p);
  p->journalNext = 0;
  p->journalPending = USERMEMORY_JOURNAL_NONE;
  if (w != Wait::done) {
    fail(p, w, USERMEMORY_WRITE_HARDFAULT, USERMEMORY_WRITE_TIMEOUT);
    return;
  }
  f->FCIC = FCIC_CLEAR_ALL;
  p->receivedCode = USERMEMORY_OP_OK;
}

// Programs the cached page if it holds changes. A clean page is not programmed again: that
// would only wear it and put it at risk of a power cut.
void USERMEMORY_Flush(SUserMemory* p) {
  if (!is_dirty(p) || p->PageInCache == USERMEMORY_NO_PAGE) {
    p->receivedCode = USERMEMORY_OP_OK;
    return;
  }
  USERMEMORY_WriteFromCache(p, p->PageInCache);
}

int16_t USERMEMORY_Sync(SUserMemory* p) {
  if (p->PageInCache == USERMEMORY_NO_PAGE) return p->receivedCode = USERMEMORY_OP_OK;
  if (is_dirty(p) && !USERMEMORY_WriteFromCache(p, p->PageInCache)) return p->receivedCode;
  USERMEMORY_ReadToCache(p, p->PageInCache);
  return p->receivedCode;
}

void USERMEMORY_ms_calc(SUserMemory* p) {
  if (!is_dirty(p)) return;
  uint16_t c = shared_load(p->autoFlushCounter);
  if (c < USERMEMORY_AUTOFLUSH_MAX) ++c;
  if (c > USERMEMORY_AUTOFLUSH_MS) {
    shared_store<uint8_t>(p->NeedFlushRequest, 1);
    c = 0;
  }
  shared_store(p->autoFlushCounter, c);
}

void USERMEMORY_slow_calc(SUserMemory* p) {
  void (*reset)() = nullptr;
  {
    fw::IrqGuard masked;
    reset = p->pendingReset;
    p->pendingReset = nullptr;
  }
  if (reset) {
    USERMEMORY_Flush(p);
    reset();
    return;
  }
  bool flush = false;
  {
    // The 1 ms interrupt sets the request: taken and cleared in one masked step.
    fw::IrqGuard masked;
    flush = p->NeedFlushRequest != 0;
    p->NeedFlushRequest = 0;
  }
  if (flush) USERMEMORY_Flush(p);
#if !FW_IMAGE_TRACTION_DRIVE
  if (p->memTest.startTest) {
    p->memTest.startTest = 0;
    USERMEMORY_Test_Memory(p);
  }
#endif
}

void USERMEMORY_Reset(SUserMemory* p, void (*reset)()) {
  if (in_interrupt()) {
    fw::IrqGuard masked;
    p->pendingReset = reset;
    return;
  }
  USERMEMORY_Flush(p);
  reset();
}
