#include "converter_brake/IC/ic_ctrl.h"

#include "common/global_time.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/cb_shared.h"
#include "converter_brake/protect.h"
#include "converter_brake/sm_sys.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

constinit TicCmdLogic icSmCmd = IC_CMD_LOGIC_DEFAULTS;
constinit TicSmCtrl icSmCtrl = IC_SM_CTRL_DEFAULTS;

void IcCmdLogicInit(SicCmdLogic* p) {
  p->state = CMD_LOGIC_TURNED_OFF;
  p->state_prev = 255;
}

void IcCmdLogicSlow_Calc(SicCmdLogic*) {}

// Twin of BrCmdLogicms_Calc (BR/br_ctrl.cpp) but for the line-step stop: each stage's command
// logic is its own, so a fix of the shared part must reach both.
void IcCmdLogicms_Calc(SicCmdLogic* p) {
  if (sw.bit.cmdByLevel) {
    if (p->runByLevel == 1 && p->runByLevelPrev == 0) p->cmdByLevel.all |= CMD_START | CMD_TRIP_RESET;
    if (p->runByLevel == 0) p->cmdByLevel.all |= CMD_STOP;
    p->runByLevelPrev = p->runByLevel;
  } else {
    p->runByLevel = 0;
    p->runByLevelPrev = 0;
    p->cmdByLevel.all = 0;
  }
  const TCmd tool = {cb_take(p->cmdRavlon.all, "cb_ic_cmd_taken")};
  p->cmdTotal.all = static_cast<uint16_t>(p->cmdByLevel.all | tool.all);
  {
    fw::IrqGuard guard;  // the line-voltage interrupt sets the flag
    if (p->UplStepFlag == 1) {
      FW_PREEMPT_POINT("cb_upl_step_taken");
      p->UplStepFlag = 0;
      p->cmdTotal.all |= CMD_STOP;
      smAlarm.bit_alarm_dropping[0] |= A1_UPL_STEP;
    }
  }
  if (p->cmdTotal.bit.trip_reset) {
    icSmProt.resetFault = 1;
    generalSmProt.resetFaults = 1;
  }
  p->cmdByLevel.all = 0;
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case CMD_LOGIC_TURNED_OFF:
      // A failed general protection blocks a start as the stage's own does.
      if (icSmProt.state == PROT_ON_OK && generalSmProt.state != PROT_FAIL && sm_sys.state == SYS_READY &&
          p->cmdTotal.bit.start) {
        p->state = CMD_LOGIC_TURNED_ON;
      }
      p->enableIC = 0;
      break;
    case CMD_LOGIC_TURNED_ON:
      if (p->E) {
        // The first pass runs the stage for one millisecond; a stop the tool wrote meanwhile
        // was confirmed to it, so it waits for the next pass instead of being dropped.
        if (tool.bit.stop) cb_update<uint16_t>(p->cmdRavlon.all, CMD_STOP, CMD_STOP, "cb_ic_stop_kept");
        p->cmdTotal.all &= static_cast<uint16_t>(~(CMD_START | CMD_STOP));
      }
      if (icSmProt.state == PROT_FAIL || generalSmProt.state == PROT_FAIL || p->cmdTotal.bit.stop) {
        p->state = CMD_LOGIC_TURNED_OFF;
      }
      // The enable falls in the pass that turns off, so the fast pass that follows trips.
      p->enableIC = p->state == CMD_LOGIC_TURNED_ON ? 1 : 0;
      p->cmdTotal.all &= static_cast<uint16_t>(~(CMD_START | CMD_STOP));
      break;
    default:
      p->state = CMD_LOGIC_TURNED_OFF;
      break;
  }
}

void IC_SM_Ctrl_Init(SicSmCtrl* p) {
  p->state_prev = 255;
  p->state = IC_SM_CTRL_STOP;
}

void IC_SM_Ctrl_Slow_Calc(SicSmCtrl* p) { p->uplControl.kFilter = _IQ24div(16777, p->uplControl.tFilter); }

