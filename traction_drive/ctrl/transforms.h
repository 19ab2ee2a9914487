#pragma once
// Clarke, Park and inverse Park transforms of the current loop; sine and cosine from the
// drive's table.
#include <cstddef>
#include <cstdint>

#include "common/iq_math.h"

struct SClarke {
  int32_t as;  // phase current U
  int32_t bs;  // phase current V
  int32_t ds;  // alpha
  int32_t qs;  // beta
};
using TClarke = SClarke;

// The Clarke transform of the phase currents U and V (W is minus their sum): alpha = U,
// beta = (U + 2 V) / sqrt 3. The one place of the formula: the current loop, the open-loop
// modes and the power and angle measurements all take it from here.
inline constexpr int32_t kIq24InvSqrt3 = 9686330;
inline TClarke clarke_of(int32_t iu, int32_t iv) {
  return {.as = iu, .bs = iv, .ds = iu, .qs = _IQmpy(fw::iq::wrap_add(iu, fw::iq::wrap_add(iv, iv)), kIq24InvSqrt3)};
}

struct SPark;
using TPark = SPark;
void park_calc(SPark* v);
struct SPark {
  int32_t ds, qs;  // stationary inputs
  int32_t ang;     // angle, turns
  int32_t de, qe;  // rotating outputs
  void (*calc)(SPark*);
};

struct SIPark;
using TIPark = SIPark;
void ipark_calc(SIPark* v);
struct SIPark {
  int32_t ds, qs;  // stationary outputs
  int32_t ang;     // angle, turns
  int32_t de, qe;  // rotating inputs
  void (*calc)(SIPark*);
};
static_assert(offsetof(SPark, de) == 12 && offsetof(SIPark, de) == 12);

inline constexpr SPark PARK_DEFAULTS = {.calc = park_calc};
inline constexpr SIPark IPARK_DEFAULTS = {.calc = ipark_calc};

extern constinit TClarke clarke;
extern constinit TPark park;
extern constinit TIPark ipark;
