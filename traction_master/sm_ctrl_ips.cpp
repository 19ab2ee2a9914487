/*
 * Steps the auxiliary supply once per millisecond and writes the enables and speed references in
 * ipsRefs. SM_Ctrl_Ips_ms_Calc picks a step function from the state; the step then moves through
 * its own sub-states and fills in the references. Automatic cooling also reads the measurements of
 * both drives, so its result is as fresh as their last unpacking. A stop command, or a protection
 * state other than PROT_ON_OK, ends a running mode within the same pass.
 */
#include "traction_master/sm_ctrl.h"

#include <initializer_list>

constinit TSM_Ctrl_Ips smCtrlIPS = SM_CTRL_IPS_DEFAULTS;

namespace {

// Has to run first in a step and once per call: a sub-state set later in the call then shows up as
// an entry on the next one.
void sub_entry(SSM_Ctrl_Ips* p) {
  p->runmodeE = p->runmodeState != p->runmodeStatePrev;
  p->runmodeStatePrev = p->runmodeState;
}

void clear_enables(SipsRefs& r) {
  r.cmd.bit.coolerPumpEn = 0;
  r.cmd.bit.coolerFanEn = 0;
  r.cmd.bit.brFanEn = 0;
  r.cmd.bit.dcdcEn = 0;
}

// Starts from 0, so a list of negative values, or an empty one, gives 0.
int32_t max0(std::initializer_list<int32_t> v) {
  int32_t m = 0;
  for (int32_t x : v) {
    if (x > m) m = x;
  }
  return m;
}

// STOP sub-state of the manual and automatic modes: no prepare phase.
void stop_no_prepare(SSM_Ctrl_Ips* p, SipsRefs& r) {
  if (p->runmodeE) {
    p->runModeStateCounter = 0;
    clear_enables(r);
  }
  if (p->runModeStart != 0) {
    r.coolerPumpSpdRef = r.coolerFanSpdRef = r.brFanSpdRef = 0;
    p->runmodeState = RUNMODE_STATE_RUN;
  }
}

}  // namespace

void SM_Ctrl_Ips_Init(SSM_Ctrl_Ips* p, SipsStruct* ips) { p->ipsData = ips; }
void SM_Ctrl_Ips_Slow_Calc(SSM_Ctrl_Ips*) {}

// Copies the four enables on each RUN pass, so a changed bit takes effect without a restart; the
// speed references are held at 0.
void SM_Ctrl_Ips_Run_Manual(SSM_Ctrl_Ips* p) {
  SipsRefs& r = p->ipsData->ipsRefs;
  const SipsRefs& m = p->ipsData->ipsRefsManual;
  sub_entry(p);
  if (p->runmodeState == RUNMODE_STATE_STOP) {
    stop_no_prepare(p, r);
  } else if (p->runmodeState == RUNMODE_STATE_RUN) {
    if (p->runmodeE) p->runModeStateCounter = 0;
    p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
    r.cmd.bit.dcdcEn = m.cmd.bit.dcdcEn;
    r.cmd.bit.brFanEn = m.cmd.bit.brFanEn;
    r.cmd.bit.coolerFanEn = m.cmd.bit.coolerFanEn;
    r.cmd.bit.coolerPumpEn = m.cmd.bit.coolerPumpEn;
    r.coolerPumpSpdRef = r.coolerFanSpdRef = r.brFanSpdRef = 0;
  }
}

void SM_Ctrl_Ips_Run_Auto(SSM_Ctrl_Ips* p) {
  SipsStruct* ips = p->ipsData;
  SipsRefs& r = ips->ipsRefs;
  sub_entry(p);
  if (p->runmodeState == RUNMODE_STATE_STOP) {
    stop_no_prepare(p, r);
  } else if (p->runmodeState == RUNMODE_STATE_RUN) {
    if (p->runmodeE) {
      p->runModeStateCounter = 0;
      r.cmd.bit.coolerPumpEn = r.cmd.bit.coolerFanEn = r.cmd.bit.brFanEn = r.cmd.bit.dcdcEn = 1;
    }
    p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
    const SdriveParameters& a = drive1Params.driveParams;
    const SdriveParameters& b = drive2Params.driveParams;
    const SipsParameters& s = ips->ipsParams;
    // A device that is offline has been unpacked as 0 and so adds no demand to these maxima.
    const int32_t modT = max0({a.dcdcTempModHottest, a.td1TempModHottest, a.td2TempModHottest, a.brTempMod,
                               b.dcdcTempModHottest, b.td1TempModHottest, b.td2TempModHottest, b.brTempMod});
    const int32_t invT = max0({s.brFanInvTemp, s.coolerFanInvTemp, s.coolerPumpInvTemp});
    const int32_t airT = max0({a.dcdcTempAir, a.td1TempAir, a.td2TempAir, b.dcdcTempAir, b.td1TempAir, b.td2TempAir});
    const int32_t fluidT = max0({s.coolerFluidTempIn, s.coolerFluidTempOut});
    int32_t f = ips->lutModTempToFreq.Calc_NoExtrapolation(modT, &ips->lutModTempToFreq);
    const int32_t f2 = ips->lutRadTempToFreq.Calc_NoExtrapolation(invT, &ips->lutRadTempToFreq);
    const int32_t f3 = ips->lutAirTempToFreq.Calc_NoExtrapolation(airT, &ips->lutAirTempToFreq);
    const int32_t f4 = ips->lutFluidTempToFreq.Calc_NoExtrapolation(fluidT, &ips->lutFluidTempToFreq);
    // Fan and pump share the largest of the four curve results: 0.3, 0.6, 0.5 and 0.2 give 0.6 to
    // both.
    if (f2 > f) f = f2;
    if (f3 > f) f = f3;
    if (f4 > f) f = f4;
    r.coolerFanSpdRef = f;
    r.coolerPumpSpdRef = f;
    const int32_t br = max0({a.brOverheat, b.brOverheat});
    r.brFanSpdRef = ips->lutBrTempToFreq.Calc_NoExtrapolation(br, &ips->lutBrTempToFreq);
  }
}

