// Motor thermal model. The update runs every 1000th millisecond, so that the per-second
// factors hold; tau saturates instead of wrapping, so a small zeroI with a large current
// still reads as overheated.
#include "traction_drive/ctrl/thermal_model.h"

#include "common/iq_math.h"
#include "common/sat.h"

constinit TThermalModel ThermalModel = THERMALMODEL_DEFAULTS;

namespace {

constexpr int kUpdateMs = 1000;

int32_t per_second(int32_t minutes) {
  return minutes == 0 ? 0 : fw::sat_f32_to_i32(279620.0f / static_cast<float>(minutes) * 16777216.0f);
}

int32_t sat_mpy(int32_t a, int32_t b) {
  const int64_t r = (static_cast<int64_t>(a) * b) >> 24;
  return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r);
}

}  // namespace

void ThermalModel_Init(SThermalModel* p) {
  p->tau = 0;
  p->IsToHeatFilter = 0;
  ThermalModel_slow_calc(p);
}

void ThermalModel_slow_calc(SThermalModel* p) {
  p->zero_1_I_sq = _IQdiv(_IQ(1.0), _IQmpy(p->zeroI, p->zeroI));
  p->T_heat_forFilter = per_second(p->T_heat);
  p->T_cool_forFilter = per_second(p->T_cool);
}

void ThermalModel_calc(SThermalModel* p) {
  if ((p->Enabled & 1) == 0) {
    p->tau = 0;
    p->IsToHeatFilter = 0;
    return;
  }
  if (++p->SecondCounter < kUpdateMs) return;
  p->SecondCounter = 0;
  p->Is_sq = sat_mpy(p->Is, p->Is);
  const int32_t factor = p->IsToHeatFilter < p->Is_sq ? p->T_heat_forFilter : p->T_cool_forFilter;
  p->IsToHeatFilter = fw::iq::wrap_add(p->IsToHeatFilter, _IQmpy(factor, fw::iq::wrap_sub(p->Is_sq, p->IsToHeatFilter)));
  p->tau = sat_mpy(p->IsToHeatFilter, p->zero_1_I_sq);
}
