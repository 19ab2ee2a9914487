// The control and power modules while they are not part of the image: the drive is stopped,
// there is no PWM stage to block and nothing is measured. Their binding replaces every
// function here with a strong definition over its objects.
#include "traction_drive/ctrl_port.h"

namespace td::port {

#define TD_ABSENT __attribute__((weak))

TD_ABSENT int ctrl_state() { return kCtrlStop; }
TD_ABSENT int ctrl_run_mode() { return kCtrlStop; }
TD_ABSENT void pwm_off() {}
TD_ABSENT void pwm_set_pdp_vector(int16_t) {}
TD_ABSENT void pwm_clear_last_pdp_vector() {}
TD_ABSENT bool pwm_trip_flag() { return false; }
TD_ABSENT void pwm_tz_reset() {}
// The nominal 10 kHz carrier (period register 5000) with one ADC start per period.
TD_ABSENT uint32_t pwm_k_pwm() { return 5000u; }
TD_ABSENT uint32_t pwm_k_adc_int() { return 1u; }
TD_ABSENT uint32_t pwm_frequency() { return 10000u; }
TD_ABSENT int32_t pwm_gamma_mag_filtered() { return 0; }
TD_ABSENT Measurements measurements() { return {}; }
TD_ABSENT Running running() { return {}; }
TD_ABSENT int32_t udc_calibrated() { return 0; }
TD_ABSENT void set_udc_extern(int32_t) {}
TD_ABSENT Temperatures temperatures() { return {}; }
TD_ABSENT int32_t thermal_tau() { return 0; }
TD_ABSENT Margins margins() { return {}; }
TD_ABSENT int32_t torque_ref() { return 0; }
TD_ABSENT void clear_current_integrators() {}
TD_ABSENT int32_t sensor_fault() { return 0; }
TD_ABSENT int32_t sensor_error_level() { return 0; }

#undef TD_ABSENT

}  // namespace td::port
