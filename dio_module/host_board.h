#pragma once
// The I/O module on the host: the GD32 models (clock unit, GPIO, stopwatch, periodic timers,
// CAN, EEPROM, real-time clock, optionally the SD card) and its CAN line with a peer that
// acknowledges and records what the module sends. Runs in the boot process.
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/host/can_line.h"

namespace dio_host {

// Set before the boot starts: SD-card image file ("" no card), whether every frame is printed
// in candump's log format, and the socket to a network simulation's bus (-1: standalone).
struct Options {
  char sd_image[200];
  bool print_frames;
  int bus_fd;
};
extern Options options;

void setup();
fw::host::BootConfig config();

struct Seen {
  uint32_t frames;
  uint32_t heartbeats;  // 0x700 + node
  uint64_t first_heartbeat_tick;
  uint8_t last_heartbeat_state;
  uint32_t tpdo1;       // 0x180 + node
};
void seen(Seen& s);

struct Send {
  fw::host::CanFrame frame;
};
void send(Send& s);

struct LastFrame {
  uint16_t id;
  bool found;
  fw::host::CanFrame frame;
};
void last_frame(LastFrame& q);

// The converters' raw results that the stand-in for the ADCs and their DMA writes into the
// driver's result slots every 100 us (slot order of the conversion plan). At start the supplies
// read their nominal 2048 counts, everything else 0.
struct AdcRaw {
  uint16_t slot[9];
};
void set_adc_raw(AdcRaw& r);

// Level of a pin of port C (the LEDs) as the module drives it.
struct Pin {
  unsigned pin;
  bool level;
};
void port_c_pin(Pin& p);

}  // namespace dio_host
