#pragma once
// The bus process of the network simulation: one or two CAN lines, the boards as child
// processes (each an image's host program in bus mode, sim/bus_port.h), and nodes of its own
// (the scenario's tester, socketcand clients). All boards advance together in lock-step
// virtual time, slice by slice:
//
//   - At each slice boundary T every board has reported the frame each of its controllers
//     offers. The bus then runs its lines from T to T + S on its own virtual clock: a board's
//     frame can win arbitration only at the boundary (T + 1 tick), so a board's frame waits at
//     most one slice before it takes part; the bus's own nodes (tester, socketcand clients)
//     can start a frame at any instant. Arbitration is by identifier over every node of the
//     line; a frame takes the time of its bits at the bit rate (125 kbit/s: ~0.4 ms for a
//     heartbeat, ~1 ms for 8 data bytes); it is acknowledged only if another connected node
//     at that rate acknowledges; a line can be cut or shorted, a node silenced (cut off alone).
//   - The bus grants each board the slice with the events of its controllers (started,
//     result, received) at their exact times; the board runs to T + S replaying them, and
//     reports again.
// A run therefore depends only on its inputs: two runs of the same scenario give the same
// frames at the same virtual times. Frames from socketcand clients enter at the slice boundary
// after they arrive, so runs with a live client depend on the client's timing.
//
// Paced mode holds virtual time to the wall clock (for interactive use and live tools).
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

// Writes one frame in candump's log format: "(1.234567) can0 181#0011AA".
std::string candump_line(uint64_t us, unsigned line, const fw::host::CanFrame& f);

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

  // Nodes of the bus process on a line (socketcand clients); attach/detach between slices.
  void attach(unsigned line, fw::host::CanNode* node);
  void detach(unsigned line, fw::host::CanNode* node);
  void request(unsigned line);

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

 private:
  struct Proxy;
  struct Board;
  bool collect_reports();
  void service_io(int timeout_ms);

  std::vector<std::unique_ptr<fw::host::CanLine>> lines_;
  std::vector<std::unique_ptr<fw::host::CanProbe>> testers_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::unique_ptr<Socketcand> socketcand_;
  uint64_t slice_ticks_;
  uint32_t bit_rate_;
  uint64_t slices_ = 0;
  std::vector<Carried> carried_;
  FILE* trace_ = nullptr;
  double speed_ = 0;
  double pace_wall0_ = 0;
  uint64_t pace_virtual0_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace sim
