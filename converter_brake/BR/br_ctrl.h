/*
 * Each millisecond the command logic merges level and tool commands into cmdTotal and settles
 * enableBR, the one value the fast state machine takes from it. The fast pass turns edges of that
 * level into start and stop, and passes gammaOutput to the PWM. Voltages, duties and multipliers
 * are IQ24, so 1 << 24 is full duty.
 */
#pragma once
// Brake chopper: the command logic brSmCmd (1 ms) and the state machine brSmCtrl (10 kHz),
// whose duty cycle grows with the DC-link voltage along a protection ramp and a reference
// ramp and is scaled down as the resistor's thermal state nears its limit.
#include <cstdint>

#include "converter_brake/cb_build.h"

inline constexpr uint16_t BR_SM_CTRL_STOP = 0;
inline constexpr uint16_t BR_SM_CTRL_RUN = 1;

struct SbrCmdLogic;
using TbrCmdLogic = SbrCmdLogic;
void BrCmdLogicInit(SbrCmdLogic* p);
void BrCmdLogicSlow_Calc(SbrCmdLogic* p);
void BrCmdLogicms_Calc(SbrCmdLogic* p);

struct SbrCmdLogic {
  uint16_t state;
  // 255 matches no state, so the first pass counts as an entry and sets E.
  uint16_t state_prev;
  uint16_t E;
  uint32_t ReRunCounter;  // not used
  uint16_t runByLevel;
  uint16_t runByLevelPrev;
  TCmd cmdRavlon;
  TCmd cmdByLevel;
  TCmd cmdTotal;
  uint16_t enableBR;
  void (*init)(SbrCmdLogic*);
  void (*slow_calc)(SbrCmdLogic*);
  void (*ms_calc)(SbrCmdLogic*);
};
inline constexpr SbrCmdLogic BR_CMD_LOGIC_DEFAULTS = {
    .state = CMD_LOGIC_TURNED_OFF, .state_prev = 255, .E = 0, .ReRunCounter = 0, .runByLevel = 0,
    .runByLevelPrev = 0, .cmdRavlon = {0}, .cmdByLevel = {0}, .cmdTotal = {0}, .enableBR = 0,
    .init = BrCmdLogicInit, .slow_calc = BrCmdLogicSlow_Calc, .ms_calc = BrCmdLogicms_Calc};

struct SbrSmCtrl;
using TbrSmCtrl = SbrSmCtrl;
void BR_SM_Ctrl_Init(SbrSmCtrl* p);
void BR_SM_Ctrl_Slow_Calc(SbrSmCtrl* p);
void BR_SM_Ctrl_Fast_Calc(SbrSmCtrl* p);
void BR_SM_Ctrl_ms_Calc(SbrSmCtrl* p);

struct SbrSmCtrl {
  int32_t ctrl_counter;  // not used
  uint16_t run_mode;     // not used
  uint16_t state;
  uint16_t state_prev;
  uint16_t E;
  // Level seen by the last fast pass; an edge therefore shows in one pass only and must be acted
  // on there.
  uint16_t enablePrev;
  TCmd internalCmd;
  uint16_t manualMode;
  int32_t gammaAuto;
  // Clamped in place to 0..1.0 while running; manual mode applies it without the thermal
  // reduction.
  int32_t gammaManual;
  int32_t gammaOutput;
  // Top of the protection ramp, which starts UdcProtDelta lower: by default 19827620 gives 0,
  // 20081820 half and 20336020 full duty. The larger of this and the reference ramp wins.
  int32_t UdcProtMax;
  int32_t UdcProtDelta;
  int32_t UdcRef;
  int32_t UdcRefDelta;
  // Thermal margin below 1.0 where reduction begins: with 0.25, tau 0.75 still gives 1.0 and tau
  // 0.9 gives 0.1 / 0.25 = 0.4. Zero turns the reduction off, which also avoids the division by
  // it.
  int32_t overheatDelta;
  int32_t gammaOverheatMultiplier;
  int32_t minGammaMultiplier;
  uint16_t workingFlag;
  uint16_t workingFlagTimer;
  void (*init)(SbrSmCtrl*);
  void (*slow_calc)(SbrSmCtrl*);
  void (*fast_calc)(SbrSmCtrl*);
  void (*ms_calc)(SbrSmCtrl*);
};
inline constexpr SbrSmCtrl BR_SM_CTRL_DEFAULTS = {
    .ctrl_counter = 0, .run_mode = 0, .state = BR_SM_CTRL_STOP, .state_prev = 255, .E = 0, .enablePrev = 0,
    .internalCmd = {0}, .manualMode = 0, .gammaAuto = 0, .gammaManual = 0, .gammaOutput = 0,
    .UdcProtMax = 20336020, .UdcProtDelta = 508400, .UdcRef = 0, .UdcRefDelta = 508400,
    .overheatDelta = _IQ24(0.25), .gammaOverheatMultiplier = _IQ24(1.0), .minGammaMultiplier = _IQ24(0.1),
    .workingFlag = 0, .workingFlagTimer = 0, .init = BR_SM_Ctrl_Init, .slow_calc = BR_SM_Ctrl_Slow_Calc,
    .fast_calc = BR_SM_Ctrl_Fast_Calc, .ms_calc = BR_SM_Ctrl_ms_Calc};

extern TbrCmdLogic brSmCmd;
extern TbrSmCtrl brSmCtrl;
