#pragma once
// The converter_brake board on the host: the K1921 host board (k1921/host/board.h) with the
// board's inputs at their healthy levels, and the board's own probes and controls below.
#include <cstdint>

#include "k1921/host/board.h"

namespace cb_host {

// Set before the boot starts: the unit-identity input (--unit; 0: node 6, 1: node 11) and, for
// long runs, a thinning of the line-voltage conversions (--adc-divider; 1: every 5 us as on the
// chip; n: every n-th).
struct Options {
  uint8_t unit;
  uint32_t adc_divider;
};
extern Options options;

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// A board input level or an ADC channel level.
struct Input {
  uint8_t port;
  uint8_t pin;
  bool level;
};
void set_input(Input& in);
struct Analog {
  uint8_t channel;
  uint16_t level;
  uint64_t at;  // out: the virtual time of the change
};
void set_analog(Analog& a);

// The state of a PWM module.
struct PwmState {
  uint8_t module;
  bool running;
  bool tripped;
  uint16_t period;
  uint16_t cmpa;
  uint16_t cmpb;
  uint32_t adc_conversions0;
  // Trips forced by the firmware since the last clear: how many, the time of the first.
  uint32_t forced_trips;
  uint64_t first_forced_trip;
  bool clear_forced;  // in: start counting afresh after reading
};
void pwm_state(PwmState& s);

// The watchdog's control register (0: stopped, 3: interrupt and reset armed).
struct WdtState {
  uint32_t ctrl;
};
void wdt_state(WdtState& s);

// Changes the thinning of the line-voltage conversions in a running boot.
struct Divider {
  uint32_t divider;
};
void set_adc_divider(Divider& d);

}  // namespace cb_host
