#pragma once
// Fault writers of the event journal: a bit writer turns each newly set bit of up to four
// watched fault words into one journal line ("<prefix><text of the bit>" after the time
// stamp) and writes it again only after the bit has cleared and set again. The fault snapshot
// writes the base board's operating values at the rising edge of its fault bit. Both run in
// the background while the card is enabled and queue their units without masking interrupts
// (every other producer of the journal runs in the background too).
#include <cstdint>

inline constexpr uint16_t SD_MAX_NUM_OF_WORDS_TO_WRITE = 4;

// Prefix of a writer's lines (Type).
inline constexpr uint16_t SD_BIT_LOG_TYPE_KB_FAULT = 0;
inline constexpr uint16_t SD_BIT_LOG_TYPE_KB_ALARM = 1;
inline constexpr uint16_t SD_BIT_LOG_TYPE_MODULE_FAULT = 2;

struct S_SD_BitLogWriter;
using T_SD_BitLogWriter = S_SD_BitLogWriter;

// A text table: entry 0 the no-fault text, entry b + 1 the text of bit b, an empty string last.
struct SBitTexts {
  const char* const* texts;
  uint16_t entries;  // including the empty end entry
};

void SD_BitLogWriter_init(T_SD_BitLogWriter* p);
void SD_BitLogWriter_slow_calc(T_SD_BitLogWriter* p, const SBitTexts* texts);

struct S_SD_BitLogWriter {
  uint16_t num_of_words;
  uint16_t* pntrToWordToWrite[SD_MAX_NUM_OF_WORDS_TO_WRITE];
  uint16_t writtenWord[SD_MAX_NUM_OF_WORDS_TO_WRITE];
  uint16_t Type;
  void (*init)(T_SD_BitLogWriter* p);
  void (*slow_calc)(T_SD_BitLogWriter* p, const SBitTexts* texts);
};

inline constexpr S_SD_BitLogWriter SD_BIT_LOG_DEFAULTS = {
    .num_of_words = 0, .pntrToWordToWrite = {}, .writtenWord = {}, .Type = 0,
    .init = SD_BitLogWriter_init, .slow_calc = SD_BitLogWriter_slow_calc};

// The module's faults (bits of UFaults0) and the base board's faults (bits 0-47 of its four
// fault words). A bit beyond its table is written with its number.
extern const SBitTexts texts_enum32;
extern const SBitTexts texts_enum8;

extern T_SD_BitLogWriter SD_fault_Writer_Brask;
extern T_SD_BitLogWriter SD_fault_Writer_KB21;
extern T_SD_BitLogWriter SD_alarm_Writer_KB21;

// The fault snapshot: the base board's values as the last 1 ms step decoded them.
void SD_Cur_Par_Write();
