#include "traction_master/fault_reset.h"

#include <initializer_list>

#include "traction_master/devices.h"
#include "traction_master/sm_ctrl.h"

constinit TfaultReset faultReset = FAULTRESET_DEFAULT;

uint16_t isAnyFault(const UfaultsFromPDO* w) { return (w->w.word1 | w->w.word2) != 0 ? 1 : 0; }

uint16_t resetEnabled(const UfaultsFromPDO* w, const UfaultsFromPDO* m) {
  return ((w->w.word1 & ~m->w.word1) | (w->w.word2 & ~m->w.word2)) == 0 ? 1 : 0;
}

void FaultReset_Data_ResetData(SfaultData* p) {
  p->faultTimeoutCounter = 0;
  p->faultsCounter = 0;
  p->lastFaultTimer = 0;
  p->lastFaultCode = {};
}

void FaultReset_Data_Calc(SfaultData* p) {
  // The tool's release of a blocked unit (0x51C5/0x51C6 sub 6-10) means nothing to a unit that
  // is not blocked; it is dropped, so that it cannot release a later block unasked.
  if (p->state != FAULTRESET_STATE_BLOCK) p->unblock = 0;
  switch (p->state) {
    case FAULTRESET_STATE_NO_FAULT:
      if (p->faultsCounter != 0) p->lastFaultTimer = static_cast<uint16_t>(p->lastFaultTimer + 1);
      if (p->currentFaults != nullptr && isAnyFault(p->currentFaults) &&
          resetEnabled(p->currentFaults, &p->faultMask)) {
        p->state = FAULTRESET_STATE_WAIT_TIMEOUT;
        p->faultTimeoutCounter = 0;
        p->lastFaultTimer = 0;
        p->lastFaultCode = *p->currentFaults;
      }
      break;
    case FAULTRESET_STATE_WAIT_TIMEOUT:
      // A fault that has gone while waiting needs no reset: a glitch of a millisecond must not
      // restart a running drive nor use up one of the unit's resets.
      if (p->currentFaults == nullptr || !isAnyFault(p->currentFaults) ||
          !resetEnabled(p->currentFaults, &p->faultMask)) {
        p->state = FAULTRESET_STATE_NO_FAULT;
        p->faultTimeoutCounter = 0;
        break;
      }
      ++p->faultTimeoutCounter;
      if (p->faultTimeoutCounter > FAULTRESET_RESET_FAULT_TIMEOUT_MS - 1) {
        p->resetFault = 1;
        ++p->faultsCounter;
        if (p->faultsCounter <= FAULTRESET_MAX_RESETS - 1) {
          p->state = FAULTRESET_STATE_WAIT_RESET;
          p->faultTimeoutCounter = 0;
        } else {
          p->state = FAULTRESET_STATE_BLOCK;
        }
      }
      break;
    case FAULTRESET_STATE_WAIT_RESET:
      ++p->faultTimeoutCounter;
      if (p->faultTimeoutCounter > FAULTRESET_WAIT_RESET_MS - 1) p->state = FAULTRESET_STATE_NO_FAULT;
      break;
    case FAULTRESET_STATE_BLOCK:
      if (p->unblock != 0) {
        p->unblock = 0;
        p->state = FAULTRESET_STATE_NO_FAULT;
      }
      break;
    default:
      p->state = FAULTRESET_STATE_NO_FAULT;
      break;
  }
}

namespace {
const SdriveStruct& drive_of(const SrfDrive* p) { return p == &faultReset.drive2 ? drive2Params : drive1Params; }
}  // namespace

void FaultReset_Drive_Calc(SrfDrive* p) {
  SfaultData* u[5] = {&p->br, &p->ic, &p->dcdc, &p->td1, &p->td2};
  if (p->enable == 0) {
    // A stop ends every wait; only a blocked unit stays blocked.
    for (SfaultData* d : u) {
      d->resetData(d);
      if (d->state != FAULTRESET_STATE_BLOCK) d->state = FAULTRESET_STATE_NO_FAULT;
    }
    return;
  }
  // The reset reaches the units only through a restart of the drive's controller, which the
  // command logic can start only from STOP (a protection fault has stopped it). While the drive
  // runs on (one inverter faulted beside a healthy one) a request would change nothing, so a
  // due reset is held, still watching its fault, and neither requested nor counted.
  const bool resetApplies = drive_of(p).smCtrlState == SM_CTRL_DR_STOP;
  uint16_t any = 0;
  for (SfaultData* d : u) {
    if (!resetApplies && d->state == FAULTRESET_STATE_WAIT_TIMEOUT &&
        d->faultTimeoutCounter >= FAULTRESET_RESET_FAULT_TIMEOUT_MS - 1) {
      d->faultTimeoutCounter = FAULTRESET_RESET_FAULT_TIMEOUT_MS - 2;
    }
    d->calc(d);
    any |= d->resetFault;
    d->resetFault = 0;
  }
  p->resetDrive = any;
}

void FaultReset_Ips_Calc(SrfIps* p) {
  SfaultData* u[4] = {&p->coolerPump, &p->coolerFan, &p->dcdc, &p->brFan};
  uint16_t any = 0;
  for (SfaultData* d : u) {
    d->calc(d);
    any |= d->resetFault;
    d->resetFault = 0;
  }
  p->resetIps = any;
}

namespace {
void bind(SrfDrive& r, SdriveStruct& d) {
  r.br.currentFaults = &d.brFaults;
  r.ic.currentFaults = &d.icFaults;
  r.dcdc.currentFaults = &d.dcdcFaults;
  r.td1.currentFaults = &d.td1Faults;
  r.td2.currentFaults = &d.td2Faults;
  for (SfaultData* u : {&r.br, &r.ic, &r.dcdc, &r.td1, &r.td2}) {
    u->faultMask.w.word1 = 0xFFFFFFFFu;
    u->faultMask.w.word2 = 0xFFFFFFFFu;
  }
}
}  // namespace

void FaultReset_Init(SfaultReset* p) {
  bind(p->drive1, drive1Params);
  bind(p->drive2, drive2Params);
}

void FaultReset_Calc(SfaultReset* p) {
  p->drive1.calc(&p->drive1);
  p->drive2.calc(&p->drive2);
}
