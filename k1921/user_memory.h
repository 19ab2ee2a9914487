#pragma once
// Parameter memory of the K1921 boards: the chip's 64 KB user flash as a byte-addressed store
// with a request block. The caller fills in MemStartAddr, MCUStartAddr and data_length and
// calls read or write; the request runs in the caller's context (background loop or start-up)
// and is done when the call returns. A one-page RAM cache absorbs writes: the page goes to the
// flash when a request moves to another page, or after more than 500 ms of dirty time.
//
// The dictionary blocks (from byte 0), the event log (3000-3399) and the hour meters (6500 and
// up) live here; the shared services reach it through fw::param_memory (common/param_memory.h).
#include <cstddef>
#include <cstdint>

#include "k1921/startup.h"
#include "platform/core/fw_image.h"

inline constexpr uint16_t USERMEMORY_PAGE_SIZE = 256;
inline constexpr uint16_t USERMEMORY_TOTAL_PAGES = 256;
inline constexpr uint32_t USERMEMORY_USERFLASH_KEY = 0xA4420000u;
inline constexpr uint32_t USERMEMORY_CMD_WRITE = 1;
inline constexpr uint32_t USERMEMORY_CMD_PAGE_ERASE = 2;
inline constexpr uint32_t USERMEMORY_CMD_FULL_ERASE = 4;
inline constexpr uint32_t USERMEMORY_CMD_READ = 8;

// Status polls that may find a byte read or a byte program still running; one more ends it
// with a time-out.
inline constexpr uint32_t USERMEMORY_MAX_WAITCLOCKS = 2000;
// Status polls allowed for a page erase and for the full erase: far beyond their duration at
// any core clock, so only a controller that never answers ends there.
inline constexpr uint32_t USERMEMORY_MAX_ERASE_WAITCLOCKS = 4000000;
inline constexpr uint32_t USERMEMORY_MAX_FULL_ERASE_WAITCLOCKS = 40000000;

// Dirty milliseconds after which the cached page is programmed.
inline constexpr uint16_t USERMEMORY_AUTOFLUSH_MS = 500;
inline constexpr uint16_t USERMEMORY_AUTOFLUSH_MAX = 10000;

// PageInCache when no page is held (before init, after a failed page read or a full erase).
inline constexpr uint16_t USERMEMORY_NO_PAGE = 0xFFFF;

// Page journal. Programming a page erases it first, so a power cut in between would lose all
// 256 bytes, including data that the request never touched (other parameter blocks, event
// records, the hour meters). Before a page is erased its new contents go into one of eight
// slot pages, with a record in the index page naming page and slot and holding a CRC; the
// record is marked done once the page is programmed. At start-up (init) a record that is not
// done is completed from its slot, so every page holds its old or its new contents whatever
// the instant of a cut. Slots and records rotate, so each slot takes one erase in eight
// programs and the index page one in sixteen. The journal's pages (0xF000-0xF8FF) are its own:
// nothing else stores data there.
inline constexpr uint16_t USERMEMORY_JOURNAL_FIRST_SLOT = 240;  // pages 240-247
inline constexpr uint16_t USERMEMORY_JOURNAL_SLOTS = 8;
inline constexpr uint16_t USERMEMORY_JOURNAL_INDEX_PAGE = 248;
inline constexpr uint16_t USERMEMORY_JOURNAL_RECORD = 16;  // bytes per record
inline constexpr uint16_t USERMEMORY_JOURNAL_RECORDS = USERMEMORY_PAGE_SIZE / USERMEMORY_JOURNAL_RECORD;
inline constexpr uint16_t USERMEMORY_JOURNAL_NONE = 0xFFFF;
constexpr bool USERMEMORY_IsJournalPage(uint16_t page) {
  return page >= USERMEMORY_JOURNAL_FIRST_SLOT && page <= USERMEMORY_JOURNAL_INDEX_PAGE;
}

// Result codes in receivedCode.
inline constexpr int16_t USERMEMORY_OP_OK = 0;
inline constexpr int16_t USERMEMORY_WRITE_HARDFAULT = 1;
inline constexpr int16_t USERMEMORY_WRITE_TIMEOUT = 2;
inline constexpr int16_t USERMEMORY_READ_HARDFAULT = 3;
inline constexpr int16_t USERMEMORY_READ_TIMEOUT = 4;
// The request was refused because a memory test runs; nothing was transferred.
inline constexpr int16_t USERMEMORY_BUSY = 5;

struct SUserMemory;
using TUserMemory = SUserMemory;

void USERMEMORY_Init(SUserMemory* p);
void USERMEMORY_Write(SUserMemory* p);
void USERMEMORY_Read(SUserMemory* p);
void USERMEMORY_Full_Erase(SUserMemory* p);
void USERMEMORY_Flush(SUserMemory* p);
void USERMEMORY_ms_calc(SUserMemory* p);
void USERMEMORY_slow_calc(SUserMemory* p);
// Programs the dirty cached page now and reads it back into the cache from the flash, so that
// what the cache serves afterwards is what the flash holds. Returns receivedCode (0 = OK).
int16_t USERMEMORY_Sync(SUserMemory* p);

