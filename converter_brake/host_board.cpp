#include "converter_brake/host_board.h"

#include "platform/host/vclock.h"

namespace cb_host {

Options options = {.unit = 0, .adc_divider = 1};

namespace {
// The board's inputs at their healthy levels: driver faults and the external trip are active
// low, the temperature multiplexer rests in position 3.
void healthy_inputs(k1921::host::Models& m) {
  k1921::model::Gpio& g = m.gpio;
  k1921::model::Adc& a = m.adc;
  g.set_input(0, 8, true);
  g.set_input(0, 9, true);
  g.set_input(4, 12, true);
  g.set_input(4, 13, true);
  g.set_input(4, 14, true);
  g.set_input(4, 9, options.unit != 0);
  // Analogue levels at rest: no currents (mid-scale), 800 V DC link, 825 V line, input
  // discharged, both modules at about 40 degrees C, the supply monitors at mid-range.
  a.set_channel(0, 2048);
  a.set_channel(4, 2048);
  a.set_channel(15, 1986);
  a.set_channel(13, 965);
  a.set_channel(14, 0);
  a.set_channel(6, 529);
  a.set_channel(7, 529);
  for (unsigned c : {10u, 18u, 19u}) a.set_channel(c, 2048);
  m.pwm.set_soc_divider(0, options.adc_divider);
}

void add_options(sim::CommandLine& cli) {
  cli.add_number("--unit", "0|1", "unit-identity input: 0 node 6, 1 node 11", 0, 1,
                 [](uint64_t v) { options.unit = static_cast<uint8_t>(v); });
  cli.add_number("--adc-divider", "N", "line-voltage conversions every N-th 5 us period, for long runs", 1,
                 UINT32_MAX, [](uint64_t v) { options.adc_divider = static_cast<uint32_t>(v); });
}
}  // namespace

const k1921::host::BoardSpec kBoard = {
    .summary = "converter_brake on the K1921 models: input converter and brake chopper on both CAN lines.",
    .pass_ticks = 5000,  // 50 us per background pass
    .node_option = false,
    .inputs = healthy_inputs,
    .options = add_options,
};

fw::host::BootConfig config() { return k1921::host::config(kBoard); }

void set_input(Input& in) { k1921::host::models().gpio.set_input(in.port, in.pin, in.level); }

void set_analog(Analog& a) {
  k1921::host::models().adc.set_channel(a.channel, a.level);
  a.at = fw::host::clock().now();
}

void pwm_state(PwmState& s) {
  k1921::host::Models& m = k1921::host::models();
  k1921::model::Pwm& p = m.pwm;
  s.running = p.running(s.module);
  s.tripped = p.tripped(s.module);
  s.period = p.period(s.module);
  s.cmpa = p.cmpa(s.module);
  s.cmpb = p.cmpb(s.module);
  s.adc_conversions0 = m.adc.conversions(0);
  s.forced_trips = p.forced_trips(s.module);
  s.first_forced_trip = p.first_forced_trip(s.module);
  if (s.clear_forced) p.clear_forced(s.module);
}

void set_adc_divider(Divider& d) { k1921::host::models().pwm.set_soc_divider(0, d.divider); }

void wdt_state(WdtState& s) { s.ctrl = k1921::host::models().wdt.ctrl(); }

}  // namespace cb_host
