/*
 * Owns the simulated motor and inverter of the host board and passes test requests on to it. The
 * command-line options write into plant_params, and attach_plant builds the plant from those
 * values on the board's models. The probes then work on that plant through g_plant without
 * checking it, so they may be called only after attach_plant.
 */
#include "traction_drive/host_plant.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace td_host {

td_plant::Params plant_params;

namespace {
std::unique_ptr<td_plant::Plant> g_plant;  // in the boot

// The board's converter: its sequence of thirteen inputs, averaged, is ready 2 us after the
// start.
constexpr uint64_t kConversionTicks = 200;

// A number within [min, max] from one word.
bool parse_real(const char* w, double min, double max, double& out) {
  char* end = nullptr;
  const double v = std::strtod(w, &end);
  // Refuses text without a number, text with anything after the number, and values outside the
  // range. The range test is written negated so that NaN, which fails every comparison, is refused
  // too.
  if (end == w || *end != '\0' || !(v >= min && v <= max)) return false;
  out = v;
  return true;
}

// Adds an option that stores one number in the parameter chosen by the member pointer. The limits
// and the pointer are captured by value because the handler runs after this function has returned.
void real_option(sim::CommandLine& cli, const char* name, const char* arg, const char* help, double min, double max,
                 double td_plant::Params::*field) {
  cli.add(name, arg, help, [min, max, field](char* const* w) -> const char* {
    double v = 0;
    if (!parse_real(w[0], min, max, v)) return "out of range";
    plant_params.*field = v;
    return nullptr;
  });
}
}  // namespace

void attach_plant(k1921::host::Models& m) {
  m.adc.set_conversion_ticks(kConversionTicks);
  g_plant = std::make_unique<td_plant::Plant>(td_plant::Plant::Models{&m.pwm, &m.adc, &m.cap, &m.qep, &m.gpio},
                                              plant_params);
}

void add_plant_options(sim::CommandLine& cli) {
  cli.add("--motor", "sm|im",
          "the machine on the inverter: synchronous with the position sensor (default) or induction with the encoder",
          [](char* const* w) -> const char* {
            if (!std::strcmp(w[0], "sm")) {
              plant_params.machine = td_plant::Machine::synchronous;
            } else if (!std::strcmp(w[0], "im")) {
              plant_params.machine = td_plant::Machine::induction;
            } else {
              return "must be sm or im";
            }
            return nullptr;
          });
  real_option(cli, "--load", "NM", "load torque on the shaft against positive speed (default 0)", -20000, 20000,
              &td_plant::Params::T_load);
  real_option(cli, "--inertia", "KGM2", "inertia of the machine and its load (default 5)", 0.01, 10000,
              &td_plant::Params::J);
  real_option(cli, "--speed", "RPM", "speed of the shaft at start (default 0)", -10000, 10000,
              &td_plant::Params::speed_rpm);
  cli.add("--hold-speed", "", "a dynamometer holds the shaft at the --speed", [](char* const*) -> const char* {
    plant_params.hold_speed = true;
    return nullptr;
  });
  real_option(cli, "--source", "V", "voltage of the DC-link source (default 1000)", 0, 2000,
              &td_plant::Params::U_source);
  real_option(cli, "--capacitor", "F", "DC-link capacitance (default 0.005)", 1e-5, 1.0, &td_plant::Params::C);
}

void plant_state(PlantState& q) { q.s = g_plant->state(); }

void plant_override_input(unsigned input, uint16_t raw) {
  // The plant takes a negative level as no override, so 0xFFFF becomes -1; any other value
  // replaces the computed level at each sampling.
  g_plant->override_input(input, raw == 0xFFFF ? -1 : static_cast<int>(raw));
}

// Reading also clears the plant's totals, so each call gives the time since the one before.
void plant_outputs(PlantOutputs& q) { g_plant->outputs_since(q.high_a, q.high_b); }

void plant_load(PlantLoad& q) { g_plant->set_load_torque(q.torque_nm); }

void plant_fault(PlantFault& q) {
  switch (q.kind) {
    case PlantFault::terminal_short: g_plant->set_short(q.on); break;
    // Uses only the channel and ignores the on flag; -1 matches no channel and so ends the fault.
    case PlantFault::stuck_channel: g_plant->set_stuck_sensor_channel(q.channel); break;
    case PlantFault::hold_speed:
      // On release the shaft keeps the speed it had and moves freely from there, since the plant
      // reads speed_rpm in its steps only while holding.
      g_plant->params().hold_speed = q.on;
      g_plant->params().speed_rpm = q.rpm;
      break;
  }
}

}  // namespace td_host