// Software reset that keeps what was saved: the board's reset paths (the channels' resetCPU
// for the NMT reset-node command, reboot requests) go through here rather than calling the
// chip reset directly, since a reset loses the dirty cached page. From the background or at
// start-up it flushes the cache and calls reset at once. From an interrupt, which may have cut
// into a background request, it only records the reset; the next slow_calc flushes and calls
// it. reset must not return (a host test's stand-in may).
void USERMEMORY_Reset(SUserMemory* p, void (*reset)());

#if !FW_IMAGE_TRACTION_DRIVE
struct SUserMemoryTest {
  uint8_t startTest;        // request: run the test at the next background pass
  uint8_t testInProgress;   // requests are refused while set
  uint8_t badPages[32];     // page p is bit p % 8 of byte p / 8
  uint16_t testPage;        // page under test; 0 after a complete test
  uint16_t errCounter;      // bytes that did not hold the test pattern
};
#endif

// Field order is fixed (the dictionary of traction_master addresses eepromWritesCnt and memTest).
struct SUserMemory {
  uint16_t MemStartAddr;    // request: first byte address
  uint8_t* MCUStartAddr8;   // working pointer into RAM during a request
  void* MCUStartAddr;       // request: RAM address of the data; after a read, behind the data
  uint16_t data_length;     // request: number of bytes
  int16_t receivedCode;     // result of the last request or flash operation
  uint16_t waitClocks;      // status polls of the last flash operation (held at 65535)
  uint16_t PageInCache;     // page held in cacheArr, or USERMEMORY_NO_PAGE
  uint16_t autoFlushCounter;                 // dirty milliseconds counted (1 ms context)
  uint8_t PageRAM_and_FLASH_IdenticalFlag;   // 1 while the cache equals the flash page
  uint8_t NeedFlushRequest;                  // set by ms_calc, served by slow_calc
  uint8_t cacheArr[USERMEMORY_PAGE_SIZE];
#if !FW_IMAGE_TRACTION_DRIVE
  uint16_t eepromWritesCnt;  // pages programmed, wrapping
  SUserMemoryTest memTest;
#endif
  void (*init)(SUserMemory*);
  void (*write)(SUserMemory*);
  void (*read)(SUserMemory*);
  void (*full_erase)(SUserMemory*);
  void (*flush)(SUserMemory*);
  void (*ms_calc)(SUserMemory*);
  void (*slow_calc)(SUserMemory*);
  void (*pendingReset)();    // a reset requested from an interrupt, for the next slow_calc
  // Page journal: the next free record of the index page (USERMEMORY_JOURNAL_RECORDS when it
  // is full), and a record left armed by a page program that failed (USERMEMORY_JOURNAL_NONE).
  uint16_t journalNext;
  uint16_t journalPending;
};

inline constexpr SUserMemory USERMEMORY_DEFAULTS = {
    .PageInCache = USERMEMORY_NO_PAGE,
    .PageRAM_and_FLASH_IdenticalFlag = 1,
    .init = USERMEMORY_Init,
    .write = USERMEMORY_Write,
    .read = USERMEMORY_Read,
    .full_erase = USERMEMORY_Full_Erase,
    .flush = USERMEMORY_Flush,
    .ms_calc = USERMEMORY_ms_calc,
    .slow_calc = USERMEMORY_slow_calc,
    .pendingReset = nullptr,
    .journalNext = USERMEMORY_JOURNAL_RECORDS,
    .journalPending = USERMEMORY_JOURNAL_NONE,
};

static_assert(offsetof(SUserMemory, MemStartAddr) == 0 && offsetof(SUserMemory, MCUStartAddr8) == alignof(void*) &&
              offsetof(SUserMemory, MCUStartAddr) == 2 * alignof(void*) &&
              offsetof(SUserMemory, data_length) == 3 * alignof(void*));
static_assert(offsetof(SUserMemory, cacheArr) == offsetof(SUserMemory, data_length) + 12);
#if !FW_IMAGE_TRACTION_DRIVE
static_assert(offsetof(SUserMemory, eepromWritesCnt) == offsetof(SUserMemory, cacheArr) + USERMEMORY_PAGE_SIZE);
static_assert(sizeof(SUserMemoryTest) == 38 && offsetof(SUserMemoryTest, testPage) == 34);
#endif

extern constinit SUserMemory UserMem;
// The board's reset with its parameters kept: USERMEMORY_Reset of UserMem with the chip's
// reset. The stack's reset hook (settings.resetCPU) and the images' own restarts use it.
inline void USERMEMORY_ResetKeepingParameters() { USERMEMORY_Reset(&UserMem, propReset); }
#if FW_IMAGE_TRACTION_DRIVE
// The name of the parameter memory in the traction drive's sources.
inline constexpr SUserMemory& userMemory = UserMem;
#endif
