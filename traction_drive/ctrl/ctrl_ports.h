#pragma once
// What the control modules read from the image's supervision modules, which live outside this
// library. The image defines these over its own objects; host tests of the modules define
// stand-ins.
namespace td_ports {

// The protection is in its off state (PROT_OFF: start-up delay after power-on, before it
// watches the fault words).
bool protection_off();

}  // namespace td_ports
