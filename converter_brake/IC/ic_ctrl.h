#pragma once
// Input converter: the command logic icSmCmd (1 ms), which turns start, stop and fault-reset
// commands into one enable level, and the state machine icSmCtrl (10 kHz), which switches the
// stage until its input has followed the line voltage and then keeps it shorted.
#include <cstdint>

#include "converter_brake/cb_build.h"

inline constexpr uint16_t IC_SM_CTRL_STOP = 0;
inline constexpr uint16_t IC_SM_CTRL_SWITCH = 1;
inline constexpr uint16_t IC_SM_CTRL_SHORT = 2;

struct SicCmdLogic;
using TicCmdLogic = SicCmdLogic;
void IcCmdLogicInit(SicCmdLogic* p);
void IcCmdLogicSlow_Calc(SicCmdLogic* p);
void IcCmdLogicms_Calc(SicCmdLogic* p);

struct SicCmdLogic {
  uint16_t state;
  uint16_t state_prev;
  uint16_t E;
  uint32_t ReRunCounter;  // not used
  uint16_t runByLevel;    // the run bit from the master
  uint16_t runByLevelPrev;
  TCmd cmdRavlon;   // the service tool's commands
  TCmd cmdByLevel;  // commands derived from the run level
  TCmd cmdTotal;
  uint16_t enableIC;     // 1 while turned on
  uint16_t UplStepFlag;  // set by the line-voltage interrupt
  void (*init)(SicCmdLogic*);
  void (*slow_calc)(SicCmdLogic*);
  void (*ms_calc)(SicCmdLogic*);
};
inline constexpr SicCmdLogic IC_CMD_LOGIC_DEFAULTS = {
    .state = CMD_LOGIC_TURNED_OFF, .state_prev = 255, .E = 0, .ReRunCounter = 0, .runByLevel = 0,
    .runByLevelPrev = 0, .cmdRavlon = {0}, .cmdByLevel = {0}, .cmdTotal = {0}, .enableIC = 0,
    .UplStepFlag = 0, .init = IcCmdLogicInit, .slow_calc = IcCmdLogicSlow_Calc,
    .ms_calc = IcCmdLogicms_Calc};

// The charge detector.
struct SUdcControl {
  int32_t UplMin;  // read by no code
  int32_t Udiff;
  int32_t UdiffFiltered;
  int32_t tFilter;  // s
  int32_t kFilter;
  int32_t UdiffDerivative;  // per second
  int32_t UdiffDerivativeMin;
  int32_t UdiffMin;
  uint16_t holdTime;  // ms
  uint16_t timer;     // ms
  uint16_t chargeComplete;
};

struct SicSmCtrl;
using TicSmCtrl = SicSmCtrl;
void IC_SM_Ctrl_Init(SicSmCtrl* p);
void IC_SM_Ctrl_Slow_Calc(SicSmCtrl* p);
void IC_SM_Ctrl_Fast_Calc(SicSmCtrl* p);
void IC_SM_Ctrl_ms_Calc(SicSmCtrl* p);
void IC_SM_Ctrl_upl_control(SicSmCtrl* p);

struct SicSmCtrl {
  uint32_t ctrl_counter;  // not used
  uint16_t run_mode;      // not used
  uint16_t state;
  uint16_t state_prev;
  uint16_t E;
  uint16_t enablePrev;
  TCmd internalCmd;  // edges of the enable level
  uint16_t shortManual;
  SUdcControl uplControl;
  void (*init)(SicSmCtrl*);
  void (*slow_calc)(SicSmCtrl*);
  void (*fast_calc)(SicSmCtrl*);
  void (*ms_calc)(SicSmCtrl*);
  void (*uplControlCalc)(SicSmCtrl*);
};
inline constexpr SicSmCtrl IC_SM_CTRL_DEFAULTS = {
    .ctrl_counter = 0, .run_mode = 0, .state = IC_SM_CTRL_STOP, .state_prev = 255, .E = 0,
    .enablePrev = 0, .internalCmd = {0}, .shortManual = 0,
    .uplControl = {.UplMin = 14235214, .Udiff = 0, .UdiffFiltered = 0, .tFilter = _IQ24(0.2),
                   .kFilter = 0, .UdiffDerivative = 0, .UdiffDerivativeMin = 1016801,
                   .UdiffMin = 1016801, .holdTime = 500, .timer = 0, .chargeComplete = 0},
    .init = IC_SM_Ctrl_Init, .slow_calc = IC_SM_Ctrl_Slow_Calc, .fast_calc = IC_SM_Ctrl_Fast_Calc,
    .ms_calc = IC_SM_Ctrl_ms_Calc, .uplControlCalc = IC_SM_Ctrl_upl_control};

extern TicCmdLogic icSmCmd;
extern TicSmCtrl icSmCtrl;
