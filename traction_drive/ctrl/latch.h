#pragma once
// Peak latch for the service tool: the largest DC-link voltage, speed, stator and field
// current and power since protection left its off state.
#include <cstddef>
#include <cstdint>

struct SLatch;
using TLatch = SLatch;

void TLatch_fast_calc(SLatch* p);
void TLatch_ms_calc(SLatch* p);
void TLatch_init(SLatch* p);

struct SLatch {
  int32_t Udc_max;
  int32_t speed_max;
  int32_t Is_max;
  int32_t Iflux_max;
  int32_t Power_max;
  void (*fast_calc)(SLatch*);
  void (*ms_calc)(SLatch*);
  void (*init)(SLatch*);
};
static_assert(offsetof(SLatch, Power_max) == 16);

inline constexpr SLatch LATCH_DEFAULTS = {
    .fast_calc = TLatch_fast_calc,
    .ms_calc = TLatch_ms_calc,
    .init = TLatch_init,
};

extern constinit TLatch Latch;
