#include "common/bits_to_enum_nums.h"

void BitsToEnumNums(SBitsToEnumNums* p) {
  p->counter += 1;
  if (p->counter < p->out_refresh_devisor) return;
  p->counter = 0;

  const uint16_t words = p->num_of_words;
  if (words == 0 || words > BITS_TO_ENUM_NUMS_WORDS) return;

  // A position left beyond the words in use (num_of_words lowered since) or beyond bit 15
  // restarts the scan at word 0, bit 0.
  if (p->last_word >= words || p->last_bit > 15) {
    p->last_word = static_cast<uint16_t>(words - 1);
    p->last_bit = 15;
  }

  const unsigned positions = 16u * words;
  for (unsigned n = 0; n < positions; ++n) {
    if (++p->last_bit > 15) {
      p->last_bit = 0;
      if (++p->last_word >= words) p->last_word = 0;
    }
    const volatile uint16_t* w = p->w_ptrs[p->last_word];
    if (w != nullptr && ((*w >> p->last_bit) & 1u) != 0) {
      p->output = static_cast<uint16_t>(16u * p->last_word + p->last_bit + 1u);
      return;
    }
  }
  p->output = 0;
}
