#pragma once
// Messages between the bus process and the boards' ports (one SOCK_SEQPACKET socket per
// board; one message per packet). Binary, fixed layout: both ends are built from this header.
//
// One slice of lock-step time, from boundary T to T + S:
//   board -> bus  Report(T): each node's bit rate, acknowledgement and the frame it offers now
//   bus           decides the lines for (T, T + S] from the reports
//   bus -> board  Grant(T + S): what happened to the board's nodes in (T, T + S], with times
//   board         runs to T + S, replaying each event at its time, then reports again
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/host/can_line.h"

namespace sim::wire {

inline constexpr unsigned kMaxNodes = 8;    // nodes of one board, over all its lines
inline constexpr unsigned kMaxEvents = 48;  // events of one grant packet (more packets follow)

struct Frame {
  uint16_t id;
  uint8_t dlc;
  uint8_t rtr;
  uint8_t data[8];
};
static_assert(sizeof(Frame) == 12);

inline Frame to_wire(const fw::host::CanFrame& f) {
  Frame w{f.id, f.dlc, static_cast<uint8_t>(f.rtr ? 1 : 0), {}};
  for (unsigned i = 0; i < 8; ++i) w.data[i] = f.data[i];
  return w;
}
inline fw::host::CanFrame from_wire(const Frame& w) {
  fw::host::CanFrame f;
  f.id = w.id;
  f.dlc = w.dlc;
  f.rtr = w.rtr != 0;
  for (unsigned i = 0; i < 8; ++i) f.data[i] = w.data[i];
  return f;
}

struct NodeState {
  uint8_t line;      // 0 or 1
  uint8_t acks;      // acknowledges what it receives
  uint8_t offers;    // has a frame to send
  uint8_t pad;
  uint32_t bit_rate;  // 0: takes no part in traffic
  Frame frame;        // the frame it offers
};

struct Report {
  uint32_t magic;  // kReportMagic
  uint32_t count;
  uint64_t time;  // the boundary this report is for
  NodeState nodes[kMaxNodes];
};
inline constexpr uint32_t kReportMagic = 0x52505442u;

enum class EventKind : uint8_t { started, finished, received };
enum class Command : uint32_t { none, power_cycle, quit };

struct Event {
  uint64_t time;
  uint8_t node;  // index into the board's report
  EventKind kind;
  uint8_t result;  // fw::host::CanTxResult, for finished
  uint8_t pad;
  Frame frame;  // started, received
};

struct Grant {
  uint32_t magic;  // kGrantMagic
  uint32_t count;
  uint64_t until;   // the next boundary
  Command command;  // applied at the current boundary, before the events
  uint32_t more;    // another grant packet with further events follows
  Event events[kMaxEvents];
};
inline constexpr uint32_t kGrantMagic = 0x47545242u;

// Receives one packet, polling for up to spin_ns before it blocks: a slice's answer usually
// comes within microseconds, and a sleeping process takes far longer to wake. Returns what
// recv returns.
inline ssize_t recv_packet(int fd, void* buf, size_t size, int64_t spin_ns) {
  timespec t0{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (;;) {
    const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    if ((t.tv_sec - t0.tv_sec) * 1000000000 + (t.tv_nsec - t0.tv_nsec) > spin_ns) break;
  }
  return ::recv(fd, buf, size, 0);
}

}  // namespace sim::wire
