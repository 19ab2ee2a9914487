#pragma once
// Running offset correction of the two line-voltage measurements: integrals of UL1 and UL2
// that the background turns into ADC offsets while the machine turns, an integral controller
// that holds both means at zero.
#include <cstddef>
#include <cstdint>

struct SAutoOffset;
using TAutoOffset = SAutoOffset;

void AutoOffset_init(SAutoOffset* p);
void AutoOffset_fast_calc(SAutoOffset* p);  // called every millisecond
void AutoOffset_slow_calc(SAutoOffset* p);

struct SAutoOffset {
  int32_t FilterK;  // integration gain per millisecond
  int32_t UL1_int;
  int32_t UL2_int;
  int16_t Enabled;  // not used
  void (*init)(SAutoOffset*);
  void (*fast_calc)(SAutoOffset*);
  void (*slow_calc)(SAutoOffset*);
};
static_assert(offsetof(SAutoOffset, Enabled) == 12);

inline constexpr SAutoOffset AUTO_OFFSET_DEFAULTS = {
    .init = AutoOffset_init,
    .fast_calc = AutoOffset_fast_calc,
    .slow_calc = AutoOffset_slow_calc,
};

extern constinit TAutoOffset AutoOffset;
