#pragma once
// What the supervision modules of the traction drive (protection, alarms, network, load
// supervision, LEDs, system supervisor) read from and ask of the control and power modules:
// control state, PWM stage, measurements, temperatures, position sensor. The control modules'
// binding defines these functions over their objects (strong definitions). Until a module is
// part of the image, the weak definitions of ctrl_port.cpp describe it as absent: the drive
// stopped, no PWM stage to block, no measurement (all values 0), no sensor fault.
#include <cstdint>

namespace td::port {

// Control states and run modes the supervision tests.
inline constexpr int kCtrlStop = 0;
inline constexpr int kCtrlRun = 1;
inline constexpr int kRunTrq = 5;             // torque run mode from the position sensor
inline constexpr int kRunFdbSensorSpd = 7;    // speed run mode from the position sensor
inline constexpr int kAutoOffsetStateA = 5;   // control states in which the sensor offsets
inline constexpr int kAutoOffsetStateB = 6;   //  are tuned while running
inline constexpr int kAutoOffsetStateC = 16;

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

}  // namespace td::port
