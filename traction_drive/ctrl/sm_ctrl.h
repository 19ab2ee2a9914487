#pragma once
// The drive control state machine's record `sm_ctrl`: states and counters, the limiter
// states, and the fields of the current loop (decoupling, angle advance, q-current injection,
// voltage reserve).
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

struct SSM_Ctrl;
using TSM_Ctrl = SSM_Ctrl;

// States and run modes.
inline constexpr int16_t CTRL_STOP = 0;
inline constexpr int16_t CTRL_RUN = 1;
inline constexpr int16_t CTRL_FLUXING = 2;
inline constexpr int16_t CTRL_RUN_U2F = 3;
inline constexpr int16_t CTRL_RUN_I2F = 4;
inline constexpr int16_t CTRL_RUN_TRQ = 5;
inline constexpr int16_t CTRL_RUN_FDB_SENSOR_SPD = 7;
inline constexpr int16_t CTRL_HI_SPEED_DETECTION_E = 13;
inline constexpr int16_t CTRL_SENSOR_TUNING = 14;
inline constexpr int16_t CTRL_RUN_EXITATION = 15;
inline constexpr int16_t CTRL_TEST_PWM = 18;
inline constexpr int16_t CTRL_AUTO_SENSOR_TUNING = 29;
inline constexpr int16_t CTRL_AUTO_EXITATION_TUNING = 30;
inline constexpr int16_t CTRL_SENSOR_CHECKING = 34;
inline constexpr int16_t CTRL_SHORT = 35;
inline constexpr int16_t CTRL_RUN_FDB_IM_ENCODER_SPD = 55;

// Decoupling variants of the current loop.
inline constexpr uint16_t DECOUPLING_TYPE_HALF_COMPLEX_VECTOR = 0;
inline constexpr uint16_t DECOUPLING_TYPE_COMPLEX_VECTOR = 1;
inline constexpr uint16_t DECOUPLING_TYPE_REGULAR = 2;
inline constexpr uint16_t DECOUPLING_TYPE_OLD = 123;

void SM_CTRL_PIdq_Sat(SSM_Ctrl* p);
void SM_CTRL_Init(SSM_Ctrl* p);
void SM_CTRL_Fast_Calc(SSM_Ctrl* p);
// Branches of the open-loop and service modes, run by the fast step.
void SM_CTRL_Fluxing(SSM_Ctrl* p);
void SM_CTRL_RunU2F(SSM_Ctrl* p);
void SM_CTRL_RunI2F(SSM_Ctrl* p);
void SM_CTRL_RunExitation(SSM_Ctrl* p);
void SM_CTRL_TestPwm(SSM_Ctrl* p);
void SM_CTRL_AutoSensorTuning(SSM_Ctrl* p);

// Output test selection and results (CTRL_TEST_PWM).
struct STestVars {
  int16_t test_code;
  int16_t test_mode;
  int16_t test_mode_select;  // dictionary entry: the output under test
  int16_t test_mode_selectPrev;
  int16_t test_error_code;
};
using TTestVars = STestVars;
extern constinit TTestVars test_vars;

inline constexpr int32_t kCurrSensorZeroMax = 3355443;   // _IQ(0.2), phase currents while stopped
inline constexpr int32_t kFluxSensorZeroMax = 6710886;   // _IQ(0.4), field current while stopped
inline constexpr int32_t kStopCounterHold = 20000;
inline constexpr int32_t kStopSensorCheckFrom = 10000;
inline constexpr int32_t kRunCounterHold = 10000;

// Field order is fixed: the dictionary addresses the settings in place.
struct SSM_Ctrl {
  int32_t ctrl_counter;
  int32_t flux_counter;
  int32_t run_mode;
  int32_t SpeedDetectCounter;  // not used
  int16_t state;
  int16_t state_prev;
  int16_t state_prev_safe;
  int16_t E;
  int16_t state2, state2_prev, E2, substate;
  int32_t fiRef, fiCurr, UgenMax, UgenMag, UgenInert;  // not used by code
  int32_t CurSpeedLatch;
  int32_t CurUdcLatch;  // not used
  int16_t RecuperationFlag;
  int32_t OverVoltageSlowLimiter, UnderVoltageSlowLimiter, OverCurrentSlowLimiter;
  int32_t OverCurrentSlowLimiterUpK;
  int32_t catchCounter;
  int32_t AnglePrevAutoSensTuning;
  int32_t DPR_offset_Signed, DPR_offset_SignedFiltered;
  int32_t OverJunctionTempSlowLimiter;
  int32_t CurUdc_measLatch, U_min_measLatch;
  int32_t decouplingK;
  int32_t decouplingRa;  // plain integer multiplier
  int32_t decouplingVal_q2d, decouplingVal_d2q;
  uint16_t DecouplingType;
  TFilter decouplingFilter_d2q, decouplingFilter_q2d;
  int32_t elAngleDelta_Park, elAngleDelta_iPark;
  int32_t ParkTurn, iParkTurn;
  int32_t IqInjectionMag, IqInjectionPeriod, IqInjectionCounter, IqInjectionOutput;
  int32_t commonVoltageReserve;
  void (*init)(SSM_Ctrl*);
  void (*slow_calc)(SSM_Ctrl*);
  void (*fast_calc)(SSM_Ctrl*);
  void (*ms_calc)(SSM_Ctrl*);
  void (*PIdq_Sat)(SSM_Ctrl*);
};
static_assert(offsetof(SSM_Ctrl, state) == 16 && offsetof(SSM_Ctrl, RecuperationFlag) == 60 &&
              offsetof(SSM_Ctrl, decouplingK) == 108 && offsetof(SSM_Ctrl, DecouplingType) == 124 &&
              offsetof(SSM_Ctrl, commonVoltageReserve) == 184);

extern constinit TSM_Ctrl sm_ctrl;
