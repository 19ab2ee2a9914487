// Line-voltage offset correction. The integrals saturate at the int32 limits: the drive may
// stand for hours integrating a small offset, and a wrapped integral would flip the sign of
// the offset written at the next run.
#include "traction_drive/ctrl/auto_offset.h"

#include "common/iq_math.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/drive_params.h"

constinit TAutoOffset AutoOffset = AUTO_OFFSET_DEFAULTS;

namespace {

int32_t sat_add(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : static_cast<int32_t>(s);
}

int16_t offset_from(int32_t integral, int16_t gain) {
  const auto g = static_cast<int32_t>((static_cast<int64_t>(drv_params._1_U_nom) * gain) >> 16);
  if (g == 0) return 0;
  const int64_t o = (-static_cast<int64_t>(integral) / g) >> 1;
  return static_cast<int16_t>(o > 32767 ? 32767 : o < -32767 ? -32767 : o);
}

}  // namespace

void AutoOffset_init(SAutoOffset* p) { p->FilterK = _IQ(0.001); }

void AutoOffset_fast_calc(SAutoOffset* p) {
  p->UL1_int = sat_add(p->UL1_int, _IQmpy(p->FilterK, adc.UL1));
  p->UL2_int = sat_add(p->UL2_int, _IQmpy(p->FilterK, adc.UL2));
}

void AutoOffset_slow_calc(SAutoOffset* p) {
  adc.UL1_offset = offset_from(p->UL1_int, adc.UL1_gain);
  adc.UL2_offset = offset_from(p->UL2_int, adc.UL2_gain);
}
