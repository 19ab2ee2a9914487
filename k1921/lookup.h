#pragma once
// Piecewise-linear curves given by a few points (temperature to fan frequency, sensor voltage
// to temperature, capacitor-voltage tables). The IQ24 table interpolates in fixed point and
// can be evaluated forwards with end-segment extrapolation, forwards with clamping, and
// inversely (y to x) with extrapolation; the master also keeps a single-precision table.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_image.h"

#if FW_IMAGE_TRACTION_MASTER
inline constexpr uint16_t LOOKUPXY_COUNT = 5;
#else
inline constexpr uint16_t LOOKUPXY_COUNT = 6;
#endif

struct SLookUpXY;
using TLookUpXY = SLookUpXY;

// IQ24 x -> IQ24 y; x is kept in PrevX and y in PrevY. Fewer than two points give 0.
int32_t TLookUpXY_calc(int32_t x, SLookUpXY* p);
int32_t TLookUpXY_calc_NoExtrapolation(int32_t x, SLookUpXY* p);
// IQ24 y -> IQ24 x over ascending ordinates; y is kept in PrevY and x in PrevX.
int32_t TLookUpXY_calc_inv(int32_t y, SLookUpXY* p);

struct SLookUpXY {
  uint16_t Count;  // points in use; more than the array holds counts as the array length
  int32_t PrevX;
  int32_t PrevY;
  int32_t X[LOOKUPXY_COUNT];  // abscissas, ascending
  int32_t Y[LOOKUPXY_COUNT];
#if FW_IMAGE_TRACTION_MASTER
  int32_t (*Calc)(int32_t, SLookUpXY*);
  int32_t (*Calc_NoExtrapolation)(int32_t, SLookUpXY*);
  int32_t (*Calc_inv)(int32_t, SLookUpXY*);
#else
  int32_t (*calc)(int32_t, SLookUpXY*);
  int32_t (*calc_NoExtrapolation)(int32_t, SLookUpXY*);
  int32_t (*calc_inv)(int32_t, SLookUpXY*);
#endif
};

inline constexpr SLookUpXY LOOKUP_DEFAULTS = {
    .Count = LOOKUPXY_COUNT,
#if FW_IMAGE_TRACTION_MASTER
    .Calc = TLookUpXY_calc,
    .Calc_NoExtrapolation = TLookUpXY_calc_NoExtrapolation,
    .Calc_inv = TLookUpXY_calc_inv,
#else
    .calc = TLookUpXY_calc,
    .calc_NoExtrapolation = TLookUpXY_calc_NoExtrapolation,
    .calc_inv = TLookUpXY_calc_inv,
#endif
};

static_assert(offsetof(SLookUpXY, PrevX) == 4 && offsetof(SLookUpXY, X) == 12 &&
              offsetof(SLookUpXY, Y) == 12 + 4 * LOOKUPXY_COUNT);

#if FW_IMAGE_TRACTION_MASTER
inline constexpr uint16_t LOOKUPFLOAT_COUNT = 5;

struct SLookUpXYfloat;
using TLookUpXYfloat = SLookUpXYfloat;

// Single-precision forms (note the argument order): forward clamps, inverse extrapolates.
float TLookUpXYFloat_calc_NoExtrapolation(SLookUpXYfloat* p, float x);
float TLookUpXYFloat_calc_inv(SLookUpXYfloat* p, float y);

struct SLookUpXYfloat {
  uint16_t Count;
  float PrevX;
  float PrevY;
  float X[LOOKUPFLOAT_COUNT];
  float Y[LOOKUPFLOAT_COUNT];
  float (*Calc_NoExtrapolation)(SLookUpXYfloat*, float);
  float (*Calc_inv)(SLookUpXYfloat*, float);
};

inline constexpr SLookUpXYfloat LOOKUPFLOAT_DEFAULTS = {
    .Count = LOOKUPFLOAT_COUNT,
    .Calc_NoExtrapolation = TLookUpXYFloat_calc_NoExtrapolation,
    .Calc_inv = TLookUpXYFloat_calc_inv,
};

static_assert(offsetof(SLookUpXYfloat, PrevX) == 4 && offsetof(SLookUpXYfloat, X) == 12 &&
              offsetof(SLookUpXYfloat, Y) == 12 + 4 * LOOKUPFLOAT_COUNT);
#endif
