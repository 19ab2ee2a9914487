#include "k1921/lookup.h"

#include "common/iq_math.h"

namespace {

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

// A Count beyond the arrays (a bad setting) would read past them; the arrays bound it.
template <typename Table>
uint16_t points_in_use(const Table* p) {
  constexpr uint16_t kLen = sizeof(p->X) / sizeof(p->X[0]);
  return p->Count < kLen ? p->Count : kLen;
}

// Start value plus the fraction (arg - a0) / (a1 - a0) of the rise v1 - v0. Equal abscissas
// give a zero divisor, so the fraction is 0 and the result the segment's start value.
int32_t segment(int32_t arg, int32_t a0, int32_t a1, int32_t v0, int32_t v1) {
  return wrap_add(v0, _IQmpy(_IQ24div(wrap_sub(arg, a0), wrap_sub(a1, a0)), wrap_sub(v1, v0)));
}

// Evaluation over abscissas `a` and ordinates `v` (exchanged for the inverse).
int32_t evaluate(const int32_t* a, const int32_t* v, uint16_t n, int32_t arg, bool clamp) {
  if (arg <= a[0]) {
    if (clamp) return v[0];
    // The first segment extended backwards: v0 - fraction * (v1 - v0).
    return wrap_sub(v[0], _IQmpy(_IQ24div(wrap_sub(a[0], arg), wrap_sub(a[1], a[0])), wrap_sub(v[1], v[0])));
  }
  for (uint16_t i = 1; i < n; ++i) {
    if (a[i] >= arg) return segment(arg, a[i - 1], a[i], v[i - 1], v[i]);
  }
  if (clamp) return v[n - 1];
  // The last segment extended: its slope from the last two points, from the last point on.
  return wrap_add(v[n - 1], _IQmpy(_IQ24div(wrap_sub(arg, a[n - 1]), wrap_sub(a[n - 1], a[n - 2])),
                                   wrap_sub(v[n - 1], v[n - 2])));
}

int32_t forward(int32_t x, SLookUpXY* p, bool clamp) {
  p->PrevX = x;
  const uint16_t n = points_in_use(p);
  if (n < 2) return 0;
  p->PrevY = evaluate(p->X, p->Y, n, x, clamp);
  return p->PrevY;
}

}  // namespace

int32_t TLookUpXY_calc(int32_t x, SLookUpXY* p) { return forward(x, p, false); }

int32_t TLookUpXY_calc_NoExtrapolation(int32_t x, SLookUpXY* p) { return forward(x, p, true); }

int32_t TLookUpXY_calc_inv(int32_t y, SLookUpXY* p) {
  p->PrevY = y;
  const uint16_t n = points_in_use(p);
  if (n < 2) return 0;
  p->PrevX = evaluate(p->Y, p->X, n, y, false);
  return p->PrevX;
}

#if FW_IMAGE_TRACTION_MASTER
namespace {

// a / b * c in single precision; a zero divisor (equal neighbouring points) gives 0, as the
// IQ24 division does, so the result is the segment's start value rather than inf or NaN.
float fraction_of(float a, float b, float c) { return b == 0.0f ? 0.0f : a / b * c; }

float evaluate_f(const float* a, const float* v, uint16_t n, float arg, bool clamp) {
  if (arg <= a[0]) {
    if (clamp) return v[0];
    return v[0] - fraction_of(a[0] - arg, a[1] - a[0], v[1] - v[0]);
  }
  for (uint16_t i = 1; i < n; ++i) {
    if (a[i] >= arg) return v[i - 1] + fraction_of(arg - a[i - 1], a[i] - a[i - 1], v[i] - v[i - 1]);
  }
  if (clamp) return v[n - 1];
  return v[n - 1] + fraction_of(arg - a[n - 1], a[n - 1] - a[n - 2], v[n - 1] - v[n - 2]);
}

}  // namespace

float TLookUpXYFloat_calc_NoExtrapolation(SLookUpXYfloat* p, float x) {
  p->PrevX = x;
  const uint16_t n = points_in_use(p);
  if (n < 2) return 0.0f;
  p->PrevY = evaluate_f(p->X, p->Y, n, x, true);
  return p->PrevY;
}

float TLookUpXYFloat_calc_inv(SLookUpXYfloat* p, float y) {
  p->PrevY = y;
  const uint16_t n = points_in_use(p);
  if (n < 2) return 0.0f;
  p->PrevX = evaluate_f(p->Y, p->X, n, y, false);
  return p->PrevX;
}
#endif
