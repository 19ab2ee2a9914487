#include "converter_brake/BR/br_ctrl.h"

#include "common/global_time.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/cb_shared.h"
#include "converter_brake/protect.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"

constinit TbrCmdLogic brSmCmd = BR_CMD_LOGIC_DEFAULTS;
constinit TbrSmCtrl brSmCtrl = BR_SM_CTRL_DEFAULTS;

void BrCmdLogicInit(SbrCmdLogic* p) {
  p->state = CMD_LOGIC_TURNED_OFF;
  p->state_prev = 255;
}

void BrCmdLogicSlow_Calc(SbrCmdLogic*) {}

// Twin of IcCmdLogicms_Calc (IC/ic_ctrl.cpp), which also takes the line-step stop: each stage's
// command logic is its own, so a fix of the shared part must reach both.
void BrCmdLogicms_Calc(SbrCmdLogic* p) {
  if (sw.bit.cmdByLevel) {
    if (p->runByLevel == 1 && p->runByLevelPrev == 0) p->cmdByLevel.all |= CMD_START | CMD_TRIP_RESET;
    // A run bit that has fallen withdraws a level start still waiting for the protection;
    // kept, it would run the chopper for a millisecond at some later protection reset.
    if (p->runByLevel == 0) p->cmdByLevel.all = static_cast<uint16_t>((p->cmdByLevel.all & ~CMD_START) | CMD_STOP);
    p->runByLevelPrev = p->runByLevel;
  } else {
    p->runByLevel = 0;
    p->runByLevelPrev = 0;
    p->cmdByLevel.all = 0;
  }
  const uint16_t tool = cb_take(p->cmdRavlon.all, "cb_br_cmd_taken");
  p->cmdTotal.all = static_cast<uint16_t>(p->cmdByLevel.all | tool);
  if (p->cmdTotal.bit.trip_reset) {
    brSmProt.resetFault = 1;
    generalSmProt.resetFaults = 1;
    p->cmdByLevel.all &= static_cast<uint16_t>(~CMD_TRIP_RESET);
  }
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case CMD_LOGIC_TURNED_OFF:
      p->cmdByLevel.all &= static_cast<uint16_t>(~CMD_STOP);
      if (brSmProt.state == PROT_ON_OK && generalSmProt.state != PROT_FAIL && sm_sys.state == SYS_READY &&
          p->cmdTotal.bit.start) {
        p->state = CMD_LOGIC_TURNED_ON;
      }
      p->enableBR = 0;
      break;
    case CMD_LOGIC_TURNED_ON:
      if (brSmProt.state == PROT_FAIL || generalSmProt.state == PROT_FAIL || p->cmdTotal.bit.stop) {
        p->state = CMD_LOGIC_TURNED_OFF;
      }
      // The enable falls in the pass that turns off, so the fast pass that follows trips.
      p->enableBR = p->state == CMD_LOGIC_TURNED_ON ? 1 : 0;
      p->cmdTotal.all &= static_cast<uint16_t>(~(CMD_START | CMD_STOP));
      p->cmdByLevel.all &= static_cast<uint16_t>(~CMD_START);
      break;
    default:
      p->state = CMD_LOGIC_TURNED_OFF;
      break;
  }
}

void BR_SM_Ctrl_Init(SbrSmCtrl* p) {
  p->state_prev = 255;
  p->state = BR_SM_CTRL_STOP;
}

void BR_SM_Ctrl_Slow_Calc(SbrSmCtrl*) {}
void BR_SM_Ctrl_ms_Calc(SbrSmCtrl*) {}

namespace {
// Ramp from 0 at `low` to 1.0 at `low + delta`, formed in single precision from the IQ24 values.
int32_t ramp(float u, int32_t low, int32_t delta, int32_t high) {
  const float fu = u;
  if (fu > static_cast<float>(high)) return 1 << 24;
  if (fu < static_cast<float>(low)) return 0;
  const int32_t num = fw::sat_f32_to_i32(fu - static_cast<float>(low));
  const int32_t den = fw::sat_f32_to_i32(static_cast<float>(delta));
  return _IQ24div(num, den);
}
}  // namespace

void BR_SM_Ctrl_Fast_Calc(SbrSmCtrl* p) {
  if (sm_sys.state == SYS_INIT) return;
  const uint16_t enable = brSmCmd.enableBR;
  p->internalCmd.all = 0;
  if (enable == 1 && p->enablePrev == 0) p->internalCmd.all |= CMD_START;
  if (enable == 0 && p->enablePrev == 1) p->internalCmd.all |= CMD_STOP;
  p->enablePrev = enable;
  p->E = p->state != p->state_prev;
  p->state_prev = p->state;
  switch (p->state) {
    case BR_SM_CTRL_STOP:
      if (p->E) {
        global_time.WtiteSPI_flag = 1;
        dlog_start_event(DLOG_STARTBIT_BR_STOP);
      }
      brPwm.off(&brPwm);
      p->gammaOutput = 0;
      brPwm.calc(&brPwm, 0);
      if (p->internalCmd.bit.start) p->state = BR_SM_CTRL_RUN;
      break;
    case BR_SM_CTRL_RUN: {
      if (p->E) {
        brPwm.on(&brPwm);
        dlog_start_event(DLOG_STARTBIT_BR_RUN);
      }
      // The enable has fallen (a stop or a fault): the output is tripped in this very pass.
      if (p->internalCmd.bit.stop) {
        brPwm.off(&brPwm);
        p->state = BR_SM_CTRL_STOP;
      }
      const float u = static_cast<float>(udcCalibration.Udc_measCal);
      const int32_t protLow = fw::iq::wrap_sub(p->UdcProtMax, p->UdcProtDelta);
      const int32_t gammaProtect = ramp(u, protLow, p->UdcProtDelta, p->UdcProtMax);
      const int32_t refHigh = fw::iq::wrap_add(p->UdcRef, p->UdcRefDelta);
      const int32_t gammaDischarge = ramp(u, p->UdcRef, p->UdcRefDelta, refHigh);
      p->gammaAuto = static_cast<float>(gammaProtect) > static_cast<float>(gammaDischarge) ? gammaProtect
                                                                                           : gammaDischarge;
      if (p->overheatDelta == 0 || brThermalModel.tau < fw::iq::wrap_sub(1 << 24, p->overheatDelta)) {
        p->gammaOverheatMultiplier = 1 << 24;
      } else {
        const int32_t lower = _IQ24div(fw::iq::wrap_sub(1 << 24, brThermalModel.tau), p->overheatDelta);
        if (lower < p->minGammaMultiplier) {
          p->gammaOverheatMultiplier = p->minGammaMultiplier;
        } else {
          p->gammaOverheatMultiplier = lower < (1 << 24) ? lower : (1 << 24);
        }
      }
      if (p->manualMode == 1) {
        if (p->gammaManual < 0) p->gammaManual = 0;
        if (p->gammaManual > (1 << 24)) p->gammaManual = 1 << 24;
        p->gammaOutput = p->gammaManual;
      } else {
        p->gammaOutput = _IQ24mpy(p->gammaAuto, p->gammaOverheatMultiplier);
      }
      if (p->gammaOutput != 0 && (dlog.StartBits & DLOG_STARTBIT_BR_PWM) && dlog.mode_reset == 2) {
        dlog.set_mode(1, &dlog);
      }
      brPwm.calc(&brPwm, p->gammaOutput);
      break;
    }
    default:
      break;
  }
}
