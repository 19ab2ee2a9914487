#pragma once
// The traction drive board on the host: the K1921 host board (k1921/host/board.h) with the
// self-identification inputs as wired in the vehicle and the motor and inverter plant on its
// PWM, ADC, capture, encoder and GPIO models (traction_drive/host_plant.h).
#include <cstdint>

#include "k1921/host/board.h"

namespace td_host {

// Set before the boot starts: the levels of the two self-identification inputs (--ident A B);
// for a test, timer 3's time base broken from power-on.
struct Options {
  uint8_t self_ident1, self_ident2;
  bool carrier_stopped;
};
extern Options options;

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// Stops or restarts the time base of the carrier's timer (a broken clock of PWM timer 3).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
