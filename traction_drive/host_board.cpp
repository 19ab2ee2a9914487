#include "traction_drive/host_board.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/rtc_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/timer_model.h"
#include "platform/k1921/models/user_flash_model.h"
#include "sim/bus_port.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_sys.h"

namespace td_host {

Options options = {.flash_file = {}, .print_frames = false, .bus_fd = -1, .self_ident1 = 0, .self_ident2 = 1,
                   .carrier_hz = 0};

namespace {
constexpr uint32_t kBitRate = 125000;

struct Rx {
  uint16_t id;
  uint64_t end;
  fw::host::CanFrame f;
};

struct Board {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  k1921::model::Timers timers;
  k1921::model::Rtc rtc;
  k1921::model::UserFlash flash{options.flash_file};
  k1921::model::CanModule can;
  fw::host::CanLine lines[2];
  fw::host::CanProbe peers[2]{fw::host::CanProbe(kBitRate), fw::host::CanProbe(kBitRate)};
  Seen seen{};
  std::vector<Rx> rx[2];
  bool carrier = true;
};
Board* g_board = nullptr;

void record(unsigned line, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Seen& s = g_board->seen;
  ++s.frames[line];
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    ++s.heartbeats[line];
    s.last_heartbeat_state[line] = f.data[0];
  }
  g_board->rx[line].push_back(Rx{static_cast<uint16_t>(f.id), end, f});
  if (options.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, line, f).c_str());
  }
}

void carrier_event() {
  if (!g_board->carrier) return;
  fw::host::nvic().set_pending(TD_IRQ_FAST);
  fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
}
}  // namespace

void setup() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  g_board = new Board();
  g_board->gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, options.self_ident1 != 0);
  g_board->gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, options.self_ident2 != 0);
  // Driver fault inputs are active low: healthy drivers hold them high.
  for (unsigned pin : {8u, 9u, 12u, 13u, 14u}) g_board->gpio.set_input(4, pin, true);
  if (options.carrier_hz != 0) fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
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
  c.pass_ticks = 2000;
  if (options.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void seen(Seen& s) { s = g_board->seen; }

void send(Send& s) { g_board->peers[s.line & 1].send(g_board->lines[s.line & 1], s.frame); }

void received(Received& q) {
  q.count = 0;
  for (const Rx& r : g_board->rx[q.line & 1]) {
    if (r.id != q.id) continue;
    if (q.count == 0) q.first_tick = r.end;
    if (q.count < 20) q.ticks[q.count] = r.end;
    q.last_tick = r.end;
    q.last = r.f;
    ++q.count;
  }
}

void carrier(Carrier& c) {
  const bool was = g_board->carrier;
  g_board->carrier = c.run;
  if (c.run && !was && options.carrier_hz != 0) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
  }
}

}  // namespace td_host
