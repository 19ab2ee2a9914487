#pragma once
// Limits of the drive: bands below the protection thresholds, their reciprocals and the limit
// bits that tell the service tool why the drive does not deliver the requested torque.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

struct SLimits {
  int32_t w_max;
  int32_t w_delta, _1_w_delta;
  int32_t U_max, U_max_delta, _1_U_max_delta;
  int32_t U_min, U_min_delta, _1_U_min_delta;
  int32_t TorqueAfter1Lim;
  int32_t TorqueAfterAllLim;
  int32_t UInvertorMaxRefPercent, U_max_low_voltage, Low_voltage_flag, w_max_modbus, K_dUdc_output;
  int32_t U_min_low_limit, U_min_NetControlEna;
  int32_t FluxWeakingU_Level, _1_FluxWeakingU_delta;
  int32_t IqLimitU_Level;
  int32_t IsmaxCurr;  // largest phase-current magnitude of the present fast period
  int32_t OverCurrentDelta, _1_OverCurrentDelta;
  int32_t T_inv_delta, T_MotorDelta, T_MotorModel_delta, _1_T_inv_delta, _1_T_MotorDelta, _1_T_MotorModel_delta;
  int32_t OverVoltageSlowLimiterUpK, OverVoltageSlowLimiterDownK;
  int32_t ImaxWhenBrake;
  int32_t UnderVoltageSlowLimiterUpK;
  uint16_t LimitBits_1k;
  uint16_t LimitBits_10k;
  uint16_t LimitBits_common;
  uint16_t FilteredUdcEna;
  TFilter FluxWeakingRefFilter;
  TFilter IqLimitU_Filter;
};
using TLimits = SLimits;
static_assert(offsetof(SLimits, IsmaxCurr) == 84 && offsetof(SLimits, LimitBits_1k) == 136);

inline constexpr SLimits TLimits_DEFAULTS = {
    .FluxWeakingRefFilter = FILTER_DEFAULTS,
    .IqLimitU_Filter = FILTER_DEFAULTS,
};

extern constinit TLimits Limits;
