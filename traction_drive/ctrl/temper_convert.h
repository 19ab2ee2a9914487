#pragma once
// Temperatures of the drive's sensors (IQ24, 1.0 = 20 degrees C): motor windings and the
// excitation winding, inverter phase modules, internal air; with their maxima and minima.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"
#include "k1921/lookup.h"

struct STemperConvert;
using TTemperConvert = STemperConvert;

void TemperConvert_init(STemperConvert* p);
void TemperConvert_ms_calc(STemperConvert* p);
void TemperConvert_slow_calc(STemperConvert* p);

// Multiplexer states and the settling pause after a change of address, ms.
inline constexpr int16_t TEMPER1_MEAS = 1;
inline constexpr int16_t TEMPER4_MEAS = 4;
inline constexpr uint16_t MEASURE_PAUSE = 5;
inline constexpr int32_t TEMPERATURE_FILTER_T = 1677721;  // _IQ(0.1)
// Multiplexer address lines: port H pins 4 (A0) and 5 (A1).
inline constexpr unsigned kMultPort = 7;
inline constexpr uint32_t kMultA0 = 1u << 4;
inline constexpr uint32_t kMultA1 = 1u << 5;
// Motor sensor: T = 7.4975 v - 12.7875 in IQ24.
int32_t calcFormula7(int32_t v);

struct STemperConvert {
  TLookUpXY LookUpXY_f5;  // inverter sensor curve, voltage to temperature
  TLookUpXY LookUpXY_f8;  // internal air sensor curve
  int32_t TempInternalAir;
  int32_t TempMotorMax;
  int32_t TempInvMax, TempInvMin;
  int32_t TempGear;
  int32_t ExtTempMotorBearing1, ExtTempMotorBearing2;
  int32_t ExtTempMotorPhase1, ExtTempMotorPhase2, ExtTempMotorPhase3;
  int32_t ExtTempMotorEx1;
  int32_t ExtTempInvU, ExtTempInvV, ExtTempInvW;
  int32_t zeroVoltageInv;
  int32_t zeroVoltageMotor;
  TFilter fZeroVoltageInv, fZeroVoltageMotor, fTempGear, fTempInternalAir, ExtfTempMotorBearing1,
      ExtfTempMotorBearing2, ExtfTempMotorPhase1, ExtfTempMotorPhase2, ExtfTempMotorPhase3, ExtfTempMotorEx1,
      ExtfTempInvSink, ExtfTempInvU, ExtfTempInvV, ExtfTempInvW, ExtfTempInvEx;
  int16_t BreakSensorFlag;
  int32_t BreakSensorTempDelta;
  int16_t state, state_prev, state_prev_safe;
  uint16_t stateCounter;
  uint16_t StateManual;
  int16_t E;
  int16_t ADC_autoOffsetEnaInv;
  int16_t ADC_autoOffsetEnaMotor;
  int32_t TurnOnFaultCounter;
  uint16_t ExtTemperMult1Mask, ExtTemperMult2Mask;
  int32_t multCode;
  void (*init)(STemperConvert*);
  void (*msCalc)(STemperConvert*);
  void (*SlowCalc)(STemperConvert*);
};

extern constinit TTemperConvert TemperConvert;
