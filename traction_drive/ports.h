#pragma once
// The one boundary between the traction drive's supervision modules (protection, alarms,
// network, load supervision, LEDs, system supervisor) and its control and power modules: what
// each side reads from and asks of the other. Every function is declared here and defined
// once, over the objects of both sides, by the image's binding (traction_drive/ctrl_binding.cpp);
// there is no default, so an image (or a test) that leaves one unbound does not link. Module
// tests define stand-ins for the side they do not build.
#include <cstdint>

namespace td::port {

// ---------------------------------------------------------------------------------------------
// What the supervision modules read from the control and power modules.

// Control states and run modes the supervision tests.
inline constexpr int kCtrlStop = 0;
inline constexpr int kCtrlRun = 1;
inline constexpr int kRunTrq = 5;             // torque run mode from the position sensor
inline constexpr int kRunFdbSensorSpd = 7;    // speed run mode from the position sensor
// Control states in which the sensor offsets are tuned while running: the torque run mode, and
// 6 and 16, numbers that the state machine never enters but that the tuning has always listed.
constexpr bool auto_offset_state(int state) { return state == kRunTrq || state == 6 || state == 16; }

// Control state machine (sm_ctrl.state, sm_ctrl.run_mode).
int ctrl_state();
int ctrl_run_mode();

// PWM stage: block the outputs (pwm.off); the driver fault levels for diagnosis (pwm.PDP_vector
// with its running maximum pwm.Last_PDP_vector, cleared by a fault reset); the one-shot trip
// flag of the first stage timer and its reset (pwm.TZ_reset); period register and ADC-start
// multiple (pwm.k_pwm, pwm.k_adc_int); carrier frequency in Hz (pwm.Frequency); filtered
// modulation depth, IQ24 (pwm.GammaMagFiltered).
void pwm_off();
void pwm_set_pdp_vector(int16_t vector);
void pwm_clear_last_pdp_vector();
bool pwm_trip_flag();
void pwm_tz_reset();
uint32_t pwm_k_pwm();
uint32_t pwm_k_adc_int();
uint32_t pwm_frequency();
int32_t pwm_gamma_mag_filtered();

// Measurements, IQ24 per unit (adc.*): phase and field currents, DC-link voltage; ADC
// references in IQ24 volts.
struct Measurements {
  int32_t Iu, Iv, Iw, Iflux, Udc;
  int32_t Ref0_03, Ref0_75, Ref15;
};
Measurements measurements();

// Derived running quantities (cur_par.*), IQ24 per unit.
struct Running {
  int32_t speed, torque_percent, Is, power, Iexc;
  int32_t IaRMS, IbRMS, IcRMS;
  int32_t fIs_output;  // filtered stator current
};
Running running();
// Its speed alone, for the fast step.
int32_t running_speed();

// Calibrated DC-link voltage (AutoUdCalibration.UdcCal) and the external one from the DC/DC
// converter (AutoUdCalibration.Udc_Extern), IQ24 per unit.
int32_t udc_calibrated();
void set_udc_extern(int32_t udc);

// Temperatures, IQ24 with 1.0 = 20 degC (TemperConvert.*).
struct Temperatures {
  int32_t ExtTempMotorEx1;
  int32_t ExtTempMotorPhase1, ExtTempMotorPhase2, ExtTempMotorPhase3;
  int32_t ExtTempInvU, ExtTempInvV, ExtTempInvW;
  int32_t TempGear;
  int32_t TempMotorMax, TempInvMax, TempInvMin, TempInternalAir;
};
Temperatures temperatures();

// Thermal model state (ThermalModel.tau), IQ24, 1.0 = trip level.
int32_t thermal_tau();
// Warning margins of the limiters (Limits.T_MotorDelta, T_inv_delta, T_MotorModel_delta).
struct Margins {
  int32_t T_MotorDelta, T_inv_delta, T_MotorModel_delta;
};
Margins margins();
// Torque reference in per unit (refs.torque_ref_percent).
int32_t torque_ref();
// Clears the integral parts of the d- and q-current regulators (pid_id, pid_iq .ui_reg3).
void clear_current_integrators();

// Position sensor (DPReCAP.SensorFault, DPReCAP.ErrorLevel).
int32_t sensor_fault();
int32_t sensor_error_level();

// ---------------------------------------------------------------------------------------------
// What the control and power modules read from the supervision modules.

// The protection is in its off state (PROT_OFF: start-up delay after power-on, before it
// watches the fault words).
bool protection_off();

// The protection is in its ready state (PROT_ON_OK): no latched fault.
bool protection_ok();
// The protection is in its fault state (PROT_FAIL).
bool protection_fail();

// The system supervisor has finished its initialisation (sm_sys.state is SYS_READY).
bool system_ready();
// Set bits in the protection's second fault word: the current-sensor check while stopped.
inline constexpr uint16_t kF2CurrSensors = 0x1000;  // F2_CURR_SENSORS
void raise_fault2(uint16_t bits);
// Milliseconds the power-on clock advanced in this fast period (global_time.relative_time1
// .delta_millisecond: 1 once in ten periods at 10 kHz).
uint16_t millisecond_tick();
// Ask the background to save the hour meters (global_time's WtiteSPI_flag).
void request_hour_meter_save();
// Entry into a control state: if bit `start_bit` of the data logger's StartBits is set, call
// dlog.set_mode(mode).
void dlog_on_state_entry(unsigned start_bit, uint16_t mode);
// Entry into CTRL_STOP after a trip: a logger waiting in mode 2 finishes its recording
// (mode_reset = 1).
void dlog_finish_after_trip();

// What the command logic reads from the master's PDOs (network supervision, RPDO 1 and 2).
struct NetCommand {
  bool online;                   // the master's PDOs arrive (sm_net.CAN_PDO_Online)
  uint32_t run_word;             // first 32 bits of RPDO 1: bit n enables node n
  int8_t refs[8];                // RPDO 2: torque of nodes 3, 4, 8, 9, then their speed limits
  int32_t one_over_speed_scale;  // sm_net.PDO_Scales._1_over_Speed_Scale
  uint8_t node_id;               // node ID of the first CAN channel
};
NetCommand net_command();
// Clear the run word of RPDO 1 (the first 100 ms after power-on ignore the network).
void clear_run_word();
// Restart the load maxima (sysTickers.reset).
void systickers_reset();
// The torque reference was inverted: if bit 6 of the data logger's StartBits is set, start it
// (dlog.set_mode(1)).
void dlog_on_torque_inversion();

// Milliseconds since the last RPDO5 (the external DC-link voltage), as the network
// supervision counts them (its CANPDO5_DropCounter).
uint32_t rpdo5_drop_counter();

// Protection thresholds the limiters keep their bands below (sm_prot: Imax_protect,
// TemprMotorWindings_protect, TemprInvertSW_protect), IQ24.
struct ProtectLimits {
  int32_t Imax_protect;
  int32_t TemprMotorWindings_protect;
  int32_t TemprInvertSW_protect;
};
ProtectLimits protect_limits();

// Inconsistent voltage settings: set F1_SETTING_ERROR in the protection's first fault word.
void set_setting_error();

// Set bits in the protection's first fault word (masked against the fast level as the
// protection does): the PWM module reports unequal phase periods with F1_PROGRAM_COMMON.
inline constexpr uint16_t kF1ProgramCommon = 0x80;
inline constexpr uint16_t kF1CtrlBreakExitation = 0x40;  // F1_CTRL_BREAK_EXITATION
void raise_fault1(uint16_t bits);

// The torque reference changed this millisecond: if the data logger waits in its mode 2 with
// bit 9 of its StartBits set, start it (dlog.set_mode(1)).
void dlog_on_reference_change();

}  // namespace td::port
