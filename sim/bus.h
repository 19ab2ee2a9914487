#pragma once
// The bus process of the network simulation: one or two CAN lines, the boards as child
// processes (each an image's host program in bus mode, sim/bus_port.h, joined to the bus by a
// shared-memory channel, sim/bus_wire.h), and nodes of its own (the scenario's tester,
// socketcand clients). All boards advance together in lock-step virtual time, in slices of
// S (default 1 ms):
//
//   - At each slice boundary T every board has reported what each of its controllers offers
//     (bit rate, acknowledgement, the frame it would send now). The bus then runs its lines
//     from T on its own virtual clock, to the next point of the S grid or to the end of a
//     frame that is on a line at T + 1, whichever comes first. A board's frame takes part in
//     arbitration at a boundary only (T + 1 tick), as known from the report: a frame a board
//     queues waits for the next boundary (at most one slice), while frames already queued
//     follow each other back to back, since a frame's end is a boundary. The bus's own nodes
//     (tester, socketcand clients, stand-in peers) take part at the same boundaries and no
//     others, so neither side can take a line that falls idle between two boundaries.
//   - Arbitration is by identifier over every node of the line (all boards, the tester, the
//     clients); a frame takes the time of its bits, stuff bits included, at the bit rate
//     (125 kbit/s: ~0.46 ms for a heartbeat, ~1 ms for 8 data bytes); it is acknowledged only
//     if another connected node at that rate acknowledges, else the sender sees an
//     acknowledgement error and sends it again; a line can be cut or shorted, a node silenced
//     (cut off alone).
//   - The bus grants each board the slice with the events of its controllers (frame started,
//     its result, frame received) at their exact times; the board runs to T + S replaying
//     them, and reports again.
// A run therefore depends only on its inputs: two runs of the same scenario give the same
// frames at the same virtual times. Frames from socketcand clients enter at the slice
// boundary after they arrive, so runs with a live client depend on the client's timing.
//
// Paced mode holds virtual time to the wall clock (interactive use, live tools): the bus
// never runs ahead of it, and falls behind only when the boards are slower than real time.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/can_line.h"

namespace sim {

class Socketcand;

// A frame as the lines carried it (acknowledged), in the order the frames ended.
struct Carried {
  uint64_t end_us;
  unsigned line;  // 0 or 1
  fw::host::CanFrame frame;
};

using fw::host::candump_line;

class Bus {
 public:
  Bus(unsigned lines, uint64_t slice_us, uint32_t bit_rate = 125000);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  unsigned lines() const { return static_cast<unsigned>(lines_.size()); }
  uint64_t now_us() const;
  uint32_t bit_rate() const { return bit_rate_; }

  // Starts a board program (argv[0] the program); the bus appends "--bus-fd N". Boards join
  // before the first slice. Returns the board's index, or -1 with the reason in error().
  int add_board(const std::string& name, const std::vector<std::string>& argv);
  int board(const std::string& name) const;
  const std::string& board_name(int b) const;
  size_t boards() const { return boards_.size(); }

  // Runs whole slices until at least `us` later. False if a board failed (see error()).
  bool run_for_us(uint64_t us);
  bool step();

  // Line and node faults, effective at once (between slices).
  void set_fault(unsigned line, fw::host::CanLine::Fault f);
  void set_connected(int board, unsigned line, bool connected);
  // The board loses power at the next boundary and starts again from its entry.
  void power_cycle(int board);

  // The bus's own node on each line (the scenario's tester): sends in order, acknowledges
  // unless listen-only.
  void send(unsigned line, const fw::host::CanFrame& f);
  void set_tester_acknowledges(bool a);
  size_t tester_queued(unsigned line) const;

  // Nodes of the bus process on a line (socketcand clients, stand-in peers); attach/detach
  // between slices. Their frames enter arbitration at the boundaries, as the boards' do.
  void attach(unsigned line, fw::host::CanNode* node);
  void detach(unsigned line, fw::host::CanNode* node);
  void request(unsigned line);
  // Cuts a bus node off its line alone (as set_connected does for a board), or reconnects it.
  void set_connected(unsigned line, fw::host::CanNode* node, bool connected);

  // Every acknowledged frame, also written to the trace file if one is open.
  const std::vector<Carried>& carried() const { return carried_; }
  std::function<void(const Carried&)> on_carried;
  bool open_trace(const std::string& path);

  // Virtual time follows the wall clock at `speed` (0: as fast as the boards run).
  void set_paced(double speed);
  // A socketcand endpoint on 127.0.0.1 (port 0: any free port); returns the port or -1.
  int listen_socketcand(int port);
  int socketcand_port() const;
  size_t socketcand_clients() const;

  const std::string& error() const { return error_; }
  uint64_t slices() const { return slices_; }

  // What the lines carried: acknowledged frames, and the bit times of every attempt (an
  // unacknowledged frame takes the line as long).
  struct LineLoad {
    uint64_t frames = 0;
    uint64_t bits = 0;
  };
  const LineLoad& load(unsigned line) const { return load_[line < 2 ? line : 0]; }
  // Processor time (user and system, s) a board's processes have used so far: its program and
  // the boots it runs; -1 when it cannot be read.
  double board_cpu_seconds(int board) const;
  // Wall time (s) a board has spent running its slices, and the bus its own work: what is
  // left of the run is waiting, so the busiest process sets the speed.
  double board_busy_seconds(int board) const;
  double bus_busy_seconds() const { return static_cast<double>(busy_ns_) * 1e-9; }

 private:
  struct Proxy;
  struct Board;
  struct Local;
  bool collect_reports();
  void service_io(int timeout_ms);

  std::vector<std::unique_ptr<fw::host::CanLine>> lines_;
  std::vector<std::unique_ptr<fw::host::CanProbe>> testers_;
  std::vector<std::unique_ptr<Local>> locals_;
  // Offers of every node hold up to this tick: the arbitration at the present boundary.
  uint64_t offers_until_ = 0;
  std::vector<std::unique_ptr<Board>> boards_;
  std::unique_ptr<Socketcand> socketcand_;
  uint64_t slice_ticks_;
  uint32_t bit_rate_;
  uint64_t slices_ = 0;
  std::vector<Carried> carried_;
  LineLoad load_[2];
  uint64_t busy_ns_ = 0;
  FILE* trace_ = nullptr;
  double speed_ = 0;
  double pace_wall0_ = 0;
  uint64_t pace_virtual0_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace sim
