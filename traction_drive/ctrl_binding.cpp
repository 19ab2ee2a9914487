// The binding of the port layer (traction_drive/ports.h): every function of the boundary
// between the supervision modules and the control and power modules, over the objects of both.
#include "traction_drive/ports.h"

#include "canopen/co_odvars.h"
#include "common/dlog.h"
#include "common/global_time.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/auto_ud_calibration.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/current_reg.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/temper_convert.h"
#include "traction_drive/ctrl/thermal_model.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"

namespace td::port {
// The three protection queries compare one state variable with different values, so at most one of
// them is true at a time, and all are false in any further state.
bool protection_off() { return sm_prot.state == PROT_OFF; }
bool protection_ok() { return sm_prot.state == PROT_ON_OK; }
bool protection_fail() { return sm_prot.state == PROT_FAIL; }
bool system_ready() { return sm_sys.state == SYS_READY; }
// The first argument of sm_prot_raise selects the fault word, 1 here and 2 in raise_fault2;
// set_setting_error also goes to word 1.
void raise_fault1(uint16_t bits) { sm_prot_raise(1, bits); }
void raise_fault2(uint16_t bits) { sm_prot_raise(2, bits); }
void request_hour_meter_save() { global_time.WtiteSPI_flag = 1; }
uint16_t millisecond_tick() {
  // A count of zero or less reads as 0. The cast keeps the low 16 bits, so 65537 would read as 1,
  // and elapsed time has to be taken as a 16-bit difference.
  return static_cast<uint16_t>(global_time.relative_time1.delta_millisecond > 0 ? global_time.relative_time1.delta_millisecond : 0);
}
void dlog_on_state_entry(unsigned start_bit, uint16_t mode) {
  // The range test comes first, so that a start_bit of 16 or more is ignored before it can reach
  // the shift.
  if (start_bit < 16 && ((dlog.StartBits >> start_bit) & 1u) != 0) dlog.set_mode(mode, &dlog);
}
void dlog_finish_after_trip() {
  // Changes mode_reset alone and does not call set_mode; a mode other than continuous stays as it
  // is.
  if (dlog.mode_reset == DLOG_MODE_CONTINUOUS) dlog.mode_reset = DLOG_MODE_CAPTURE;
}
NetCommand net_command() {
  // Value initialization zeroes every field that is not assigned below.
  NetCommand c{};
  c.online = sm_net.CAN_PDO_Online != 0;
  c.run_word = static_cast<uint32_t>(RPDO_pack1.bit.cmd_by_level);
  const RPDO_PACK_2_BITS& r = RPDO_pack2.bit;
  // The order fixes the meaning of the index in refs: 0 to 3 are the torque references, 4 to 7 the
  // speed references.
  const int8_t refs8[8] = {r.torqueRef1, r.torqueRef2, r.torqueRef3, r.torqueRef4,
                           r.speedRef1,  r.speedRef2,  r.speedRef3,  r.speedRef4};
  for (unsigned i = 0; i < 8; ++i) c.refs[i] = refs8[i];
  c.one_over_speed_scale = sm_net.PDO_Scales._1_over_Speed_Scale;
  c.node_id = static_cast<uint8_t>(co1_vars.co_nodeID);
  return c;
}
// Clears the same field that net_command() reads, so run_word stays 0 until the field is written
// again.
void clear_run_word() { RPDO_pack1.bit.cmd_by_level = 0; }
void systickers_reset() { sysTickers.reset(&sysTickers); }
void dlog_on_torque_inversion() {
  // Bit 6 of StartBits enables this trigger. Unlike dlog_on_reference_change, it starts the
  // capture whatever mode_reset holds.
  if ((dlog.StartBits & (1u << 6)) != 0) dlog.set_mode(DLOG_MODE_CAPTURE, &dlog);
}
uint32_t rpdo5_drop_counter() {
  // Without the test a negative counter would turn into a huge unsigned value, -1 into 4294967295.
  return sm_net.CANPDO5_DropCounter < 0 ? 0u : static_cast<uint32_t>(sm_net.CANPDO5_DropCounter);
}
ProtectLimits protect_limits() {
  // Filled by position: the order has to follow the fields of ProtectLimits.
  return {sm_prot.Imax_protect, sm_prot.TemprMotorWindings_protect, sm_prot.TemprInvertSW_protect};
}
void set_setting_error() { sm_prot_raise(1, F1_SETTING_ERROR); }
void dlog_on_reference_change() {
  // Needs both the continuous mode and bit 9 of StartBits, so a logger in another mode is not
  // restarted by a changed reference.
  if (dlog.mode_reset == DLOG_MODE_CONTINUOUS && (dlog.StartBits & (1u << 9)) != 0) dlog.set_mode(DLOG_MODE_CAPTURE, &dlog);
}
int ctrl_state() { return sm_ctrl.state; }
int ctrl_run_mode() { return static_cast<int>(sm_ctrl.run_mode); }
void pwm_off() { pwm.off(&pwm); }
void pwm_set_pdp_vector(int16_t v) {
  pwm.PDP_vector = v;
  // Keeps the highest level since the last clear: after 3, 5, 2 PDP_vector is 2 and
  // Last_PDP_vector is 5.
  if (v > pwm.Last_PDP_vector) pwm.Last_PDP_vector = v;
}
// Leaves PDP_vector alone, so the next pwm_set_pdp_vector() with a positive level starts a new
// maximum.
void pwm_clear_last_pdp_vector() { pwm.Last_PDP_vector = 0; }
// Before the PWM module's init its timer pointers are empty; its first timer is timer 3.
bool pwm_trip_flag() {
  const k1921::PwmBlock* a = pwm.PWM_A != nullptr ? pwm.PWM_A : k1921::NT_PWM(kPwmTimerA);
  return (a->TZFLG & k1921::TZ_OST) != 0;
}
void pwm_tz_reset() { pwm.TZ_reset(&pwm); }
// A negative period register reads as 0, so a caller that divides by it has to allow for 0.
uint32_t pwm_k_pwm() { return pwm.k_pwm < 0 ? 0u : static_cast<uint32_t>(pwm.k_pwm); }
uint32_t pwm_k_adc_int() { return pwm.k_adc_int; }
uint32_t pwm_frequency() { return pwm.Frequency < 0 ? 0u : static_cast<uint32_t>(pwm.Frequency); }
int32_t pwm_gamma_mag_filtered() { return pwm.GammaMagFiltered; }
Measurements measurements() {
  return {adc.Iu, adc.Iv, adc.Iw, adc.Iflux, adc.Udc, adc.Ref0_03, adc.Ref0_75, adc.Ref15};
}
int32_t running_speed() { return cur_par.speed; }
Running running() {
  // Filled by position from fields of one type, so a swapped pair would compile and silently
  // exchange two quantities; keep the order of Running.
  return {cur_par.speed, cur_par.torque_percent, cur_par.Is,     cur_par.power,      cur_par.Iexc,
          cur_par.IaRMS, cur_par.IbRMS,          cur_par.IcRMS, cur_par.fIs.output};
}
int32_t udc_calibrated() { return AutoUdCalibration.UdcCal; }
void set_udc_extern(int32_t udc) { AutoUdCalibration.Udc_Extern = udc; }
Temperatures temperatures() {
  const TTemperConvert& t = TemperConvert;
  // Also positional: the motor's extra sensor comes before its three phases, as in Temperatures.
  return {t.ExtTempMotorEx1, t.ExtTempMotorPhase1, t.ExtTempMotorPhase2, t.ExtTempMotorPhase3,
          t.ExtTempInvU,     t.ExtTempInvV,        t.ExtTempInvW,        t.TempGear,
          t.TempMotorMax,    t.TempInvMax,         t.TempInvMin,         t.TempInternalAir};
}
int32_t thermal_tau() { return ThermalModel.tau; }
Margins margins() { return {Limits.T_MotorDelta, Limits.T_inv_delta, Limits.T_MotorModel_delta}; }
int32_t torque_ref() { return refs.torque_ref_percent; }
void clear_current_integrators() {
  // Only the integral parts are zeroed; the regulators' other fields keep their values.
  pid_id.ui_reg3 = 0;
  pid_iq.ui_reg3 = 0;
}
int32_t sensor_fault() { return DPReCAP.SensorFault; }
int32_t sensor_error_level() { return DPReCAP.ErrorLevel; }
}  // namespace td::port
