/*
 * Turns unit online bits and status words into a fault word and uses it to step a protection
 * through PROT_OFF, PROT_ON_OK and PROT_FAIL, for each drive and for the auxiliary supply. Init
 * binds an object to its device record and has to run before the ms function, which dereferences
 * that pointer. Each ms call updates bitFault, masks it, runs the state switch and writes the
 * resulting state back to the record. The fault word persists between calls, so a short unit fault
 * is not lost.
 */
#include "traction_master/sm_protect.h"

constinit TSM_ProtectDrive smProtDrive1 = SM_PROTECT_DRIVES_DEFAULTS;
constinit TSM_ProtectDrive smProtDrive2 = SM_PROTECT_DRIVES_DEFAULTS;
constinit TSM_ProtectIPS smProtIPS = SM_PROTECT_IPS_DEFAULTS;

namespace {
void put(uint16_t& word, uint16_t bit, bool on) {
  word = static_cast<uint16_t>(on ? (word | bit) : (word & ~bit));
}
}  // namespace

void SM_ProtectDrive_Init(SSM_ProtectDrive* p, SdriveStruct* drive) {
  p->driveData = drive;
  p->statePrev = 255;
  p->state = PROT_OFF;
}
void SM_ProtectDrive_Slow_Calc(SSM_ProtectDrive*) {}
void SM_ProtectDrive_Fast_Calc(SSM_ProtectDrive*) {}

void SM_ProtectDrive_ms_Calc(SSM_ProtectDrive* p) {
  SdriveStruct* d = p->driveData;
  const UdriveOnline on = d->onlineStatus;
  // Starting from the last word carries over the bits that are not rewritten below, such as
  // F_1KHZ_OVERRUN.
  uint16_t f = p->bitFault;
  put(f, F_DR_DCDC_OFFLINE, !on.bit.dcdcOnline);
  put(f, F_DR_ICBR_OFFLINE, !on.bit.icbrOnline);
  put(f, F_DR_TD_BOTH_OFFLINE, !on.bit.td1Online && !on.bit.td2Online);
  // Set only, unlike the offline bits: the fault stays after the unit recovers. If enabled in
  // faultMask, it therefore blocks the timed exit from PROT_FAIL until a reset clears it.
  if (d->dcdcStatus.dcdcBit.fault) f |= F_DR_DCDC_FAULT;
  if (d->icStatus.icBit.fault || d->brStatus.brBit.fault) f |= F_DR_ICBR_FAULT;
  const bool f1 = d->td1Status.tdBit.fault, f2 = d->td2Status.tdBit.fault;
  // With both inverters online one faulted inverter alone is no drive fault; each bit keeps its
  // value while its situation does not occur.
  if (on.bit.td1Online && on.bit.td2Online) put(f, F_DR_TD_BOTH_FAULT, f1 && f2);
  if (on.bit.td1Online && !on.bit.td2Online) put(f, F_DR_TD_1_FAULT, f1);
  if (!on.bit.td1Online && on.bit.td2Online) put(f, F_DR_TD_2_FAULT, f2);
  p->bitFault = f;
  p->bitFaultMasked = p->bitFault & p->faultMask;
  // A transition made in the switch shows up as E on the next call, which then runs the entry
  // actions of the new state.
  p->E = p->state != p->statePrev;
  p->statePrev = p->state;
  switch (p->state) {
    case PROT_OFF:
      if (p->E) p->powered_okCounter = 0;
      ++p->powered_okCounter;
      p->resetFaultCmd = 0;
      if (p->powered_okCounter > PROT_POWERED_OK_MS) p->state = PROT_ON_OK;
      break;
    case PROT_ON_OK:
      if (p->E) p->timer = 0;
      // A reset request is served only in PROT_FAIL; one made while the drive is healthy (every
      // start makes one) must not stay pending and reset the next fault unseen.
      p->resetFaultCmd = 0;
      if (p->ignoreDevicesFaults == 1) {
        ++p->timer;
        // Clearing the old faults in bitFault as well keeps a latched bit from outlasting the
        // window; it returns only if its unit still reports it.
        p->bitFault &= static_cast<uint16_t>(~p->bitFaultPrev);
        p->bitFaultMasked &= static_cast<uint16_t>(~p->bitFaultPrev);
        // The timer is 1 on the first call after a reset, so the window closes on call 650. Old
        // faults are still removed in that call and can trip the drive from the next one.
        if (p->timer > PROT_IGNORE_FAULTS_MS - 1) {
          p->timer = 0;
          p->ignoreDevicesFaults = 0;
        }
      }
      if (p->bitFaultMasked != 0) {
        // Unit faults wait for the end of the ignore window; an offline unit or an overrun
        // fails the drive at once, also while a unit fault is being ignored.
        const bool other = (p->bitFaultMasked & static_cast<uint16_t>(~F_DR_UNIT_FAULTS)) != 0;
        const bool unit = (p->bitFaultMasked & F_DR_UNIT_FAULTS) != 0;
        if (other || (unit && p->ignoreDevicesFaults != 1)) p->state = PROT_FAIL;
      }
      break;
    case PROT_FAIL:
      if (p->E) p->timer = 0;
      ++p->timer;
      // The timer counts from entry to PROT_FAIL, so the earliest timed exit is on call 3000. This
      // exit opens no ignore window.
      if (p->bitFaultMasked == 0 && p->timer > PROT_EXIT_FAULT_TIMEOUT_MS - 1) p->state = PROT_ON_OK;
      if (p->resetFaultCmd == 1) {
        p->resetFaultCmd = 0;
        p->state = PROT_ON_OK;
        p->timer = 0;
        p->ignoreDevicesFaults = 1;
        // Save the word before clearing it: PROT_ON_OK uses the copy to know which faults to
        // suppress.
        p->bitFaultPrev = p->bitFault;
        p->bitFault = 0;
      }
      break;
    default:
      p->state = PROT_OFF;
      break;
  }
  d->smProtState = p->state;
}

