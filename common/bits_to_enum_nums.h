#pragma once
// Fault-bit lister: turns a set of 16-bit fault words into one slowly cycling number for a
// display or status word. Every `out_refresh_devisor` calls it moves on to the next set bit
// after the one it reported last and reports its 1-based number (word * 16 + bit + 1), or 0
// when no bit is set.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_image.h"

#if FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER
inline constexpr uint16_t BITS_TO_ENUM_NUMS_WORDS = 4;
#elif FW_IMAGE_CONVERTER_BRAKE
inline constexpr uint16_t BITS_TO_ENUM_NUMS_WORDS = 2;
#else
inline constexpr uint16_t BITS_TO_ENUM_NUMS_WORDS = 1;
#endif

struct SBitsToEnumNums;
using TBitsToEnumNums = SBitsToEnumNums;

void BitsToEnumNums(SBitsToEnumNums* p);

struct SBitsToEnumNums {
  uint16_t out_refresh_devisor;  // calls per refresh
  uint16_t counter;              // calls since the last refresh
  uint16_t num_of_words;         // fault words in use
  uint16_t last_word;            // position of the bit reported last
  uint16_t last_bit;
  // Fault words, set by the owner; a null entry reads as a word without faults.
  const volatile uint16_t* w_ptrs[BITS_TO_ENUM_NUMS_WORDS];
  uint16_t output;  // reported number, or 0
  void (*calc)(SBitsToEnumNums*);
#if FW_IMAGE_DIO
  uint16_t Main_ErrorCode;  // kept for the record's layout; the lister does not use it
#endif
};

// With the default of 4 words an image with a shorter array reports nothing until its owner
// sets num_of_words.
inline constexpr SBitsToEnumNums BITS_TO_ENUM_NUMS_DEFAULTS = {
    .out_refresh_devisor = 1000,
    .counter = 0,
    .num_of_words = 4,
    .calc = BitsToEnumNums,
};

static_assert(offsetof(SBitsToEnumNums, last_bit) == 8 &&
              offsetof(SBitsToEnumNums, w_ptrs) == (10 + alignof(void*) - 1) / alignof(void*) * alignof(void*));
