#pragma once
// The traction master on the host: the chip's models, both CAN lines, and on each line a peer
// that acknowledges and records what the board sends (standing in for the rest of the
// network). Runs in the boot process (platform/host/boot.h).
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/host/can_line.h"

namespace tm_host {

// Set before the boot starts: parameter flash backing file ("" keeps it in memory only),
// whether every frame is printed in candump's log format, the node ID both channels take in
// place of the stored one (0: the stored one), and the socket to a network simulation's bus
// (-1: standalone, with a local peer on each line).
struct Options {
  char flash_file[200];
  bool print_frames;
  uint16_t node_id;
  int bus_fd;
};
extern Options options;

void setup();
fw::host::BootConfig config();

// What the peers saw, read from the stopped boot through Boot::call.
struct Seen {
  uint32_t frames[2];          // per line
  uint32_t heartbeats[2];      // 0x700 + node per line
  uint64_t first_heartbeat_tick[2];
  uint8_t last_heartbeat_state[2];
};
void seen(Seen& s);

// An input edge of a capture unit (the torque sensor is on unit 3), with its time stamp.
struct CaptureEdge {
  uint8_t unit;
  uint32_t stamp;
};
void capture_edge(CaptureEdge& e);

// The compare-B value of a PWM unit (the LEDs are on units 1 and 2).
struct PwmCompare {
  uint8_t unit;
  uint16_t value;
};
void pwm_cmpb(PwmCompare& q);

// The level an ADC channel converts (12 bits).
struct AdcLevel {
  uint8_t channel;
  uint16_t level;
};
void adc_channel(AdcLevel& a);

// Sends a frame on line 0 or 1 from the peer.
struct Send {
  uint8_t line;
  fw::host::CanFrame frame;
};
void send(Send& s);

// The last frame of the given identifier the peer on a line received.
struct LastFrame {
  uint8_t line;
  uint16_t id;
  bool found;
  fw::host::CanFrame frame;
};
void last_frame(LastFrame& q);

}  // namespace tm_host
