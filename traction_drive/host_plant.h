#pragma once
// The drive's virtual motor and inverter (traction_drive/plant) on its host board: created
// in every boot with the parameters set here before the boot starts (by the command line or
// a test), and the probes a test calls inside a running boot (Boot::call).
#include "k1921/host/board.h"
#include "traction_drive/plant/plant.h"

namespace td_host {

extern td_plant::Params plant_params;

// Attaches a new plant to the board's models (in the boot's set-up).
void attach_plant(k1921::host::Models& m);
// Adds the plant's options to the drive's command line.
void add_plant_options(sim::CommandLine& cli);

// Probes inside a boot.
struct PlantState {
  td_plant::State s;
};
void plant_state(PlantState& q);
struct PlantLoad {
  double torque_nm;
};
void plant_load(PlantLoad& q);
// A fault of the power stage or the sensor: the terminal short (on or off), a position-sensor
// channel stuck low (0-2, or -1 for none), the shaft held at a speed (or released).
struct PlantFault {
  enum Kind : uint8_t { terminal_short, stuck_channel, hold_speed } kind;
  int channel;
  bool on;
  double rpm;
};
void plant_fault(PlantFault& q);
// The time each output of the three phase timers was high since the last call, in core ticks.
struct PlantOutputs {
  uint64_t high_a[3], high_b[3];
};
void plant_outputs(PlantOutputs& q);
// An ADC input held at a level (0xFFFF: back to the plant).
void plant_override_input(unsigned input, uint16_t raw);

}  // namespace td_host
