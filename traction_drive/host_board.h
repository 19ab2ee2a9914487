#pragma once
// The traction drive board on the host: the chip's models, both CAN lines with a peer on each
// (standing in for the rest of the network), the self-identification inputs as wired in the
// vehicle, the ADC inputs of a healthy board at rest, a position sensor that can be turned, and
// optionally the carrier's events on the fast and ADC-start interrupt lines at the period the
// drive programs into its phase-A timer. Bus mode joins a network simulation.
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/host/can_line.h"

namespace td_host {

struct Options {
  char flash_file[200];
  bool print_frames;
  int bus_fd;
  uint8_t self_ident1, self_ident2;  // levels of the two inputs
  uint32_t carrier_hz;               // 0: no fast interrupt; else the rate until the timer is set
};
extern Options options;

void setup();
fw::host::BootConfig config();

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

// Frames of one identifier a peer received: how many, the end tick of the first and of the
// last, and the last frame.
struct Received {
  uint8_t line;
  uint16_t id;
  uint32_t count;
  uint64_t first_tick, last_tick;
  fw::host::CanFrame last;
  uint64_t ticks[20];  // the first 20 end ticks
};
void received(Received& q);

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

// Stops the carrier stand-in (as a stopped PWM timer would).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
