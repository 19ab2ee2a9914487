// The control modules' ports over the test's stand-in values.
#include "traction_drive/ctrl/ctrl_ports.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace td_ports {
bool protection_off() { return td_fake::protection_off; }
uint32_t rpdo5_drop_counter() { return td_fake::rpdo5_drop_counter; }
}  // namespace td_ports
