#pragma once
// The I/O module on the host: the GD32 models (clock unit, GPIO, stopwatch, periodic timers,
// CAN, EEPROM, real-time clock, optionally the SD card) and its CAN line (a local peer or a
// network simulation's bus, sim/board_lines.h). Runs in the boot process.
#include <cstdint>

#include "platform/host/boot.h"
#include "sim/board_lines.h"
#include "sim/host_program.h"

namespace dio_host {

// Set before the boot starts: the SD-card image file (--sd IMAGE; "": no card).
struct Options {
  char sd_image[200];
};
extern Options options;

fw::host::BootConfig config();
// The module's own options, for its host program.
void add_options(sim::CommandLine& cli);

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
