#include "converter_brake/host_board.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/host/vclock.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/timer_model.h"
#include "platform/k1921/models/user_flash_model.h"
#include "platform/k1921/models/wdt_model.h"
#include "sim/bus_port.h"

namespace cb_host {

Options options = {.flash_file = {}, .print_frames = false, .unit = 0, .bus_fd = -1, .adc_divider = 1};

namespace {
constexpr uint32_t kBitRate = 125000;  // the stack's default bit-rate code 3

struct Board {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  k1921::model::Timers timers;
  k1921::model::UserFlash flash{options.flash_file};
  k1921::model::CanModule can;
  k1921::model::Pwm pwm;
  k1921::model::Adc adc{pwm};
  k1921::model::Wdt wdt;
  fw::host::CanLine lines[2];
  fw::host::CanProbe peers[2]{fw::host::CanProbe(kBitRate), fw::host::CanProbe(kBitRate)};
  Seen seen{};
  std::vector<std::pair<uint16_t, uint64_t>> rx[2];
};
Board* g_board = nullptr;  // lives as long as the boot process

void record(unsigned line, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Seen& s = g_board->seen;
  ++s.frames[line];
  g_board->rx[line].emplace_back(static_cast<uint16_t>(f.id), end);
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    ++s.heartbeats[line];
    s.last_heartbeat_state[line] = f.data[0];
  }
  if (options.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, line, f).c_str());
  }
}

// The board's inputs at their healthy levels: driver faults and the external trip are active
// low, the temperature multiplexer rests in position 3.
void healthy_inputs(k1921::model::Gpio& g, k1921::model::Adc& a) {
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
}
}  // namespace

void setup() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  g_board = new Board();
  healthy_inputs(g_board->gpio, g_board->adc);
  g_board->pwm.set_soc_divider(0, options.adc_divider);
  if (options.bus_fd >= 0) {
    fw::host::CanLine* lines[2] = {&g_board->lines[0], &g_board->lines[1]};
    for (unsigned l = 0; l < 2; ++l) g_board->can.attach(l, lines[l]);
    sim::bus_port_start(options.bus_fd, lines, 2);
    return;
  }
  for (unsigned l = 0; l < 2; ++l) {
    g_board->can.attach(l, &g_board->lines[l]);
    g_board->lines[l].attach(&g_board->peers[l]);
    g_board->lines[l].set_monitor(
        [l](const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) { record(l, f, r, end); });
  }
}

fw::host::BootConfig config() {
  fw::host::BootConfig c;
  c.setup = setup;
  c.pass_ticks = 5000;  // 50 us per background pass
  if (options.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void seen(Seen& s) { s = g_board->seen; }

void send(Send& s) { g_board->peers[s.line & 1].send(g_board->lines[s.line & 1], s.frame); }

void frame_times(Times& t) {
  t.count = 0;
  for (const auto& [id, at] : g_board->rx[t.line & 1]) {
    if (id != t.id) continue;
    if (t.count < 24) t.at[t.count] = at;
    ++t.count;
  }
  for (const auto& f : g_board->peers[t.line & 1].received()) {
    if (f.id == t.id) t.last = f;
  }
}

void set_input(Input& in) { g_board->gpio.set_input(in.port, in.pin, in.level); }

void set_analog(Analog& a) {
  g_board->adc.set_channel(a.channel, a.level);
  a.at = fw::host::clock().now();
}

void pwm_state(PwmState& s) {
  k1921::model::Pwm& p = g_board->pwm;
  s.running = p.running(s.module);
  s.tripped = p.tripped(s.module);
  s.period = p.period(s.module);
  s.cmpa = p.cmpa(s.module);
  s.cmpb = p.cmpb(s.module);
  s.adc_conversions0 = g_board->adc.conversions(0);
  s.forced_trips = p.forced_trips(s.module);
  s.first_forced_trip = p.first_forced_trip(s.module);
  if (s.clear_forced) p.clear_forced(s.module);
}

void set_adc_divider(Divider& d) { g_board->pwm.set_soc_divider(0, d.divider); }

void wdt_state(WdtState& s) { s.ctrl = g_board->wdt.ctrl(); }

}  // namespace cb_host
