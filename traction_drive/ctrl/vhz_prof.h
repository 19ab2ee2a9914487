#pragma once
// V/f profile of the open-loop voltage-frequency mode: output voltage from the frequency,
// constant Vmin up to FL, linear up to Vmax at FH, Vmax up to Fmax, unchanged beyond.
#include <cstddef>
#include <cstdint>

struct SVhzProf;
using TVhzProf = SVhzProf;

void vhz_prof_calc(SVhzProf* v);

struct SVhzProf {
  int32_t freq;  // input frequency, per unit (either sign)
  int32_t vout;  // output voltage, per unit
  int32_t FL;
  int32_t FH;
  int32_t Fmax;
  int32_t Vmax;
  int32_t Vmin;
  void (*calc)(SVhzProf*);
};
static_assert(offsetof(SVhzProf, Vmin) == 24);

inline constexpr SVhzProf VHZPROF_DEFAULTS = {.calc = vhz_prof_calc};

extern constinit TVhzProf vhz;
