// The control modules' ports over the test's stand-in values.
#include "traction_drive/ports.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace td::port {
// The queries return the td_fake variables as they stand at the call, so a test steers the control
// modules by assigning them between steps. Requests leave a count or collected bits there, which
// the test reads back.
bool protection_off() { return td_fake::protection_off; }
bool protection_ok() { return td_fake::protection_ok; }
bool protection_fail() { return td_fake::protection_fail; }
NetCommand net_command() { return td_fake::net; }
// Zeroes the stored word besides counting, so the next net_command() shows run_word 0.
void clear_run_word() {
  ++td_fake::run_word_clears;
  td_fake::net.run_word = 0;
}
void systickers_reset() { ++td_fake::systickers_resets; }
void dlog_on_torque_inversion() { ++td_fake::dlog_inversions; }
bool system_ready() { return td_fake::system_ready; }
// ORs the bits in, so several raises accumulate until the test clears fault2.
void raise_fault2(uint16_t bits) { td_fake::fault2 = static_cast<uint16_t>(td_fake::fault2 | bits); }
void request_hour_meter_save() { ++td_fake::hour_meter_saves; }
// The mode is dropped; bit has to stay below 32, the width of the shifted value.
void dlog_on_state_entry(unsigned bit, uint16_t) { td_fake::dlog_entries |= 1u << bit; }
void dlog_finish_after_trip() { ++td_fake::dlog_finishes; }
uint16_t millisecond_tick() { return td_fake::ms_tick; }
uint32_t rpdo5_drop_counter() { return td_fake::rpdo5_drop_counter; }
ProtectLimits protect_limits() { return td_fake::protect_limits; }
void set_setting_error() { ++td_fake::setting_errors; }
void dlog_on_reference_change() { ++td_fake::dlog_reference_changes; }
void raise_fault1(uint16_t bits) { td_fake::fault1 = static_cast<uint16_t>(td_fake::fault1 | bits); }
}  // namespace td::port
