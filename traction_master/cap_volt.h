#pragma once
// Capacitor voltage control: per drive a DC/DC output voltage that falls as the drive's
// inverters turn faster, from a formula over the vehicle speed or from a table.
#include <cstddef>
#include <cstdint>

#include "k1921/lookup.h"

inline constexpr uint16_t CAP_VOLT_BY_EXPRESSION = 0;
inline constexpr uint16_t CAP_VOLT_BY_TABLE = 1;

struct ScapVoltageControl;
using TcapVoltageControl = ScapVoltageControl;
void CapVolt_Calc(ScapVoltageControl* p);

struct ScapVoltageControl {
  uint16_t calcType;
  TLookUpXYfloat voltageTable;
  float maxVoltage, minVoltage;
  float maxVoltageSpeed, minVoltageSpeed;
  float td1speed, td2speed, td3speed, td4speed;
  float speedAverage1, speedAverage2;
  float outputVoltage1, outputVoltage2;
  float tdToCarSpeed;
  void (*calc)(ScapVoltageControl*);
};
inline constexpr ScapVoltageControl CAPVOLT_CONTROL_DEFAULTS = {
    .calcType = CAP_VOLT_BY_EXPRESSION, .voltageTable = LOOKUPFLOAT_DEFAULTS, .maxVoltage = 1050.0f,
    .minVoltage = 750.0f, .maxVoltageSpeed = 0, .minVoltageSpeed = 0, .td1speed = 0, .td2speed = 0,
    .td3speed = 0, .td4speed = 0, .speedAverage1 = 0, .speedAverage2 = 0, .outputVoltage1 = 0,
    .outputVoltage2 = 0, .tdToCarSpeed = 0.006481481f, .calc = CapVolt_Calc};

extern constinit TcapVoltageControl capVoltCtrl;
