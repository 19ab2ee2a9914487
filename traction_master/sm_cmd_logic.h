#pragma once
// Command logic: gathers the start, stop and fault-reset commands (level input, the combined
// and the per-unit command words of the tool, the automatic fault reset) and hands them to the
// run-mode controllers and the protections once per millisecond.
#include <cstddef>
#include <cstdint>

#include "traction_master/tm_types.h"

inline constexpr int32_t CMD_LOGIC_INIT = 0;
inline constexpr int32_t CMD_LOGIC_TURNED_ON = 1;

struct TSM_CmdLogic;
void SM_CmdLogicInit(TSM_CmdLogic* p);
void SM_CmdLogicSlow_Calc(TSM_CmdLogic* p);
void SM_CmdLogicms_Calc(TSM_CmdLogic* p);

struct TSM_CmdLogic {
  int32_t state, state_prev, E;
  uint16_t runByLevel;
  uint16_t runByLevelPrev;
  TCmd cmdByLevel;
  TCmd cmdRavlon;
  TCmd cmdTotal;
  TCmd cmdRavlonDrive1, cmdRavlonDrive2, cmdRavlonIPS;
  int32_t ReRunCounter;
  uint32_t RunCommands, RunCommandsPrev;
  void (*init)(TSM_CmdLogic*);
  void (*slow_calc)(TSM_CmdLogic*);
  void (*ms_calc)(TSM_CmdLogic*);
};
inline constexpr TSM_CmdLogic SM_CMD_LOGIC_DEFAULTS = {
    .state = CMD_LOGIC_INIT, .state_prev = 255, .E = 0, .runByLevel = 0, .runByLevelPrev = 0, .cmdByLevel = {0},
    .cmdRavlon = {0}, .cmdTotal = {0}, .cmdRavlonDrive1 = {0}, .cmdRavlonDrive2 = {0}, .cmdRavlonIPS = {0},
    .ReRunCounter = 0, .RunCommands = 0, .RunCommandsPrev = 0, .init = SM_CmdLogicInit,
    .slow_calc = SM_CmdLogicSlow_Calc, .ms_calc = SM_CmdLogicms_Calc};

// System switches (0x5164).
union TSysSwitches {
  uint16_t all;
  struct {
    uint16_t cmdByLevelEn : 1, distantConrol : 1, reboot : 1, rsvd : 13;
  } bit;
};

extern constinit TSM_CmdLogic cmdLogic;
extern TSysSwitches sw;
extern TCmd cmd;
