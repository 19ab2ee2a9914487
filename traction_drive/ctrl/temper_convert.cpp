// The temperature measurement's object.
#include "traction_drive/ctrl/temper_convert.h"

#define TD_F FILTER_DEFAULTS
constinit TTemperConvert TemperConvert = {
    .LookUpXY_f5 = LOOKUP_DEFAULTS,
    .LookUpXY_f8 = LOOKUP_DEFAULTS,
    .fZeroVoltageInv = TD_F, .fZeroVoltageMotor = TD_F, .fTempGear = TD_F, .fTempInternalAir = TD_F,
    .ExtfTempMotorBearing1 = TD_F, .ExtfTempMotorBearing2 = TD_F, .ExtfTempMotorPhase1 = TD_F,
    .ExtfTempMotorPhase2 = TD_F, .ExtfTempMotorPhase3 = TD_F, .ExtfTempMotorEx1 = TD_F, .ExtfTempInvSink = TD_F,
    .ExtfTempInvU = TD_F, .ExtfTempInvV = TD_F, .ExtfTempInvW = TD_F, .ExtfTempInvEx = TD_F,
    .state_prev = -1,
};
#undef TD_F
