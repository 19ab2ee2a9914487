// Park and inverse Park at the table sine and cosine of the angle.
#include "traction_drive/ctrl/transforms.h"

#include "traction_drive/ctrl/iq_trig.h"

constinit TClarke clarke = {};
constinit TPark park = PARK_DEFAULTS;
constinit TIPark ipark = IPARK_DEFAULTS;

void park_calc(SPark* v) {
  const int32_t s = _IQ24sinPU(v->ang), c = _IQ24cosPU(v->ang);
  v->de = fw::iq::wrap_add(_IQmpy(v->ds, c), _IQmpy(v->qs, s));
  v->qe = fw::iq::wrap_sub(_IQmpy(v->qs, c), _IQmpy(v->ds, s));
}

void ipark_calc(SIPark* v) {
  const int32_t s = _IQ24sinPU(v->ang), c = _IQ24cosPU(v->ang);
  v->ds = fw::iq::wrap_sub(_IQmpy(v->de, c), _IQmpy(v->qe, s));
  v->qs = fw::iq::wrap_add(_IQmpy(v->qe, c), _IQmpy(v->de, s));
}
