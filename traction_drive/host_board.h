#pragma once
// The traction drive board on the host: the chip's models, both CAN lines with a peer on each
// (standing in for the rest of the network), the self-identification inputs as wired in the
// vehicle, and optionally a 10 kHz event on the fast interrupt line in place of the PWM
// carrier, whose module sets up the real one. Bus mode joins a network simulation.
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/host/can_line.h"

namespace td_host {

struct Options {
  char flash_file[200];
  bool print_frames;
  int bus_fd;
  uint8_t self_ident1, self_ident2;  // levels of the two inputs
  uint32_t carrier_hz;               // 0: no fast interrupt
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

// Stops the carrier stand-in (as a stopped PWM timer would).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
