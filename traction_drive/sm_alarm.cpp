/*
 * Turns the state of the sensors, limiters and modulator into warnings. One pass of
 * SM_ALARM_Fast_Calc runs the stall guard, refreshes the sensor bits and the overheat flag, and
 * then reduces the warning words to one bit of drv_status, so that bit has to be computed last.
 * The trip limits come from sm_prot, and the guard hands a request back through
 * BreakPhaseResetFlag.
 */
#include "traction_drive/sm_alarm.h"

#include "platform/core/fw_irq.h"
#include "traction_drive/ports.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/td_objects.h"

namespace {
constexpr int32_t kIqOne = 1 << 24;

// Clears the bit as well as setting it, so a warning goes away with its condition instead of
// latching.
void set_bit(int16_t* word, uint16_t mask, bool on) {
  const uint16_t w = static_cast<uint16_t>(*word);
  *word = static_cast<int16_t>(on ? (w | mask) : (w & ~mask));
}
}  // namespace

void SM_ALARM_Init(SSmAlarm* p) {
  p->state_prev = 255;
  p->state = 0;
  p->bit_alarm1 = p->bit_alarm2 = p->bit_alarm3 = p->bit_alarm4 = 0;
}

void SM_ALARM_Slow_Calc(SSmAlarm*) {}

void SM_ALARM_Fast_Calc(SSmAlarm* p) {
  p->code_alarm = static_cast<int16_t>(pult_alarms_lister.output & 0xFFu);
  // Stall guard: a drive that holds zero speed with zero torque reference while modulating
  // must not wind up its current regulators.
  const int mode = td::port::ctrl_run_mode();
  if (mode == td::port::kRunTrq || mode == td::port::kRunFdbSensorSpd) {
    const int32_t gamma = td::port::pwm_gamma_mag_filtered();
    const bool qualifies = td::port::ctrl_state() != td::port::kCtrlStop && td::port::running().speed == 0 &&
                           td::port::torque_ref() == 0 && gamma > ALARM_STALL_GAMMA;
    if (qualifies) {
      if (ZeroSpeedCounter < ALARM_ZERO_SPEED_MAX) ++ZeroSpeedCounter;
      // The two depths are about 0.10 and 0.15: at 0.12 the counter runs on to its limit without a
      // clear, and the first qualifying pass above 0.15 then clears at once.
      if (ZeroSpeedCounter > ALARM_ZERO_SPEED_CLEAR && gamma > ALARM_STALL_GAMMA_CLEAR) {
        {
          fw::IrqGuard g;
          td::port::clear_current_integrators();
          sm_prot.BreakPhaseResetFlag = 1;
        }
        ZeroSpeedCounter = 0;
      }
    }
  }
  set_bit(&p->bit_alarm1, A_POS_SENSOR_FAULT, td::port::sensor_fault() != 0);
  set_bit(&p->bit_alarm1, A_POS_SENSOR_NOISE, td::port::sensor_error_level() > 1);
  // Overheat: within a limiter's margin of its trip limit; a zero margin disables its test.
  const td::port::Margins mg = td::port::margins();
  const td::port::Temperatures t = td::port::temperatures();
  int16_t flag = 0;
  if (mg.T_MotorDelta != 0 && t.TempMotorMax > sm_prot.TemprMotor_protect - mg.T_MotorDelta) flag = 1;
  if (mg.T_inv_delta != 0 && t.TempInvMax > sm_prot.TemprInvertSW_protect - mg.T_inv_delta) flag = 1;
  if (mg.T_MotorModel_delta != 0 && td::port::thermal_tau() > kIqOne - mg.T_MotorModel_delta) flag = 1;
  // Kept out of the warning words: it reaches the status PDO as a bit of its own and does not set
  // drv_status.bit.alarm.
  p->OverheatFlag = flag;
  p->bit_alarm_mix = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(p->bit_alarm2)) << 16) +
                                          static_cast<uint32_t>(static_cast<int32_t>(p->bit_alarm1)));
  const bool any = (p->bit_alarm1 | p->bit_alarm2 | p->bit_alarm3 | p->bit_alarm4) != 0;
  fw::IrqGuard g;  // the fast context writes other bits of the status word
  drv_status.bit.alarm = any ? 1 : 0;
}
