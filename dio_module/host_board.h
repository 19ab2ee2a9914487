#pragma once
// The I/O module on the host: the GD32 models (clock unit, GPIO, stopwatch, periodic timers,
// ADCs with DMA1, the PWM timers, CAN, EEPROM, real-time clock, optionally the SD card), the
// module's wiring (host_wiring.h) and its CAN line (a local peer or a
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

// The module's wiring (host_wiring.h), for tests and tools: run inside the boot.
// Analogue input n (1-3) at its terminal, in volts (start: 0 V).
struct AnalogIn {
  unsigned n;
  double volts;
};
void analog_input(AnalogIn& a);
// The two supplies as the board measures them (start: 5.0 V and 3.3 V).
struct Supplies {
  double v5, v3_3;
};
void supplies(Supplies& s);
// A load at analogue output n (1, 2), in ohms; 0: open (the start).
struct OutputLoad {
  unsigned n;
  double ohms;
};
void output_load(OutputLoad& l);
// The voltage at analogue output n's terminal.
struct AnalogOut {
  unsigned n;
  double volts;
};
void analog_output(AnalogOut& a);
// The frequency output as PD15 carries it (0 Hz while it carries no running timer output).
struct FrequencyOut {
  double hz, duty;
  bool level;
};
void frequency_output(FrequencyOut& f);
// A pin: port base (GPIOA ...) and number; set_input_pin drives an input, pin_level reads what
// the pin carries.
struct Pin {
  uint32_t port;
  unsigned pin;
  bool level;
};
void set_input_pin(Pin& p);
void pin_level(Pin& p);
// Results DMA1 channel 0 has moved from the ADCs.
struct DmaTransfers {
  uint32_t count;
};
void dma_transfers(DmaTransfers& d);
// Update events of a periodic timer so far: index 0 TIMER1, 1 TIMER5, 2 TIMER6.
struct TimerUpdates {
  unsigned index;
  uint32_t count;
};
void timer_updates(TimerUpdates& t);

}  // namespace dio_host
