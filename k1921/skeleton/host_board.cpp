#include "k1921/skeleton/host_board.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "canopen/co_hooks.h"
#include "canopen/co_odvars.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/rtc_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/timer_model.h"
#include "platform/k1921/models/user_flash_model.h"
#include "sim/bus_port.h"

namespace skeleton_host {

Options options = {.flash_file = {}, .print_frames = false, .node_id = 0, .bus_fd = -1};

namespace {
constexpr uint32_t kBitRate = 125000;  // the stack's default bit-rate code 3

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
};
Board* g_board = nullptr;  // lives as long as the boot process

void record(unsigned line, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Seen& s = g_board->seen;
  ++s.frames[line];
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    if (s.heartbeats[line]++ == 0) s.first_heartbeat_tick[line] = end;
    s.last_heartbeat_state[line] = f.data[0];
  }
  if (options.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, line, f).c_str());
  }
}
// The node-ID override takes effect where the channel start has restored its parameters and
// before the identifiers are derived from the node ID.
void (*g_restore)(TCo_OdVars*, uint16_t, uint16_t) = nullptr;
void restore_with_node_id(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  if (g_restore != nullptr) g_restore(ppc, t, r);
  ppc->co_nodeID = options.node_id;
}
}  // namespace

void setup() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the boot process may be ended at any time
  g_board = new Board();
  if (options.node_id != 0) {
    g_restore = co_hooks.paramInstauration;
    co_hooks.paramInstauration = restore_with_node_id;
  }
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
  c.pass_ticks = 2000;  // 20 us per background pass
  // On a bus the boot waits for the other boards (and for tools in paced runs) as long as the
  // bus lives.
  if (options.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void seen(Seen& s) { s = g_board->seen; }

void send(Send& s) { g_board->peers[s.line & 1].send(g_board->lines[s.line & 1], s.frame); }

void last_frame(LastFrame& q) {
  q.found = false;
  for (const auto& f : g_board->peers[q.line & 1].received()) {
    if (f.id == q.id) {
      q.frame = f;
      q.found = true;
    }
  }
}

}  // namespace skeleton_host
