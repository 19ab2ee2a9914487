#include "traction_master/sm_cmd_logic.h"

#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_ctrl.h"
#include "traction_master/sm_protect.h"

constinit TSM_CmdLogic cmdLogic = SM_CMD_LOGIC_DEFAULTS;
TSysSwitches sw;
TCmd cmd;

void SM_CmdLogicInit(TSM_CmdLogic* p) {
  p->state = CMD_LOGIC_INIT;
  p->state_prev = 255;
}
void SM_CmdLogicSlow_Calc(TSM_CmdLogic*) {}

namespace {
// The tool's command words are written by SDO in the CAN interrupt, which preempts this step:
// each is taken and cleared in one masked step, so that a write confirmed to the tool between
// the copy and the clear is served in the next millisecond instead of being erased.
TCmd take(TCmd& word) {
  fw::IrqGuard g;
  const TCmd c = word;
  FW_PREEMPT_POINT("tm_cmd_taken");
  word.all = 0;
  return c;
}

void drive_reset_request(SrfDrive& rf, TSM_ProtectDrive& prot, TSM_Ctrl_Drives& ctrl) {
  if (rf.resetDrive == 1) {
    rf.resetDrive = 0;
    prot.resetFaultCmd = 1;
    ctrl.cmd.bit.start = 1;
  }
}
void auto_reset_enable(TSM_Ctrl_Drives& ctrl, SrfDrive& rf, TSM_ProtectDrive& prot) {
  if (ctrl.cmd.bit.start) {
    rf.enable = 1;
    prot.resetFaultCmd = 1;
  }
  if (ctrl.cmd.bit.stop) rf.enable = 0;
}
}  // namespace

void SM_CmdLogicms_Calc(TSM_CmdLogic* p) {
  p->E = p->state_prev != p->state;
  p->state_prev = p->state;
  if (sw.bit.cmdByLevelEn == 1) {
    if (p->runByLevelPrev == 0 && p->runByLevel == 1) {
      p->cmdByLevel.bit.start = 1;
      p->cmdByLevel.bit.resetFault = 1;
    } else if (p->runByLevel == 0) {
      p->cmdByLevel.bit.stop = 1;
    }
    p->runByLevelPrev = p->runByLevel;
  } else {
    p->runByLevelPrev = 0;
    p->runByLevel = 0;
    p->cmdByLevel.all = 0;
  }
  p->cmdTotal.all = p->cmdByLevel.all | take(p->cmdRavlon).all;
  if (p->cmdTotal.bit.start) {
    smCtrlDrive1.cmd.bit.start = 1;
    smCtrlDrive2.cmd.bit.start = 1;
  }
  if (p->cmdTotal.bit.stop) {
    smCtrlDrive1.cmd.bit.stop = 1;
    smCtrlDrive2.cmd.bit.stop = 1;
  }
  drive_reset_request(faultReset.drive1, smProtDrive1, smCtrlDrive1);
  drive_reset_request(faultReset.drive2, smProtDrive2, smCtrlDrive2);
  if (p->cmdTotal.bit.resetFault) {
    smProtDrive1.resetFaultCmd = 1;
    smProtDrive2.resetFaultCmd = 1;
    smProtIPS.resetFaultCmd = 1;
  }
  p->cmdByLevel.all = 0;
  // The tool's per-unit words: start and stop go to the controller; a fault reset also resets
  // that unit's protection, as the combined word's reset does for all three.
  const TCmd c1 = take(p->cmdRavlonDrive1), c2 = take(p->cmdRavlonDrive2), ci = take(p->cmdRavlonIPS);
  smCtrlDrive1.cmd.all |= c1.all & 7u;
  smCtrlDrive2.cmd.all |= c2.all & 7u;
  smCtrlIPS.cmd.all |= ci.all & 7u;
  if (c1.bit.resetFault) smProtDrive1.resetFaultCmd = 1;
  if (c2.bit.resetFault) smProtDrive2.resetFaultCmd = 1;
  if (ci.bit.resetFault) smProtIPS.resetFaultCmd = 1;
  auto_reset_enable(smCtrlDrive1, faultReset.drive1, smProtDrive1);
  auto_reset_enable(smCtrlDrive2, faultReset.drive2, smProtDrive2);
}
