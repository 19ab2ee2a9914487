#pragma once
// What the control modules read from the image's supervision modules, which live outside this
// library. The image defines these over its own objects; host tests of the modules define
// stand-ins.
#include <cstdint>

namespace td_ports {

// The protection is in its off state (PROT_OFF: start-up delay after power-on, before it
// watches the fault words).
bool protection_off();

// Milliseconds since the last RPDO5 (the external DC-link voltage), as the network
// supervision counts them (its CANPDO5_DropCounter).
uint32_t rpdo5_drop_counter();

}  // namespace td_ports
