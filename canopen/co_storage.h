#pragma once
// Parameter blocks of a channel and the dictionary command word.
//
// Writable entries are stored in the parameter memory in blocks, one per index range r
// (1..5: index bits 15-12) and access class t (1 RW, 2 WP, 3 SWP). A block holds the values
// of every entry of that range and class in dictionary order, packed without gaps, and is
// followed by a 16-bit check word at the address the layout gives:
//
//   entry                                      stored bytes          added to the sum
//   bit field                                  1: the field          the byte
//   U8 / I8 (size code 0)                      1: the low byte       U8: the byte; I8: the byte
//                                                                    sign-extended to 16 bits
//   16-bit integer, 16-bit Q number            2, little-endian      the value
//   32-bit integer, 32-bit Q number, float     4, little-endian      low half + high half
//   size code 3                                nothing               nothing
//
//   check word = ~(sum mod 2^16)
//
// The sum is always taken over what a restore rebuilds from the stored bytes, so an 8-bit
// entry whose variable holds more than its byte still gives a block that passes. For every
// value a valid block could hold before, the sum is the same as the variable's, so blocks
// stored earlier stay valid.
//
// Save, restore and defaults run in the background loop (and at start inside the channel
// start); they use the shadow cursor only. The browsing commands run in the 1 ms interrupt on
// the browsing cursor.
#include <cstdint>

#include "canopen/co_odvars.h"

// Command word co_ODCommand (0x2080 sub 1):
//   3-0 command: 1 next index, 2 previous index, 3 next sub-index, 4 previous sub-index,
//       5 jump to co_currentODIndex / co_currentODSubIndex (1 ms work);
//       6 restore block, 7 save block, 8 load defaults of block (background work)
//   7-4 range r (1..5), 11-8 access class t (1..3) for commands 6-8
//   15  set (0x8000) when a browsing command is done; a storage command writes 0 when done
inline constexpr uint16_t CO_ODCMD_NEXT_INDEX = 1;
inline constexpr uint16_t CO_ODCMD_PREV_INDEX = 2;
inline constexpr uint16_t CO_ODCMD_NEXT_SUBINDEX = 3;
inline constexpr uint16_t CO_ODCMD_PREV_SUBINDEX = 4;
inline constexpr uint16_t CO_ODCMD_JUMP = 5;
inline constexpr uint16_t CO_ODCMD_RESTORE = 6;
inline constexpr uint16_t CO_ODCMD_SAVE = 7;
inline constexpr uint16_t CO_ODCMD_DEFAULTS = 8;
inline constexpr uint16_t CO_ODCMD_DONE = 0x8000;
constexpr uint16_t co_ODCommandWord(uint16_t cmd, uint16_t t, uint16_t r) {
  return static_cast<uint16_t>(cmd | (r << 4) | (t << 8));
}

// Emergency code after a block fell back to its defaults.
inline constexpr uint16_t CO_EMCY_PARAM_RESTORE_FAILED = 6300;  // 0x189C

// Results of a save besides the parameter memory's own codes (which are >= 0, 0 = OK).
inline constexpr int16_t CO_STORAGE_VERIFY_FAILED = -1;  // read back differs or unreadable
inline constexpr int16_t CO_STORAGE_TOO_LARGE = -2;      // block beyond CO_STORAGE_BLOCK_MAX
inline constexpr int16_t CO_STORAGE_BAD_BLOCK = -3;      // t or r out of range

// Largest block (data bytes, without the check word) that save and restore stage in RAM.
inline constexpr uint16_t CO_STORAGE_BLOCK_MAX = 2048;

// The save journal: one entry of a 16-byte header, a block and its check word, at bytes
// 16384-18449 of the parameter memory (on both memories clear of the blocks, the event log at
// 3000-3399, the hour meters from 6500 and the further channels' areas of the I/O module).
inline constexpr uint16_t CO_STORAGE_JOURNAL_ADDR = 16384;
inline constexpr uint16_t CO_STORAGE_JOURNAL_END = CO_STORAGE_JOURNAL_ADDR + 16 + CO_STORAGE_BLOCK_MAX + 2;

// co_storageStatus of the channel record: outcome of the last storage command of the command
// word (the word itself returns to 0 either way, as the service tool expects). 0 when it
// succeeded; else the reason in bits 15-12 and bits 11-0 of the command word.
inline constexpr uint16_t CO_STORAGE_STATUS_OK = 0;
inline constexpr uint16_t CO_STORAGE_STATUS_WRITE_FAILED = 1;    // the memory refused the write
inline constexpr uint16_t CO_STORAGE_STATUS_VERIFY_FAILED = 2;   // read back differs
inline constexpr uint16_t CO_STORAGE_STATUS_BAD_COMMAND = 3;     // t or r out of range
inline constexpr uint16_t CO_STORAGE_STATUS_RESTORE_FAILED = 4;  // block took its defaults
inline constexpr uint16_t CO_STORAGE_STATUS_TOO_LARGE = 5;       // block beyond the staging RAM
constexpr uint16_t co_storageStatusWord(uint16_t reason, uint16_t command) {
  return static_cast<uint16_t>((reason << 12) | (command & 0x0FFFu));
}

// Restores block (t, r): up to three attempts, each reading the whole block into RAM and
// checking it against its check word; only a block that passes is written into the variables,
// then the index callbacks run with par 3. After three failures the block takes its defaults
// (callbacks par 2), co_emergencyErrorCode = 6300 and bit r - 1 of ParamRestorationError.
// Nothing for t = 0, or for t = 2, 3 while co_protectBit is 1.
void co_ODexpositor_paramInstauration(TCo_OdVars* ppc, uint16_t t, uint16_t r);
// Saves block (t, r): each value is read once; the block and its check word go first into the
// save journal, then to their place, are flushed into the memory and read back from it. A power
// cut at any instant leaves the block old or new: the next restore completes an interrupted
// save from the journal. Returns the memory's write code, or one of the CO_STORAGE_ codes
// above; 0 only when the block is in the memory.
int16_t co_ODexpositor_paramConservation(TCo_OdVars* ppc, uint16_t t, uint16_t r);
// Loads the defaults of block (t, r) from the dictionary (the memory is not touched), then
// the index callbacks run with par 2. Same conditions as the restore.
void co_ODexpositor_instaurationDefault(TCo_OdVars* ppc, uint16_t t, uint16_t r);

// Browsing commands 1-5 of the command word; from co_1ms_calc.
void co_ODexpositor_for_ISR(TCo_OdVars* ppc);
// Storage commands 6-8 of the command word; from the background work.
void co_ODexpositor_for_background(TCo_OdVars* ppc);

// Cursor moves: speed 1 the browsing cursor (only indices visible under
// co_profileAccessMask) with the browsing view, speed 0 the shadow cursor (every index) with
// the shadow view. 1 when the cursor moved, 0 when there was nowhere to go.
uint16_t co_ODexpositor_IncremIndex(TCo_OdVars* ppc, uint16_t speed);
uint16_t co_ODexpositor_DecremIndex(TCo_OdVars* ppc, uint16_t speed);
uint16_t co_ODexpositor_IncremSubIndex(TCo_OdVars* ppc, uint16_t speed);
uint16_t co_ODexpositor_DecremSubIndex(TCo_OdVars* ppc, uint16_t speed);

// One request on the parameter memory: data_length bytes between MemStartAddr and the RAM at
// MCUStartAddr. Returns the memory's code, 0 = OK.
int16_t co_UserMemoryRead(const T_UserMemoryContext* um);
int16_t co_UserMemoryWrite(const T_UserMemoryContext* um);
