#pragma once
// Current loop of the drive: measurements of the torque modes, the d and q current
// regulators with four decoupling variants, the angle advance of the transforms, the
// square-wave q-current injection and the dq voltage limit.
#include <cstdint>

#include "common/pid_reg3.h"
#include "traction_drive/ctrl/sm_ctrl.h"

inline constexpr int32_t kParkTurnAlternative = 2063597568;  // _IQ(123): alternative Park angle
inline constexpr int32_t FAST_CALC_TS = 1677;                // 0.1 ms in IQ24 seconds
inline constexpr int32_t AngleRate = 2 << 24;                // 2.0
inline constexpr int32_t Kq1_temp = 838860;                  // _IQ(0.05)
inline constexpr int32_t Kd1_temp = -838860;                 // _IQ(-0.05)

// Fast period of modes 5, 7, 55: Clarke of the phase currents, the largest phase current and
// the current magnitude from last period's dq feedbacks.
void SM_CTRL_CurrentMeasure(SSM_Ctrl* p);
// The same for the open-loop voltage-frequency mode: magnitude from the fixed-frame parts.
void SM_CTRL_CurrentMeasure_U2F(SSM_Ctrl* p);
// Park, both regulators with the decoupling, the voltage limit, inverse Park and the PWM
// update at the given rotor angle (turns).
void SM_CTRL_CurrentLoop(SSM_Ctrl* p, int32_t angle);
// Angle advance of the two transforms for the present speed (1 ms).
void SM_Ctrl_ParkTurnPrepare(SSM_Ctrl* p);
// One millisecond of the q-current injection.
void SM_Ctrl_IqInjection_Calc(SSM_Ctrl* p);
// Background pieces of the current loop: voltage limit and the decoupling filter constants.
void SM_CTRL_CurrentLoop_Slow(SSM_Ctrl* p);

extern constinit TPidReg3 pid_id;
extern constinit TPidReg3 pid_iq;
extern constinit TPidReg3 pid_flux;
