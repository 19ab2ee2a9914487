// V/f profile; the slope's division runs only between FL and FH.
#include "traction_drive/ctrl/vhz_prof.h"

#include "common/iq_math.h"

constinit TVhzProf vhz = VHZPROF_DEFAULTS;

void vhz_prof_calc(SVhzProf* v) {
  const int32_t f = v->freq < 0 ? (v->freq == INT32_MIN ? INT32_MAX : -v->freq) : v->freq;
  if (f <= v->FL) {
    v->vout = v->Vmin;
  } else if (f <= v->FH) {
    const int32_t slope = _IQdiv(fw::iq::wrap_sub(v->Vmax, v->Vmin), fw::iq::wrap_sub(v->FH, v->FL));
    v->vout = v->FH == v->FL ? v->Vmin : fw::iq::wrap_add(v->Vmin, _IQmpy(f - v->FL, slope));
  } else if (f < v->Fmax) {
    v->vout = v->Vmax;
  }
  // At or above Fmax the last value stays.
}
