#include "traction_master/board.h"
#include "traction_master/sm_ctrl.h"

constinit TSM_Ctrl_Drives smCtrlDrive1 = SM_CTRL_DRIVE_DEFAULTS;
constinit TSM_Ctrl_Drives smCtrlDrive2 = SM_CTRL_DRIVE_DEFAULTS;
Sdebug debug;

namespace {

// Common head of the mode steps: entry flag of the sub-state.
void sub_entry(SSM_Ctrl_Drives* p) {
  p->runmodeE = p->runmodeState != p->runmodeStatePrev;
  p->runmodeStatePrev = p->runmodeState;
}

// In the STOP sub-state a start arms the 200 ms prepare phase.
void arm_prepare(SSM_Ctrl_Drives* p) {
  if (p->runModeStart == 1) {
    p->runmodeState = RUNMODE_STATE_PREPARE;
    p->runModeFinished = 0;
  }
}

// PREPARE: the counter is cleared on entry and counted on each pass; RUN follows on the pass on
// which it exceeds 200, the 202nd millisecond after the start command.
void prepare_wait(SSM_Ctrl_Drives* p) {
  if (p->runmodeE) p->runModeStateCounter = 0;
  p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
  if (p->runModeStateCounter > RUNMODE_PREPARE_MS) p->runmodeState = RUNMODE_STATE_RUN;
}

void run_count(SSM_Ctrl_Drives* p) {
  if (p->runmodeE) p->runModeStateCounter = 0;
  p->runModeStateCounter = static_cast<uint16_t>(p->runModeStateCounter + 1);
}

int32_t volts(float v) { return tmu::per_unit(v, iqParameters.dcdcUdcBaseVal); }

void restart_traction_lines(TtrackTD& t) {
  t.resetTrack(&t.td1speedTrack);
  t.resetTrack(&t.td2speedTrack);
  t.resetTrack(&t.td1torqueTrack);
  t.resetTrack(&t.td2torqueTrack);
}

void zero_traction_refs(SdriveRefs& r) {
  r.td1spdLim = r.td2spdLim = r.td1torqueRef = r.td2torqueRef = 0;
}

int32_t abs_diff(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  return static_cast<int32_t>(d < 0 ? (-d > INT32_MAX ? INT32_MAX : -d) : (d > INT32_MAX ? INT32_MAX : d));
}

void full_test(SSM_Ctrl_Drives* p, uint16_t type) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  TtrackTD& t = d->trackTD;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.td1En = 0;
        r.cmd.bit.td2En = 0;
        t.init(&t, type);
      }
      restart_traction_lines(t);
      zero_traction_refs(r);
      r.icbrUdcRef = volts(1000.0f);
      r.dcdcUdcRef = volts(750.0f);
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      r.cmd.bit.dcdcEn = r.cmd.bit.icEn = r.cmd.bit.brEn = r.cmd.bit.td1En = r.cmd.bit.td2En = 0;
      zero_traction_refs(r);
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) {
        r.cmd.bit.td1En = 1;
        r.cmd.bit.brEn = 1;
      }
      run_count(p);
      t.dcdcUdcEn = 0;
      t.td2speedEn = 0;
      t.td2torqueEn = 0;
      t.td1speedEn = 1;
      t.td1torqueEn = 1;
      t.msCalc(&t);
      r.td1spdLim = t.td1speedTrack.output;
      r.td1torqueRef = t.td1torqueTrack.output;
      r.dcdcUdcRef = p->testParams.dcdcUref;
      {
        const int32_t u = d->driveParamsFiltered.Udc.output;
        if (r.cmd.bit.dcdcEn == 0) {
          if (u < p->testParams.dcdcOnLevel) r.cmd.bit.dcdcEn = 1;
        } else if (u > p->testParams.dcdcOffLevel) {
          r.cmd.bit.dcdcEn = 0;
        }
      }
      if (type == TD_TRACK_TYPE_FULL_TEST_TRACTION) debug.debugU16_1 = t.td1speedTrack.currentStage;
      break;
    default:
      break;
  }
}

