/*
 * Backs the td::port functions with one global Ctrl: getters return its fields, requests such as
 * pwm_off only bump a counter, and setters such as set_udc_extern keep the last value for a test
 * to inspect. Nothing is simulated, so a trip flag set by a test stays set after pwm_tz_reset.
 * This state and the module objects are global, so reset_all has to run before each test or values
 * leak from one into the next.
 */
#include "traction_drive/tests/ctrl_fake.h"

#include "common/logger.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/td_objects.h"

namespace td_fake {
Ctrl ctrl;

void reset_all() {
  // Assigning a fresh Ctrl restores its member initialisers, which are not all zero: k_pwm returns
  // to 5000, k_adc_int to 1 and frequency to 10000.
  ctrl = Ctrl{};
  sm_prot = SM_PROTECT_DEFAULTS;
  sm_alarm = SM_ALARM_DEFAULTS;
  sm_net = SM_NET_DEFAULTS;
  sysTickers = SYS_TICKERS_DEFAULTS;
  ext_dido = EXT_DIDO_DEFAULTS;
  ZeroSpeedCounter = 0;
  cmd.all = 0;
  drv_status.all = 0;
  sw = {};
  pult_faults_lister = BITS_TO_ENUM_NUMS_DEFAULTS;
  pult_alarms_lister = BITS_TO_ENUM_NUMS_DEFAULTS;
  FaultLog = LOGGER_DEFAULTS;
  RPDO_pack1 = {};
  RPDO_pack5 = {};
  TPDO_pack1 = {};
  TPDO_pack2 = {};
  TPDO_pack3 = {};
  TPDO_pack4 = {};
}
}  // namespace td_fake

namespace td::port {
using td_fake::ctrl;
int ctrl_state() { return ctrl.state; }
int ctrl_run_mode() { return ctrl.run_mode; }
void pwm_off() { ++ctrl.pwm_off_calls; }
void pwm_set_pdp_vector(int16_t v) { ctrl.pdp_vector = v; }
void pwm_clear_last_pdp_vector() { ++ctrl.last_pdp_clears; }
bool pwm_trip_flag() { return ctrl.trip; }
void pwm_tz_reset() { ++ctrl.tz_resets; }
uint32_t pwm_k_pwm() { return ctrl.k_pwm; }
uint32_t pwm_k_adc_int() { return ctrl.k_adc_int; }
uint32_t pwm_frequency() { return ctrl.frequency; }
int32_t pwm_gamma_mag_filtered() { return ctrl.gamma; }
Measurements measurements() { return ctrl.meas; }
Running running() { return ctrl.run; }
int32_t running_speed() { return ctrl.run.speed; }
int32_t udc_calibrated() { return ctrl.udc_cal; }
void set_udc_extern(int32_t udc) { ctrl.udc_extern = udc; }
Temperatures temperatures() { return ctrl.temps; }
int32_t thermal_tau() { return ctrl.tau; }
Margins margins() { return ctrl.margins; }
int32_t torque_ref() { return ctrl.torque_ref; }
void clear_current_integrators() { ++ctrl.integrator_clears; }
int32_t sensor_fault() { return ctrl.sensor_fault; }
int32_t sensor_error_level() { return ctrl.error_level; }
}  // namespace td::port
