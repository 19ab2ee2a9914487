// Defaults of the ports for an image that does not bind them yet (weak; the image's strong
// definitions replace them): protection never off, so the peak latch keeps its values, and
// no external DC-link reference, so the DC-link calibration stays at 0; thresholds at the
// top of the range, so no limiter band is entered; no fault word and no data logger to tell.
#include "traction_drive/ctrl/ctrl_ports.h"

namespace td_ports {
__attribute__((weak)) bool protection_off() { return false; }
__attribute__((weak)) bool protection_ok() { return false; }  // no power stage without protection
__attribute__((weak)) bool protection_fail() { return false; }
__attribute__((weak)) NetCommand net_command() { return {}; }
__attribute__((weak)) bool system_ready() { return false; }  // PWM kept off until bound
__attribute__((weak)) void raise_fault2(uint16_t) {}
__attribute__((weak)) void request_hour_meter_save() {}
__attribute__((weak)) uint16_t millisecond_tick() { return 0; }
__attribute__((weak)) void dlog_on_state_entry(unsigned, uint16_t) {}
__attribute__((weak)) void dlog_finish_after_trip() {}
__attribute__((weak)) void clear_run_word() {}
__attribute__((weak)) void systickers_reset() {}
__attribute__((weak)) void dlog_on_torque_inversion() {}
__attribute__((weak)) uint32_t rpdo5_drop_counter() { return UINT32_MAX; }
__attribute__((weak)) ProtectLimits protect_limits() { return {INT32_MAX, INT32_MAX, INT32_MAX}; }
__attribute__((weak)) void set_setting_error() {}
__attribute__((weak)) void raise_fault1(uint16_t) {}
__attribute__((weak)) void dlog_on_reference_change() {}
}  // namespace td_ports
