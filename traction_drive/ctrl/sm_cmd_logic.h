#pragma once
// Command logic of the drive, every millisecond: start and stop from the command word and,
// under remote control, from the drive's bit of the master's run word; the 2000 ms re-run
// interval, the protection-ready condition, the fault reset on a change of the run bit, and
// the working references from the dictionary copy or from the master's reference PDO.
#include <cstddef>
#include <cstdint>

#include "traction_drive/drive_words.h"

struct SSM_CmdLogic;
using TSM_CmdLogic = SSM_CmdLogic;

void SM_CMD_LOGIC_Init(SSM_CmdLogic* p);
void SM_CMD_LOGIC_Slow_Calc(SSM_CmdLogic* p);
void SM_CMD_LOGIC_ms_Calc(SSM_CmdLogic* p);

inline constexpr int16_t CMD_LOGIC_TURNED_OFF = 0;
inline constexpr int16_t CMD_LOGIC_TURNED_OFF_WAIT_RUN = 1;
inline constexpr int16_t CMD_LOGIC_TURNED_ON = 2;
inline constexpr int16_t CMD_LOGIC_LOCAL_CONTROL = 0;
inline constexpr int16_t CMD_LOGIC_REMOTE_CONTROL = 1;
inline constexpr int16_t kReRunMs = 2000;
inline constexpr int16_t kTurnOnHoldMs = 100;

struct SSM_CmdLogic {
  int16_t state;
  int16_t state_prev;
  int16_t E;
  TCmd cmd_by_level_prev;
  int16_t ReRunCounter;
  int16_t InterfaceCode;  // dictionary entry, not used
  int16_t TurnOnCounter;
  int16_t MinimumShutoffCounter;  // not used
  void (*init)(SSM_CmdLogic*);
  void (*slow_calc)(SSM_CmdLogic*);
  void (*ms_calc)(SSM_CmdLogic*);
};
static_assert(offsetof(SSM_CmdLogic, cmd_by_level_prev) == 6 && offsetof(SSM_CmdLogic, TurnOnCounter) == 12);

inline constexpr SSM_CmdLogic SM_CMD_LOGIC_DEFAULTS = {
    .state_prev = 255,
    .init = SM_CMD_LOGIC_Init,
    .slow_calc = SM_CMD_LOGIC_Slow_Calc,
    .ms_calc = SM_CMD_LOGIC_ms_Calc,
};

extern constinit TSM_CmdLogic sm_cmd_logic;
extern constinit TCmd cmd_by_level;  // level command: start mirrors the drive's run bit
extern constinit TCmd drv_cmd_can;   // command word as the network sees it (dictionary)
