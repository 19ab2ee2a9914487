#pragma once
// Stand-ins of the control and power modules for the supervision modules' tests: every value
// the port reads is a field the test sets, every request is counted.
#include <cstdint>

#include "traction_drive/ports.h"

namespace td_fake {

struct Ctrl {
  int state = 0;
  int run_mode = 0;
  unsigned pwm_off_calls = 0;
  int16_t pdp_vector = 0;
  unsigned last_pdp_clears = 0;
  bool trip = false;
  unsigned tz_resets = 0;
  uint32_t k_pwm = 5000, k_adc_int = 1, frequency = 10000;
  int32_t gamma = 0;
  td::port::Measurements meas{};
  td::port::Running run{};
  int32_t udc_cal = 0, udc_extern = 0;
  td::port::Temperatures temps{};
  int32_t tau = 0;
  td::port::Margins margins{};
  int32_t torque_ref = 0;
  unsigned integrator_clears = 0;
  int32_t sensor_fault = 0, error_level = 0;
};
extern Ctrl ctrl;

// The module objects back at their start-up values, the fake reset.
void reset_all();

}  // namespace td_fake
