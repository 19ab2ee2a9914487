// The control modules' ports over the test's stand-in values.
#include "traction_drive/ctrl/ctrl_ports.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace td_ports {
bool protection_off() { return td_fake::protection_off; }
bool protection_ok() { return td_fake::protection_ok; }
uint32_t rpdo5_drop_counter() { return td_fake::rpdo5_drop_counter; }
ProtectLimits protect_limits() { return td_fake::protect_limits; }
void set_setting_error() { ++td_fake::setting_errors; }
void dlog_on_reference_change() { ++td_fake::dlog_reference_changes; }
void raise_fault1(uint16_t bits) { td_fake::fault1 = static_cast<uint16_t>(td_fake::fault1 | bits); }
}  // namespace td_ports