// Serves both pump simulations; they differ in the profile set that SM_Ctrl_Ips_ms_Calc loads
// before the first step.
void SM_Ctrl_Ips_Run_SimPump(SSM_Ctrl_Ips* p) {
  SipsRefs& r = p->ipsData->ipsRefs;
  TtrackIPS& t = p->ipsData->trackIPS;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.coolerPumpEn = 0;
        r.cmd.bit.dcdcEn = 0;
      }
      t.coolerPumpFreqEn = 0;
      t.resetTrack(&t.coolerPumpFreqTrack);
      r.coolerPumpSpdRef = 0;
      if (p->runModeStart == 1) p->runmodeState = RUNMODE_STATE_PREPARE;
      break;
    case RUNMODE_STATE_PREPARE:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.coolerPumpEn = 0;
        r.cmd.bit.dcdcEn = 0;
      }
      t.coolerPumpFreqEn = 0;
      t.resetTrack(&t.coolerPumpFreqTrack);
      r.coolerPumpSpdRef = 0;
      p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
      // The counter is 1 after the entry pass and 201 after the 201st, so the pump starts on the
      // pass after that one.
      if (p->runModeStateCounter > RUNMODE_PREPARE_MS) p->runmodeState = RUNMODE_STATE_RUN;
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.coolerPumpEn = 1;
        r.cmd.bit.dcdcEn = 1;
      }
      p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
      t.coolerPumpFreqEn = 1;
      t.msCalc(&t);
      r.brFanSpdRef = 0;
      r.coolerFanSpdRef = 0;
      r.coolerPumpSpdRef = t.coolerPumpFreqTrack.output;
      // A zero reference has to switch the pump off through its enable, since IMFreqRefToLevel
      // sends 0 and 1/8 as the same level. This also overrides the enable set on entry.
      r.cmd.bit.coolerPumpEn = r.coolerPumpSpdRef == 0 ? 0 : 1;
      break;
    default:
      break;
  }
}

void SM_Ctrl_Ips_ms_Calc(SSM_Ctrl_Ips* p) {
  SipsStruct* ips = p->ipsData;
  p->E = p->state != p->statePrev;
  p->statePrev = p->state;
  void (*step)(SSM_Ctrl_Ips*) = nullptr;
  switch (p->state) {
    case SM_CTRL_IPS_STOP:
      clear_enables(ips->ipsRefs);
      // The forced stop below calls the step with runModeStart still 1, which arms the following
      // sub-state again. Resetting it here makes the next start begin at STOP.
      p->runmodeState = RUNMODE_STATE_STOP;
      // A start given while the protection is not ready is dropped, not kept for later, because
      // cmd is cleared at the end of this pass.
      if (ips->smProtState == PROT_ON_OK && p->cmd.bit.start) {
        switch (p->runmode) {
          case IPS_RUNMODE_AUTO: p->state = SM_CTRL_IPS_RUN_AUTO; break;
          case IPS_RUNMODE_MANUAL: p->state = SM_CTRL_IPS_RUN_MANUAL; break;
          case IPS_RUNMODE_SIM_PUMP_DCDC: p->state = SM_CTRL_IPS_RUN_SIM_PUMP_DCDC; break;
          case IPS_RUNMODE_SIM_PUMP_TD: p->state = SM_CTRL_IPS_RUN_SIM_PUMP_TD; break;
          default: break;
        }
      }
      break;
    case SM_CTRL_IPS_RUN_MANUAL: step = SM_Ctrl_Ips_Run_Manual; break;
    case SM_CTRL_IPS_RUN_AUTO: step = SM_Ctrl_Ips_Run_Auto; break;
    case SM_CTRL_IPS_RUN_SIM_PUMP_DCDC:
    case SM_CTRL_IPS_RUN_SIM_PUMP_TD:
      if (p->E) {
        ips->trackIPS.init(&ips->trackIPS, p->state == SM_CTRL_IPS_RUN_SIM_PUMP_DCDC ? IPS_TRACK_TYPE_DCDC_SIM
                                                                                     : IPS_TRACK_TYPE_TD_SIM);
      }
      step = SM_Ctrl_Ips_Run_SimPump;
      break;
    default:  // INIT, 1 or out of range
      p->state = SM_CTRL_IPS_STOP;
      break;
  }
  if (step != nullptr) {
    if (p->E) p->runModeStart = 1;
    step(p);
    // The second call lets the STOP sub-state run its entry code, which clears the mode's enables
    // in this pass instead of a later one.
    if (p->cmd.bit.stop || ips->smProtState != PROT_ON_OK) {
      p->runmodeState = RUNMODE_STATE_STOP;
      step(p);
      p->state = SM_CTRL_IPS_STOP;
    }
  }
  p->cmd.all = 0;
  ips->smCtrlState = p->state;
}