// The auxiliary supply runs the pump simulation while a drive simulates its DC/DC, but only
// if the supply was idle: a supply that cools automatically, or already simulates for the
// other drive, is left as it is. The drive that started it remembers the supply's run mode,
// hands it back and stops only the simulation it started.
struct IpsLoan {
  const SSM_Ctrl_Drives* by;
  uint16_t runmode;
};
constinit IpsLoan ipsLoan = {nullptr, 0};

bool ips_idle() { return smCtrlIPS.state == SM_CTRL_IPS_INIT || smCtrlIPS.state == SM_CTRL_IPS_STOP; }

void borrow_ips(const SSM_Ctrl_Drives* p) {
  if (ipsLoan.by != nullptr || !ips_idle()) return;
  ipsLoan = {p, smCtrlIPS.runmode};
  smCtrlIPS.runmode = IPS_RUNMODE_SIM_PUMP_DCDC;
  smCtrlIPS.cmd.bit.start = 1;
}

// Gives the supply back: its stored run mode again (unless the tool has set another one
// meanwhile) and, if it still runs the simulation this drive started, a stop.
void return_ips(const SSM_Ctrl_Drives* p) {
  if (ipsLoan.by != p) return;
  if (smCtrlIPS.state == SM_CTRL_IPS_RUN_SIM_PUMP_DCDC) smCtrlIPS.cmd.bit.stop = 1;
  if (smCtrlIPS.runmode == IPS_RUNMODE_SIM_PUMP_DCDC) smCtrlIPS.runmode = ipsLoan.runmode;
  ipsLoan.by = nullptr;
}

// After the start: a supply that did not take it (its protection was not ready) or has left
// the simulation on its own (stopped by the tool or its protection) is handed back at once.
void watch_ips(const SSM_Ctrl_Drives* p) {
  if (ipsLoan.by == p && smCtrlIPS.state != SM_CTRL_IPS_RUN_SIM_PUMP_DCDC) return_ips(p);
}

}  // namespace

void SM_Ctrl_Drives_Init(SSM_Ctrl_Drives* p, SdriveStruct* drive) {
  p->driveData = drive;
  if (ipsLoan.by == p) ipsLoan.by = nullptr;
}
void SM_Ctrl_Drives_Slow_Calc(SSM_Ctrl_Drives*) {}

// The run modes below share the sub-state frame (STOP, PREPARE, RUN, ...) through the helpers
// above and differ in what each sub-state commands, mode by mode; a fix of that frame goes into
// the helpers, a fix of one mode's commands may be due in its neighbours too.
void SM_Ctrl_Drives_Run_DisCharge(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.brEn = 0;
      }
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      r.cmd.bit.brEn = 0;
      r.dcdcUdcRef = d->driveRefsManual.dcdcUdcRef;
      r.icbrUdcRef = d->driveRefsManual.icbrUdcRef;
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) r.cmd.bit.brEn = 0;
      run_count(p);
      r.dcdcUdcRef = d->driveRefsManual.dcdcUdcRef;
      r.icbrUdcRef = d->driveRefsManual.icbrUdcRef;
      if (abs_diff(r.icbrUdcRef, d->driveParamsFiltered.Udc.output) < p->deltaUdischargeMin) {
        p->runmodeState = RUNMODE_STATE_STOP;
        r.cmd.bit.brEn = 0;
        p->runModeFinished = 1;
      }
      break;
    default:
      break;
  }
}

void SM_Ctrl_Drives_Run_Charge(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.icEn = 0;
        r.cmd.bit.dcdcEn = 0;
      }
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      r.cmd.bit.icEn = 0;
      r.cmd.bit.dcdcEn = 0;
      r.dcdcUdcRef = d->driveRefsManual.dcdcUdcRef;
      r.icbrUdcRef = d->driveRefsManual.icbrUdcRef;
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) {
        r.cmd.bit.icEn = 1;
        r.cmd.bit.dcdcEn = 1;
      }
      run_count(p);
      r.dcdcUdcRef = d->driveRefsManual.dcdcUdcRef;
      r.icbrUdcRef = d->driveRefsManual.icbrUdcRef;
      if (abs_diff(r.icbrUdcRef, d->driveParamsFiltered.Udc.output) < p->deltaUchargeMin) {
        p->runmodeState = RUNMODE_STATE_STOP;
        r.cmd.bit.icEn = 0;
        r.cmd.bit.dcdcEn = 0;
        p->runModeFinished = 1;
      }
      break;
    default:
      break;
  }
}

