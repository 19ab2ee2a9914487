#pragma once
// Motor thermal model: once per second the squared stator current through a first-order
// filter with the heating constant while it rises and the cooling constant while it falls,
// scaled so that 1.0 is the steady state at the reference current zeroI.
#include <cstddef>
#include <cstdint>

struct SThermalModel;
using TThermalModel = SThermalModel;

void ThermalModel_Init(SThermalModel* p);
void ThermalModel_calc(SThermalModel* p);       // every millisecond
void ThermalModel_slow_calc(SThermalModel* p);  // background

struct SThermalModel {
  int32_t Is;              // stator current magnitude, written before each call
  int32_t IsToHeatFilter;  // filtered squared current
  int32_t T_heat, T_cool;  // minutes
  int32_t T_heat_forFilter, T_cool_forFilter;  // per-second factors
  int32_t zeroI;
  int32_t zero_1_I_sq;
  int32_t Is_sq;
  int32_t tau;  // 1.0 = steady state at zeroI
  int Enabled;  // bit 0 switches the model on
  int SecondCounter;
  int SlowCalcReady;  // not used
  void (*init)(SThermalModel*);
  void (*calc)(SThermalModel*);
  void (*slow_calc)(SThermalModel*);
};
static_assert(offsetof(SThermalModel, tau) == 36 && offsetof(SThermalModel, SlowCalcReady) == 48);

inline constexpr SThermalModel THERMALMODEL_DEFAULTS = {
    .init = ThermalModel_Init,
    .calc = ThermalModel_calc,
    .slow_calc = ThermalModel_slow_calc,
};

extern constinit TThermalModel ThermalModel;
