/*
 * Connects a board's CAN lines to a network bus when a bus descriptor was given, and otherwise to
 * local peers whose monitors count acknowledged frames and heartbeats. The free query functions
 * reach the running board through one shared pointer, which start() sets and the destructor
 * clears, so they abort the program when called outside that span. The counts in heard_ grow only
 * through record(), which the standalone branch of start() installs.
 */
#include "sim/board_lines.h"

#include <cstdio>
#include <cstdlib>

#include "platform/host/vclock.h"
#include "sim/bus_port.h"
#include "sim/host_program.h"

namespace sim {

namespace {
BoardLines* g_lines = nullptr;  // the board of this boot

BoardLines& lines() {
  if (g_lines == nullptr) {
    std::fprintf(stderr, "board lines: no board has started in this boot\n");
    std::abort();
  }
  return *g_lines;
}
}  // namespace

BoardLines::BoardLines(unsigned count) : count_(count > kMaxBoardLines ? kMaxBoardLines : count) {}

BoardLines::~BoardLines() {
  // A board started later may already own the pointer, so only the present owner clears it.
  if (g_lines == this) g_lines = nullptr;
}

void BoardLines::start() {
  g_lines = this;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the boot process may be ended at any time
  if (program.bus_fd >= 0) {
    fw::host::CanLine* ls[kMaxBoardLines] = {&lines_[0], &lines_[1]};
    bus_port_start(program.bus_fd, ls, count_);
    return;
  }
  for (unsigned l = 0; l < count_; ++l) {
    lines_[l].attach(&peers_[l]);
    lines_[l].set_monitor(
        [this, l](const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) { record(l, f, r, end); });
  }
}

void BoardLines::record(unsigned l, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Heard& h = heard_[l];
  ++h.frames;
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    // The post-increment stores the tick for the first heartbeat only, while the state below
    // follows each one.
    if (h.heartbeats++ == 0) h.first_heartbeat_tick = end;
    h.last_heartbeat_state = f.data[0];
  }
  if (program.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, l, f).c_str());
  }
}

void peer_seen(Seen& s) {
  s = Seen{};
  BoardLines& b = lines();
  for (unsigned l = 0; l < b.count(); ++l) {
    const BoardLines::Heard& h = b.heard(l);
    s.frames[l] = h.frames;
    s.heartbeats[l] = h.heartbeats;
    s.first_heartbeat_tick[l] = h.first_heartbeat_tick;
    s.last_heartbeat_state[l] = h.last_heartbeat_state;
  }
}

void peer_send(Send& s) {
  BoardLines& b = lines();
  const unsigned l = s.line < b.count() ? s.line : 0;
  b.peer(l).send(b.line(l), s.frame);
}

void peer_received(Received& q) {
  BoardLines& b = lines();
  const unsigned l = q.line < b.count() ? q.line : 0;
  const auto& frames = b.peer(l).received();
  const auto& at = b.peer(l).received_at();
  q.count = 0;
  // frames and at run in parallel. With 30 matches, count is 30, ticks holds the first 24 and
  // last_tick the 30th; with none, only count is written.
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].id != q.id) continue;
    if (q.count == 0) q.first_tick = at[i];
    if (q.count < 24) q.ticks[q.count] = at[i];
    q.last_tick = at[i];
    q.last = frames[i];
    ++q.count;
  }
}

}  // namespace sim
