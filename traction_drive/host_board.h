#pragma once
// The traction drive board on the host: the K1921 host board (k1921/host/board.h) with the
// self-identification inputs as wired in the vehicle, healthy drivers, the ADC inputs of a
// healthy board at rest, a position sensor that can be turned, and optionally the carrier's
// events on the fast and ADC-start interrupt lines at the period the drive programs into its
// phase-A timer.
#include <cstdint>

#include "k1921/host/board.h"

namespace td_host {

// Set before the boot starts: the levels of the two self-identification inputs (--ident A B)
// and the carrier stand-in's frequency until the drive has programmed its timer (--carrier HZ;
// 0: no fast interrupt).
struct Options {
  uint8_t self_ident1, self_ident2;
  uint32_t carrier_hz;
};
extern Options options;

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// Sets the 12-bit level of ADC input `input` (the board starts with the levels of a healthy
// board at rest).
struct AdcLevel {
  unsigned input;
  uint16_t raw;
};
void adc_level(AdcLevel& l);

// Period, compare and continuous software-force registers of the nine PWM timers.
struct PwmRegisters {
  uint16_t period[9];
  uint16_t cmpa[9];
  uint32_t aqcsfrc[9];
};
void pwm_registers(PwmRegisters& r);

// The rotor-position sensor turning at a constant electrical frequency (0: standing).
struct Sensor {
  uint32_t electrical_hz;
};
void sensor(Sensor& s);

// The watchdog as its model holds it.
struct WdtState {
  uint32_t ctrl;
  bool locked;
};
void wdt_state(WdtState& w);

// Holds the CAN module's clock off (its enable never completes), as a failing controller.
struct CanHold {
  bool held;
};
void can_hold_disabled(CanHold& c);

// Stops or restarts the carrier stand-in (as a stopped PWM timer would).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