void SM_Ctrl_Drives_Run_SimUdc(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  TtrackTD& t = d->trackTD;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.icEn = 0;
        r.cmd.bit.dcdcEn = 0;
        t.init(&t, TD_TRACK_TYPE_DCDC_SIM);
      }
      r.dcdcUdcRef = 0;
      t.resetTrack(&t.dcdcUdcTrack);
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      r.cmd.bit.icEn = 0;
      r.cmd.bit.dcdcEn = 0;
      r.dcdcUdcRef = 0;
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) {
        r.cmd.bit.icEn = 1;
        r.cmd.bit.dcdcEn = 1;
      }
      run_count(p);
      t.dcdcUdcEn = 1;
      t.td1speedEn = t.td2speedEn = t.td1torqueEn = t.td2torqueEn = 0;
      t.msCalc(&t);
      r.dcdcUdcRef = t.dcdcUdcTrack.output;
      r.icbrUdcRef = fw::iq::wrap_add(r.dcdcUdcRef, volts(200.0f));
      break;
    default:
      break;
  }
}

void SM_Ctrl_Drives_Run_SimTD(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  TtrackTD& t = d->trackTD;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) {
        p->runModeStateCounter = 0;
        r.cmd.bit.td1En = 0;
        r.cmd.bit.td2En = 0;
      }
      restart_traction_lines(t);
      zero_traction_refs(r);
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      r.cmd.bit.td1En = 0;
      r.cmd.bit.td2En = 0;
      zero_traction_refs(r);
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      if (p->runmodeE) {
        r.cmd.bit.td1En = 1;
        r.cmd.bit.td2En = 1;
      }
      run_count(p);
      t.dcdcUdcEn = 0;
      t.td1speedEn = t.td2speedEn = t.td1torqueEn = t.td2torqueEn = 1;
      t.msCalc(&t);
      r.td1spdLim = t.td1speedTrack.output;
      r.td2spdLim = t.td2speedTrack.output;
      r.td1torqueRef = t.td1torqueTrack.output;
      r.td2torqueRef = t.td2torqueTrack.output;
      break;
    default:
      break;
  }
}

void SM_Ctrl_Drives_Run_Manual(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  SdriveRefs& r = d->driveRefs;
  const SdriveRefs& m = d->driveRefsManual;
  sub_entry(p);
  switch (p->runmodeState) {
    case RUNMODE_STATE_STOP:
      if (p->runmodeE) p->runModeStateCounter = 0;
      arm_prepare(p);
      break;
    case RUNMODE_STATE_PREPARE:
      prepare_wait(p);
      break;
    case RUNMODE_STATE_RUN:
      run_count(p);
      r.cmd.all = m.cmd.all;
      r.dcdcUdcRef = d->useVoltageOfSpeed ? d->voltageBySpeed : m.dcdcUdcRef;
      r.icbrUdcRef = m.icbrUdcRef;
      r.td1torqueRef = m.td1torqueRef;
      r.td2torqueRef = m.td2torqueRef;
      r.td1spdLim = m.td1spdLim;
      r.td2spdLim = m.td2spdLim;
      break;
    default:
      break;
  }
}

void SM_Ctrl_Drives_Full_Test_Traction(SSM_Ctrl_Drives* p) { full_test(p, TD_TRACK_TYPE_FULL_TEST_TRACTION); }
void SM_Ctrl_Drives_Full_Test_Load(SSM_Ctrl_Drives* p) { full_test(p, TD_TRACK_TYPE_FULL_TEST_LOAD); }

