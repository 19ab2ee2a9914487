#pragma once
// Clarke, Park and inverse Park transforms of the current loop; sine and cosine from the
// drive's table.
#include <cstddef>
#include <cstdint>

struct SClarke {
  int32_t as;  // phase current U
  int32_t bs;  // phase current V
  int32_t ds;  // alpha
  int32_t qs;  // beta
};
using TClarke = SClarke;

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