void IC_SM_Ctrl_Fast_Calc(SicSmCtrl* p) {
  if (sm_sys.state == SYS_INIT) return;
  const uint16_t enable = icSmCmd.enableIC;
  p->internalCmd.all = 0;
  if (enable == 1 && p->enablePrev == 0) p->internalCmd.all |= CMD_START;
  if (enable == 0 && p->enablePrev == 1) p->internalCmd.all |= CMD_STOP;
  p->enablePrev = enable;
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case IC_SM_CTRL_STOP:
      if (p->E) {
        global_time.WtiteSPI_flag = 1;
        dlog_start_event(DLOG_STARTBIT_IC_STOP);
      }
      icPwm.off(&icPwm);
      p->shortManual = 0;
      if (p->internalCmd.bit.start) p->state = IC_SM_CTRL_SWITCH;
      break;
    case IC_SM_CTRL_SWITCH:
      if (p->E) {
        icPwm.on(&icPwm);
        dlog_start_event(DLOG_STARTBIT_IC_RUN_SWITCH);
      }
      icPwm.swithcing(&icPwm);
      if (p->uplControl.chargeComplete == 1) p->state = IC_SM_CTRL_SHORT;
      if (p->shortManual == 1) {
        p->shortManual = 0;
        p->state = IC_SM_CTRL_SHORT;
      }
      // A stop outranks the short: the enable has fallen, and its edge is seen only once. The
      // outputs are tripped in this very pass.
      if (p->internalCmd.bit.stop) {
        icPwm.off(&icPwm);
        p->state = IC_SM_CTRL_STOP;
      }
      break;
    case IC_SM_CTRL_SHORT:
      if (p->E) dlog_start_event(DLOG_STARTBIT_IC_RUN_SHORT);
      if (p->internalCmd.bit.stop) {
        icPwm.off(&icPwm);
        p->state = IC_SM_CTRL_STOP;
      } else {
        icPwm.shortSwitches(&icPwm);
      }
      break;
    default:
      break;
  }
}

void IC_SM_Ctrl_upl_control(SicSmCtrl* p) {
  SUdcControl& u = p->uplControl;
  if (p->state == IC_SM_CTRL_STOP) {
    u.chargeComplete = 0;
    u.timer = 0;
    u.Udiff = _IQ24(3.0);
    u.UdiffDerivative = _IQ24(50.0);
    u.UdiffFiltered = _IQ24(50.0);
    return;
  }
  if (u.chargeComplete == 1) return;
  u.Udiff = fw::iq::wrap_sub(adc.Upl.valueInstant, adc.Uin.valueInstant);
  const int32_t delta = _IQ24mpy(u.kFilter, fw::iq::wrap_sub(u.Udiff, u.UdiffFiltered));
  u.UdiffFiltered = fw::iq::wrap_add(u.UdiffFiltered, delta);
  if (u.UdiffFiltered >= 0x19999A) {
    u.UdiffDerivative = _IQ24(100.0);
  } else if (u.UdiffFiltered < _IQ24(-1.0)) {
    u.UdiffDerivative = _IQ24(-100.0);
  } else {
    // A short filter time makes the change per millisecond large: the rate saturates.
    const int64_t rate = static_cast<int64_t>(delta) * 1000;
    u.UdiffDerivative = rate > INT32_MAX ? INT32_MAX : (rate < INT32_MIN ? INT32_MIN : static_cast<int32_t>(rate));
  }
  if (u.Udiff < u.UdiffMin) {
    if (u.timer < u.holdTime) u.timer = static_cast<uint16_t>(u.timer + 1);
    if (u.timer == u.holdTime && u.UdiffDerivative < u.UdiffDerivativeMin) u.chargeComplete = 1;
  } else {
    u.timer = 0;
  }
}

void IC_SM_Ctrl_ms_Calc(SicSmCtrl* p) { IC_SM_Ctrl_upl_control(p); }