namespace {
void (*mode_step(uint16_t state))(SSM_Ctrl_Drives*) {
  switch (state) {
    case SM_CTRL_DR_RUN_CHARGE: return SM_Ctrl_Drives_Run_Charge;
    case SM_CTRL_DR_RUN_DISCHARGE: return SM_Ctrl_Drives_Run_DisCharge;
    case SM_CTRL_DR_RUN_SIM_DCDC: return SM_Ctrl_Drives_Run_SimUdc;
    case SM_CTRL_DR_RUN_SIM_TD: return SM_Ctrl_Drives_Run_SimTD;
    case SM_CTRL_DR_RUN_MANUAL: return SM_Ctrl_Drives_Run_Manual;
    case SM_CTRL_DR_RUN_FULL_TEST_TRACTION: return SM_Ctrl_Drives_Full_Test_Traction;
    case SM_CTRL_DR_RUN_FULL_TEST_LOAD: return SM_Ctrl_Drives_Full_Test_Load;
    default: return nullptr;
  }
}

// The profile set each profile mode runs with, loaded when the mode starts so that a mode never
// runs with the set another mode left behind.
int profile_set(uint16_t state) {
  switch (state) {
    case SM_CTRL_DR_RUN_SIM_DCDC:
    case SM_CTRL_DR_RUN_SIM_TD: return TD_TRACK_TYPE_DCDC_SIM;
    case SM_CTRL_DR_RUN_FULL_TEST_TRACTION: return TD_TRACK_TYPE_FULL_TEST_TRACTION;
    case SM_CTRL_DR_RUN_FULL_TEST_LOAD: return TD_TRACK_TYPE_FULL_TEST_LOAD;
    default: return -1;
  }
}
}  // namespace

void SM_Ctrl_Drives_ms_Calc(SSM_Ctrl_Drives* p) {
  SdriveStruct* d = p->driveData;
  p->E = p->state != p->statePrev;
  p->statePrev = p->state;
  switch (p->state) {
    case SM_CTRL_DR_STOP:
      d->driveRefs.cmd.bit.dcdcEn = 0;
      d->driveRefs.cmd.bit.brEn = 0;
      d->driveRefs.cmd.bit.icEn = 0;
      d->driveRefs.cmd.bit.td1En = 0;
      d->driveRefs.cmd.bit.td2En = 0;
      if (p->cmd.bit.start && p->runmode >= DRIVE_RUNMODE_NORMAL && p->runmode <= DRIVE_RUNMODE_FULL_LOAD) {
        p->state = static_cast<uint16_t>(p->runmode + 2);  // run mode n selects state n + 2
      }
      break;
    case SM_CTRL_DR_RUN_NORMAL:
      if (p->cmd.bit.stop) p->state = SM_CTRL_DR_STOP;
      break;
    default: {
      void (*step)(SSM_Ctrl_Drives*) = mode_step(p->state);
      if (step == nullptr) {  // INIT, 1 or out of range
        p->state = SM_CTRL_DR_STOP;
        break;
      }
      const bool simDcdc = p->state == SM_CTRL_DR_RUN_SIM_DCDC;
      if (p->E) {
        p->runModeStart = 1;
        const int set = profile_set(p->state);
        if (set >= 0) d->trackTD.init(&d->trackTD, static_cast<uint16_t>(set));
        if (p->state >= SM_CTRL_DR_RUN_SIM_DCDC) d->trackTD.resetTrack(&d->trackTD.dcdcUdcTrack);
        if (simDcdc) borrow_ips(p);
      } else if (simDcdc) {
        watch_ips(p);
      }
      step(p);
      if (p->cmd.bit.stop || d->smProtState != PROT_ON_OK) {
        p->runmodeState = RUNMODE_STATE_STOP;
        step(p);
        p->state = SM_CTRL_DR_STOP;
      }
      if (p->runModeFinished == 1) p->state = SM_CTRL_DR_STOP;
      if (simDcdc && p->state == SM_CTRL_DR_STOP) return_ips(p);
      break;
    }
  }
  p->cmd.all = 0;
  d->smCtrlState = p->state;
}