void SM_ProtectIPS_Init(SSM_ProtectIPS* p, SipsStruct* ips) {
  p->ipsData = ips;
  p->statePrev = 255;
  p->state = PROT_OFF;
}
void SM_ProtectIPS_Slow_Calc(SSM_ProtectIPS*) {}
void SM_ProtectIPS_Fast_Calc(SSM_ProtectIPS*) {}

void SM_ProtectIPS_ms_Calc(SSM_ProtectIPS* p) {
  SipsStruct* s = p->ipsData;
  uint16_t f = p->bitFault;
  const bool n16 = s->onlineStatus.bit.dcdcBrFanOnline, n18 = s->onlineStatus.bit.coolerFanPumpOnline;
  // One online bit covers two units, so losing it sets 0x1 and 0x2 together; the cooler bit
  // likewise sets 0x4 and 0x8.
  put(f, F_IPS_DCDC_OFFLINE, !n16);
  put(f, F_IPS_BR_FAN_OFFLINE, !n16);
  put(f, F_IPS_COOLER_FAN_OFFLINE, !n18);
  put(f, F_IPS_COOLER_PUMP_OFFLINE, !n18);
  if (s->dcdcStatus.ipsBit.fault) f |= F_IPS_DCDC_FAULT;
  if (s->brFanStatus.ipsBit.fault) f |= F_IPS_BR_FAN_FAULT;
  if (s->coolerFanStatus.ipsBit.fault) f |= F_IPS_COOLER_FAN_FAULT;
  if (s->coolerPumpStatus.ipsBit.fault) f |= F_IPS_COOLER_PUMP_FAULT;
  p->bitFault = f;
  p->bitFaultMasked = p->bitFault & p->faultMask;
  p->E = p->state != p->statePrev;
  p->statePrev = p->state;
  switch (p->state) {
    case PROT_OFF:
      if (p->E) p->powered_okCounter = 0;
      ++p->powered_okCounter;
      p->resetFaultCmd = 0;
      if (p->powered_okCounter > PROT_POWERED_OK_MS) p->state = PROT_ON_OK;
      break;
    case PROT_ON_OK:
      p->resetFaultCmd = 0;  // served only in PROT_FAIL, never kept for a later fault
      if (p->bitFaultMasked != 0) p->state = PROT_FAIL;
      break;
    case PROT_FAIL:
      if (p->E) p->faultTimeCounter = 0;
      ++p->faultTimeCounter;
      if (p->bitFaultMasked == 0 && p->faultTimeCounter > PROT_EXIT_FAULT_TIMEOUT_MS - 1) p->state = PROT_ON_OK;
      if (p->resetFaultCmd == 1) {
        p->resetFaultCmd = 0;
        // With no ignore window here, an enabled fault that is still reported brings PROT_FAIL
        // back on the next call.
        p->bitFault = 0;
        p->state = PROT_ON_OK;
      }
      break;
    default:
      p->state = PROT_OFF;
      break;
  }
  s->smProtState = p->state;
}
