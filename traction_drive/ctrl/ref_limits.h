#pragma once
// Reference processing and limiters: the millisecond step of the control (torque or speed
// reference to current references through the speed, temperature, thermal-model, braking,
// current-curve, modulation and field-weakening limiters), the fast limiters of the torque
// and speed modes (DC-link under- and over-voltage, phase over-current) and the background
// reciprocals of the limiter bands.
#include <cstdint>

#include "common/pid_reg3.h"
#include "k1921/lookup.h"
#include "traction_drive/ctrl/sm_ctrl.h"

// Limit bits (bit numbers).
inline constexpr uint16_t LIMIT_BY_RESERVED1 = 0;
inline constexpr uint16_t LIMIT_BY_MAX_SPEED = 1;
inline constexpr uint16_t LIMIT_BY_TEMP_DRIVE = 2;
inline constexpr uint16_t LIMIT_BY_TEMP_INV = 3;
inline constexpr uint16_t LIMIT_BY_TEMP_IGBT = 4;
inline constexpr uint16_t LIMIT_BY_TEMP_RAD = 5;
inline constexpr uint16_t LIMIT_BY_TEMP_DRV_MODEL = 6;
inline constexpr uint16_t LIMIT_BY_MAX_BRAKE_I = 7;
inline constexpr uint16_t LIMIT_BY_MAX_I_ON_CURVE = 8;
inline constexpr uint16_t LIMIT_BY_MAX_INV_GAMMA = 9;
inline constexpr uint16_t LIMIT_BY_MAX_UDC_WHEN_RECUP_1K = 10;
inline constexpr uint16_t LIMIT_BY_MAX_UDC_WHEN_RECUP_10K = 11;
inline constexpr uint16_t LIMIT_BY_MIN_UDC = 12;
inline constexpr uint16_t LIMIT_BY_MAX_IS = 13;
inline constexpr uint16_t LIMIT_BY_ID = 14;

inline constexpr int32_t DELTA_T_MOTOR_PROTECT_RESERVE = 4194304;  // 5 degrees C
inline constexpr int32_t DELTA_T_INV_PROTECT_RESERVE = 2516582;    // 3 degrees C
inline constexpr int32_t kThermalModelLimit = 16441672;            // 1.0 - 2 %
inline constexpr int32_t kRecuperationMinSpeed = 629145;           // _IQ(0.0375)

void SM_CTRL_ms_Calc(SSM_Ctrl* p);
void SM_CTRL_Slow_Calc(SSM_Ctrl* p);
// Fast limiters of modes 5, 7 and 55, after the angle source: cur_par.IqRef from IqRef_ms.
void SM_CTRL_FastLimiters(SSM_Ctrl* p);
// q-current demand for a torque reference: Iq_ref x sqrt|T| with the sign of T, at most Iq_ref.
int32_t SM_CTRL_IqFromTorque(int32_t torque);

extern constinit TPidReg3 pid_spd;
extern constinit TLookUpXY TrqCorrectionCurve;
extern constinit TLookUpXY Iq_n_Curve;
extern constinit TLookUpXY If_IsCurve;
extern constinit TLookUpXY AngleOffsetCurveAcc;
extern constinit TLookUpXY AngleOffsetCurveBrk;
extern int32_t torque_ref_temp;  // torque reference on its way through the limiters
extern int32_t RefPrev;          // torque reference of the previous millisecond
