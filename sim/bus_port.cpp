#include "sim/bus_port.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/host/boot.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"
#include "sim/bus_wire.h"

namespace sim {
namespace {

using fw::host::CanFrame;
using fw::host::CanNode;
using fw::host::clock;


// What outlives a boot: the next boundary the bus waits for. A boot that starts after a reset
// reports at that boundary, so the bus sees no gap in the board's reports.
struct Persistent {
  uint64_t next_sync;
  uint64_t busy_ns;  // wall time spent running slices, over every boot
};

struct Port {
  wire::Channel* ch = nullptr;
  int64_t slice_from_ns = 0;  // when the board began to run its present slice
  uint32_t grants_seen = 0;
  Persistent* keep = nullptr;
  unsigned count = 0;
  CanNode* nodes[wire::kMaxNodes]{};
  uint8_t node_line[wire::kMaxNodes]{};
  bool sending[wire::kMaxNodes]{};
};
Port* g_port = nullptr;  // lives as long as the boot process

// Board ticks and wire ticks (kWireHz); the core clocks of the boards (100 and 200 MHz) make
// boundaries and event times convert exactly. The products are taken in 128 bits, since a
// long run's tick counts times a clock rate leave 64 bits.
uint64_t to_wire(uint64_t ticks) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * wire::kWireHz / clock().hz());
}
uint64_t from_wire(uint64_t t) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * clock().hz() / wire::kWireHz);
}

[[noreturn]] void bus_lost() {
  // The bus ended the run (or died): the board has no network left to run in.
  _exit(0);
}

void replay(const wire::Event& e) {
  Port& p = *g_port;
  if (e.node >= p.count) return;
  CanNode* n = p.nodes[e.node];
  switch (e.kind) {
    case wire::EventKind::started: {
      // The bus took the frame the node offered at the boundary. A node whose choice changed
      // since (it was reset, or queued a more urgent frame in the tick before arbitration)
      // does not own this frame; its own frame stays queued.
      CanFrame now{};
      const CanFrame sent = wire::from_wire(e.frame);
      p.sending[e.node] = n->can_bit_rate() != 0 && n->can_offer(now) && now == sent;
      if (p.sending[e.node]) n->can_started(now);
      break;
    }
    case wire::EventKind::finished:
      if (p.sending[e.node]) {
        p.sending[e.node] = false;
        n->can_finished(static_cast<fw::host::CanTxResult>(e.result));
      }
      break;
    case wire::EventKind::received:
      if (n->can_bit_rate() != 0) n->can_received(wire::from_wire(e.frame));
      break;
  }
}

void sync() {
  Port& p = *g_port;
  wire::Report& r = p.ch->report;
  if (p.slice_from_ns != 0) p.keep->busy_ns += static_cast<uint64_t>(wire::mono_ns() - p.slice_from_ns);
  r.time = to_wire(clock().now());
  r.busy_ns = p.keep->busy_ns;
  r.count = p.count;
  for (unsigned k = 0; k < p.count; ++k) {
    CanNode* n = p.nodes[k];
    wire::NodeState& s = r.nodes[k];
    s.line = p.node_line[k];
    s.bit_rate = n->can_bit_rate();
    s.acks = n->can_acknowledges() ? 1 : 0;
    CanFrame f{};
    s.offers = (s.bit_rate != 0 && n->can_offer(f)) ? 1 : 0;
    s.frame = wire::to_wire(f);
  }
  wire::post(p.ch->to_bus);
  // The bus lives as long as this process: its death ends the board's processes.
  if (!wire::wait(p.ch->to_board, p.grants_seen, [] { return true; })) bus_lost();
  p.slice_from_ns = wire::mono_ns();

  const wire::Grant& g = p.ch->grant;
  p.keep->next_sync = from_wire(g.until);
  if (g.command == wire::Command::quit) bus_lost();
  if (g.command == wire::Command::power_cycle) {
    // Power off at the boundary: RAM cleared, the next boot starts here.
    fw::host::machine().reset_hardware(fw::host::ResetKind::power);
    fw::host::machine().request_software_reset();
    bus_lost();  // only outside a boot runner
  }
  const uint32_t count = g.count < wire::kMaxEvents ? g.count : wire::kMaxEvents;
  for (uint32_t i = 0; i < count; ++i) {
    const wire::Event e = g.events[i];
    clock().schedule_at(from_wire(e.time), [e] { replay(e); });
  }
  clock().schedule_at(p.keep->next_sync, sync);
}

// The image left the application (it handed over to another program, which the simulation
// does not run): the board keeps its place in the lock-step, silent, until the bus power
// cycles it or ends the run.
[[noreturn]] void halted_on_bus() {
  Port& p = *g_port;
  for (;;) {
    wire::Report& r = p.ch->report;
    r.time = to_wire(p.keep->next_sync);
    r.count = p.count;
    for (unsigned k = 0; k < p.count; ++k) r.nodes[k] = wire::NodeState{p.node_line[k], 0, 0, 0, 0, {}};
    wire::post(p.ch->to_bus);
    if (!wire::wait(p.ch->to_board, p.grants_seen, [] { return true; })) bus_lost();
    const wire::Grant& g = p.ch->grant;
    p.keep->next_sync = from_wire(g.until);
    if (g.command == wire::Command::quit) bus_lost();
    if (g.command == wire::Command::power_cycle) {
      // The halted boot's clock stood still; the next boot starts at the bus's time, with
      // nothing of this boot left to happen.
      const uint64_t boundary = from_wire(r.time);
      fw::host::machine().reset_hardware(fw::host::ResetKind::power);
      clock().restart();
      clock().advance_to(boundary);
      fw::host::machine().request_software_reset();
      bus_lost();
    }
  }
}

}  // namespace

void bus_port_start(int fd, fw::host::CanLine* const* lines, unsigned count) {
  // This boot ends with the board's program, which ends with the bus.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  void* m = mmap(nullptr, sizeof(wire::Channel), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    std::perror("bus port: cannot map the channel to the bus");
    bus_lost();
  }
  g_port = new Port();
  Port& p = *g_port;
  p.ch = static_cast<wire::Channel*>(m);
  if (p.ch->magic != wire::kChannelMagic) {
    std::fprintf(stderr, "bus port: fd %d is no channel to a bus\n", fd);
    bus_lost();
  }
  // No grant is outstanding when a boot starts: the last one went to the boot before.
  p.grants_seen = wire::seq_of(p.ch->to_board);
  p.keep = reinterpret_cast<Persistent*>(fw::host::nv_region("sim.bus_port", sizeof(Persistent)));
  for (unsigned l = 0; l < count; ++l) {
    lines[l]->set_external(true);
    for (size_t i = 0; i < lines[l]->node_count() && p.count < wire::kMaxNodes; ++i) {
      p.node_line[p.count] = static_cast<uint8_t>(l);
      p.nodes[p.count++] = lines[l]->node(i);
    }
  }
  fw::host::machine().set_boot_halt_handler([] { halted_on_bus(); });
  // The first boot reports at t = 0; later boots at the boundary the bus waits for.
  clock().schedule_at(p.keep->next_sync, sync);
}

}  // namespace sim
