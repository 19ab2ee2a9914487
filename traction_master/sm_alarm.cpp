/*
 * Turns the online bits of connectionManager into held, masked warnings in the millisecond step,
 * while the slow step reads or edits one mask bit through NumOfRWAlarm and RWAlarmState.
 */
#include "traction_master/sm_alarm.h"

#include "traction_master/devices.h"

constinit TSmAlarm smAlarm = SM_ALARM_DEFAULTS;

void SM_ALARM_Init(TSmAlarm* p) {
  p->state = 0;
  p->state_prev = 255;
}
void SM_ALARM_10ms_Calc(TSmAlarm*) {}
void SM_ALARM_Fast_Calc(TSmAlarm*) {}
void SM_ALARM_Slow_Calc(TSmAlarm* p) { SM_ALARM_MaskEditInterface(p); }

void SM_ALARM_MaskEditInterface(TSmAlarm* p) {
  const uint16_t n = p->NumOfRWAlarm;
  if (n >= 1 && n <= 32) {
    uint16_t& word = p->mask_alarm[(n - 1) / 16];
    const uint16_t bit = static_cast<uint16_t>(1u << ((n - 1) % 16));
    // A state that differs from the last call is a write; number 18, for example, is bit 1 of word
    // 1.
    if (p->RWAlarmState != p->RWAlarmStatePrev) {
      word = static_cast<uint16_t>((p->RWAlarmState & 1u) ? (word | bit) : (word & ~bit));
    }
    p->RWAlarmState = (word & bit) ? 1 : 0;
  }
  // Saved after the refresh from the mask, so that choosing another number is not taken for a
  // write on the next call.
  p->RWAlarmStatePrev = p->RWAlarmState;
  p->NumOfRWAlarmPrev = p->NumOfRWAlarm;
}

void SM_ALARM_ms_Calc(TSmAlarm* p) {
  const UdevicesPack d = connectionManager.devicesStatus;
  const uint32_t offline[13] = {!d.bit.icbr1, !d.bit.icbr2, !d.bit.dcdc1,     !d.bit.dcdc2,   !d.bit.td1,
                                !d.bit.td2,   !d.bit.td3,   !d.bit.td4,       !d.bit.ipsDcdcIm, !d.bit.ipsImIm,
                                !d.bit.cbBms, !d.bit.bms1,  !d.bit.bms2};
  uint16_t w = p->bit_alarm_dropping[0];
  for (unsigned b = 0; b < 13; ++b) {
    w = static_cast<uint16_t>(offline[b] ? (w | (1u << b)) : (w & ~(1u << b)));
  }
  p->bit_alarm_dropping[0] = w;
  ++p->alarmDroppingCounter;
  for (unsigned k = 0; k < NUM_OF_ALARM_WORDS; ++k) p->bit_alarm[k] |= p->bit_alarm_dropping[k];
  // With 2000 this is true on call 2001; a unit back online by then loses its bit, since only the
  // present state is carried over.
  if (p->alarmDroppingCounter > p->alarmKeepTime) {
    p->alarmDroppingCounter = 0;
    for (unsigned k = 0; k < NUM_OF_ALARM_WORDS; ++k) {
      p->bit_alarm[k] = p->bit_alarm_dropping[k];
      p->bit_alarm_dropping[k] = 0;
    }
  }
  for (unsigned k = 0; k < NUM_OF_ALARM_WORDS; ++k) p->masked_bit_alarm[k] = p->bit_alarm[k] & p->mask_alarm[k];
}
