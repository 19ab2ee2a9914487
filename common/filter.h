#pragma once
// First-order IQ24 low-pass filter: output += T * (input - output) per step. T is the sample
// time over the time constant; 0 freezes the output, 1.0 copies the input in one step.
#include <cstddef>
#include <cstdint>

#include "common/iq_math.h"
#include "platform/core/fw_image.h"

struct SFilter;
using TFilter = SFilter;

// One filter step (both names are the same step; images use one or the other).
inline void FILTER_Calc(SFilter* p);
inline void TFilter_Calc(SFilter* p);

struct SFilter {
  int32_t input;   // IQ24, written by the caller before each step
  int32_t output;  // IQ24, state and result
  int32_t T;       // IQ24 smoothing factor per step
#if !FW_IMAGE_TRACTION_DRIVE
  void (*calc)(SFilter*);  // the traction inverter calls FILTER_Calc directly
#endif
};

[[gnu::always_inline]] inline void FILTER_Calc(SFilter* p) {
  p->output = fw::iq::wrap_add(p->output, _IQmpy(p->T, fw::iq::wrap_sub(p->input, p->output)));
}
inline void TFilter_Calc(SFilter* p) { FILTER_Calc(p); }

inline constexpr SFilter FILTER_DEFAULTS = {
    .input = 0,
    .output = 0,
#if FW_IMAGE_DIO
    .T = 4096,  // 1/4096
    .calc = FILTER_Calc,
#elif FW_IMAGE_CONVERTER_BRAKE
    .T = _IQ(0.01),
    .calc = TFilter_Calc,
#elif FW_IMAGE_TRACTION_MASTER
    .T = 0,
    .calc = TFilter_Calc,
#else
    .T = _IQ(0.1),
#endif
};

static_assert(offsetof(SFilter, input) == 0 && offsetof(SFilter, output) == 4 &&
              offsetof(SFilter, T) == 8);
#if FW_IMAGE_TRACTION_DRIVE
static_assert(sizeof(SFilter) == 12);
#else
static_assert(offsetof(SFilter, calc) == (sizeof(void*) == 4 ? 12 : 16));
#endif
