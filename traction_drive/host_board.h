#pragma once
// The traction drive board on the host: the K1921 host board (k1921/host/board.h) with the
// self-identification inputs as wired in the vehicle, healthy drivers and optionally an event
// on the fast interrupt line in place of the PWM carrier, whose module sets up the real one.
#include <cstdint>

#include "k1921/host/board.h"

namespace td_host {

// Set before the boot starts: the levels of the two self-identification inputs (--ident A B)
// and the carrier stand-in's frequency (--carrier HZ; 0: no fast interrupt).
struct Options {
  uint8_t self_ident1, self_ident2;
  uint32_t carrier_hz;
};
extern Options options;

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// Stops or restarts the carrier stand-in (as a stopped PWM timer would).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
