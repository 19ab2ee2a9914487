/*
 * Builds the alarm words once per millisecond from temperatures, a pin level and the online flags
 * of sm_net. The current flags live in bit_alarm_dropping, are gathered into bit_alarm over a
 * window, and reach masked_bit_alarm through mask_alarm. The background function lets a tool read
 * or change one mask bit at a time.
 */
#include "converter_brake/alarm.h"

#include "converter_brake/adc_drv.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/protect.h"
#include "converter_brake/sm_net.h"

constinit TSmAlarm smAlarm = SM_ALARM_DEFAULTS;

namespace {
// Sets the bit above tmax - alarmToFaultTempDelta and clears it only a further temperatureHyst
// lower. With the defaults and tmax = 4.0 it sets above 3.5 and clears below 3.25; in between the
// bit stays as it was.
void temperature_alarm(uint16_t* flags, uint16_t bit, int32_t temperature, int32_t tmax, const SSmAlarm* p) {
  const int64_t threshold = static_cast<int64_t>(tmax) - p->alarmToFaultTempDelta;
  if (*flags & bit) {
    if (temperature < threshold - p->temperatureHyst) *flags = static_cast<uint16_t>(*flags & ~bit);
  } else if (temperature > threshold) {
    *flags = static_cast<uint16_t>(*flags | bit);
  }
}

// Reports offline at once and holds it until 10000 calls in a row have seen the node online; a
// single offline call reloads the full time.
uint16_t offline_hold(uint16_t* timer, uint16_t online) {
  if (online) {
    if (*timer > 0) *timer = static_cast<uint16_t>(*timer - 1);
  } else {
    *timer = CAN_OFFLINE_TIMEOUT_MS;
  }
  return *timer != 0;
}
}  // namespace

void SM_ALARM_Init(SSmAlarm* p) {
  p->state = 0;
  p->state_prev = 255;
}

void SM_ALARM_Fast_Calc(SSmAlarm*) {}

void SM_ALARM_ms_Calc(SSmAlarm* p) {
  uint16_t flags = p->bit_alarm_dropping[0];
  temperature_alarm(&flags, A1_HIGH_BR_TEMP, adc.tBRmodule.valueFiltered, brSmProt.Tmax, p);
  temperature_alarm(&flags, A1_HIGH_IC_TEMP, adc.tICmodule.valueFiltered, icSmProt.Tmax, p);
  // The step flag is not set in this function, only timed: it is dropped on the 2000th pass that
  // finds it set.
  if (flags & A1_UPL_STEP) {
    p->uplStepTimer = static_cast<uint16_t>(p->uplStepTimer + 1);
    if (p->uplStepTimer >= UPL_STEP_ALARM_MS) {
      flags = static_cast<uint16_t>(flags & ~A1_UPL_STEP);
      p->uplStepTimer = 0;
    }
  } else {
    p->uplStepTimer = 0;
  }
  if (cb_pin_level(FPGA_PIN) == 0) {
    flags |= A1_FPGA_SIGNAL;
  } else {
    flags = static_cast<uint16_t>(flags & ~A1_FPGA_SIGNAL);
  }
  const uint16_t offline = static_cast<uint16_t>(A1_ZHTK_CAN1_OFFLINE | A1_ZHTK_CAN2_OFFLINE |
                                                 A1_PLRW_CAN1_OFFLINE | A1_PLRW_CAN2_OFFLINE);
  flags = static_cast<uint16_t>(flags & ~offline);
  if (offline_hold(&p->zhtkCan1OfflineTimer, sm_net.can1ZHTKonline)) flags |= A1_ZHTK_CAN1_OFFLINE;
  if (offline_hold(&p->zhtkCan2OfflineTimer, sm_net.can2ZHTKonline)) flags |= A1_ZHTK_CAN2_OFFLINE;
  if (offline_hold(&p->plrwCan1OfflineTimer, sm_net.can1PLRWonline)) flags |= A1_PLRW_CAN1_OFFLINE;
  if (offline_hold(&p->plrwCan2OfflineTimer, sm_net.can2PLRWonline)) flags |= A1_PLRW_CAN2_OFFLINE;
  p->bit_alarm_dropping[0] = flags;
  p->alarmDroppingCounter += 1;
  p->bit_alarm[0] |= flags;
  p->bit_alarm[1] |= p->bit_alarm_dropping[1];
  // At the end of the window, pass 2001 with the default time, the gathered bits give way to the
  // flags of this pass alone, so alarms that have gone disappear from the report.
  if (p->alarmDroppingCounter > p->alarmKeepTime) {
    p->bit_alarm[0] = flags;
    p->bit_alarm[1] = p->bit_alarm_dropping[1];
    p->alarmDroppingCounter = 0;
    p->bit_alarm_dropping[0] = 0;
    p->bit_alarm_dropping[1] = 0;
  }
  for (uint16_t i = 0; i < NUM_OF_ALARM_WORDS; ++i) {
    p->masked_bit_alarm[i] = static_cast<uint16_t>(p->bit_alarm[i] & p->mask_alarm[i]);
  }
}

void SM_ALARM_Slow_Calc(SSmAlarm* p) {
  const uint16_t n = p->NumOfRWAlarm;
  if (n < 1 || n > 32) return;
  const uint16_t word = static_cast<uint16_t>((n - 1) / 16);
  const uint16_t bit = static_cast<uint16_t>(1u << ((n - 1) % 16));
  // A changed RWAlarmState is a write to the mask; a changed number alone only reads back the bit
  // of that alarm. Number 20 selects word 1, bit 3.
  if (p->RWAlarmState != p->RWAlarmStatePrev) {
    if (p->RWAlarmState & 1u) {
      p->mask_alarm[word] = static_cast<uint16_t>(p->mask_alarm[word] | bit);
    } else {
      p->mask_alarm[word] = static_cast<uint16_t>(p->mask_alarm[word] & ~bit);
    }
  }
  p->RWAlarmState = (p->mask_alarm[word] & bit) ? 1 : 0;
  p->RWAlarmStatePrev = p->RWAlarmState;
  p->NumOfRWAlarmPrev = n;
}
