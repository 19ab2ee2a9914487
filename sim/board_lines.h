#pragma once
// The CAN lines of a board on the host, whatever its chip. The board's controller models
// attach to line(l); start() then either joins the lines to a network simulation's bus
// (program.bus_fd, sim/host_program.h) or puts a local peer on each line that acknowledges and
// records what the board sends, standing in for the rest of the network. Standalone programs
// print every frame in candump's log format. One board per boot: the queries below read the
// board of the running boot, from the test through Boot::call.
#include <cstdint>
#include <vector>

#include "platform/host/can_line.h"

namespace sim {

inline constexpr uint32_t kBoardBitRate = 125000;  // the stack's default bit-rate code 3
inline constexpr unsigned kMaxBoardLines = 2;

class BoardLines {
 public:
  explicit BoardLines(unsigned count);
  ~BoardLines();
  BoardLines(const BoardLines&) = delete;
  BoardLines& operator=(const BoardLines&) = delete;

  unsigned count() const { return count_; }
  fw::host::CanLine& line(unsigned l) { return lines_[l]; }
  fw::host::CanProbe& peer(unsigned l) { return peers_[l]; }
  // Call once the controllers are attached.
  void start();

  struct Heard {
    uint32_t frames = 0, heartbeats = 0;
    uint64_t first_heartbeat_tick = 0;
    uint8_t last_heartbeat_state = 0;
  };
  const Heard& heard(unsigned l) const { return heard_[l]; }

 private:
  void record(unsigned l, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end);
  unsigned count_;
  fw::host::CanLine lines_[kMaxBoardLines];
  fw::host::CanProbe peers_[kMaxBoardLines]{fw::host::CanProbe(kBoardBitRate), fw::host::CanProbe(kBoardBitRate)};
  Heard heard_[kMaxBoardLines];
};

// What the peers saw: every acknowledged frame on a line (the peer's own included) and the
// heartbeats (0x701..0x77F with one byte) among them, per line.
struct Seen {
  uint32_t frames[kMaxBoardLines];
  uint32_t heartbeats[kMaxBoardLines];
  uint64_t first_heartbeat_tick[kMaxBoardLines];
  uint8_t last_heartbeat_state[kMaxBoardLines];
};
void peer_seen(Seen& s);

// Sends a frame from the peer of a line.
struct Send {
  uint8_t line;
  fw::host::CanFrame frame;
};
void peer_send(Send& s);

// The frames of one identifier that the peer of a line received from the board: how many, the
// end tick of the first, of the last and of the first 24, and the last frame.
struct Received {
  uint8_t line;
  uint16_t id;
  uint32_t count;
  uint64_t first_tick, last_tick;
  uint64_t ticks[24];
  fw::host::CanFrame last;
};
void peer_received(Received& q);

}  // namespace sim
