#pragma once
// A K1921 board on the host, shared by every K1921 image: the chip's models, both CAN lines
// (local peers or a network simulation's bus, sim/board_lines.h), the parameter flash file and
// the command line. An image's host board says only what is its own:
//
//   const k1921::host::BoardSpec kBoard = {
//       .summary = "...",            // first line of --help
//       .pass_ticks = 2000,          // virtual cost of one background pass
//       .node_option = false,        // whether --node stores a node ID first
//       .inputs = set_inputs,        // its inputs at their resting levels, its plant
//       .options = add_options,      // its own options (--unit, --ident ...)
//   };
//   fw::host::BootConfig config() { return k1921::host::config(kBoard); }
//   int main(int argc, char** argv) { return k1921::host::program_main(argc, argv, kBoard, fw_image_main); }
//
// Runs in the boot process (platform/host/boot.h): each boot creates the board afresh.
#include <cstdint>

#include "platform/host/boot.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/qep_model.h"
#include "platform/k1921/models/rtc_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/timer_model.h"
#include "platform/k1921/models/user_flash_model.h"
#include "platform/k1921/models/wdt_model.h"
#include "sim/board_lines.h"
#include "sim/host_program.h"

namespace k1921::host {

// Every block of the chip that a K1921 image uses; a block the image leaves alone costs nothing.
struct Models {
  explicit Models(const char* flash_file) : flash(flash_file) {}
  model::SysCtl sysctl;
  model::Gpio gpio;
  model::Timers timers;
  model::Rtc rtc;
  model::UserFlash flash;
  model::CanModule can;
  model::Pwm pwm;
  model::Adc adc{pwm};
  model::Cap cap;
  model::Qep qep;
  model::Wdt wdt;
};

// Set before the boot starts (by the command line or a test).
struct Options {
  char flash_file[200];  // --flash FILE: parameter flash backing file ("": in memory only)
  uint16_t node_id;      // --node ID: stored in the parameter flash before the run (0: the flash as it is)
};
extern Options options;

struct BoardSpec {
  const char* summary;
  uint64_t pass_ticks;
  bool node_option;
  void (*inputs)(Models& m);               // null: none of its own
  void (*options)(sim::CommandLine& cli);  // null: none of its own
};

// The boot configuration of the board: its set-up creates the models and the lines, runs the
// board's inputs and starts the lines.
fw::host::BootConfig config(const BoardSpec& board);

// The board of the running boot.
Models& models();

// Stores a node ID in the board's parameter flash (options.flash_file) as a service tool does:
// a boot of the image on local peers, the node ID written into the first channel's dictionary
// (0x2000) and the block that holds it saved by the image itself, so that every later boot
// restores it as the stored node ID of both channels. Nothing is written when the flash
// already holds that node ID. False when the image did not start its channels or the save
// failed.
bool store_node_id(const BoardSpec& board, int (*image_main)(), uint16_t node);

// The host program of the image: the K1921 options (--flash, --node where offered), the
// image's own, and those of every host program (sim/host_program.h).
int program_main(int argc, char** argv, const BoardSpec& board, int (*image_main)());

}  // namespace k1921::host
