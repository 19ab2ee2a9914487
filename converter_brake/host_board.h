#pragma once
// The converter_brake board on the host: the chip's models (system control, GPIO, timers,
// user flash, CAN module, PWM, ADC, watchdog), the board's inputs at their healthy levels,
// both CAN lines with a peer on each that acknowledges and records what the board sends (or,
// in bus mode, the lines joined to a network simulation). Runs in the boot process.
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/host/can_line.h"

namespace cb_host {

// Set before the boot starts: parameter flash backing file ("" keeps it in memory only),
// whether every frame is printed in candump's log format, the unit-identity input (0: node 6,
// 1: node 11), the socket to a network simulation's bus (-1: standalone) and, for long runs,
// a thinning of the line-voltage conversions (1: every 5 us as on the chip; n: every n-th).
struct Options {
  char flash_file[200];
  bool print_frames;
  uint8_t unit;
  int bus_fd;
  uint32_t adc_divider;
};
extern Options options;

void setup();
fw::host::BootConfig config();

// What the peers saw, read from the stopped boot through Boot::call.
struct Seen {
  uint32_t frames[2];
  uint32_t heartbeats[2];
  uint8_t last_heartbeat_state[2];
};
void seen(Seen& s);

struct Send {
  uint8_t line;
  fw::host::CanFrame frame;
};
void send(Send& s);

// Times (core ticks) of the frames of one identifier received by the peer of a line.
struct Times {
  uint8_t line;
  uint16_t id;
  uint32_t count;
  uint64_t at[24];  // the first 24
  fw::host::CanFrame last;
};
void frame_times(Times& t);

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
