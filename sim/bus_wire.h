#pragma once
// What the bus process and a board's port exchange, in a shared-memory channel per board (a
// memfd the board inherits; its number is the board program's --bus-fd). Both ends are built
// from this header. The two sides take turns, one message at a time in each direction:
//
//   board -> bus  Report(T): each node's bit rate, acknowledgement and the frame it offers now
//   bus           decides the lines for (T, T + S] from the reports
//   bus -> board  Grant(T + S): what happened to the board's nodes in (T, T + S], with times
//   board         runs to T + S, replaying each event at its time, then reports again
//
// A receiver polls its mailbox for a short while (a slice's answer usually comes within
// microseconds, and waking a sleeping process takes longer than that), then sleeps on the
// mailbox's futex; the sender wakes it only if it sleeps, so a busy run makes no system calls.
// A poller yields the processor every few looks (sched_yield returns at once when nothing else
// waits for it): on a loaded machine, or with more boards than processors, a poller that kept
// its processor would keep the very process it waits for from running.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/host/can_line.h"

namespace sim::wire {

inline constexpr unsigned kMaxNodes = 8;      // nodes of one board, over all its lines
inline constexpr unsigned kMaxEvents = 1024;  // events of one board in one slice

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

// Times on the wire are ticks of the bus's clock (10 ns); a board whose core clock runs at
// another rate converts them (sim/bus_port.cpp), so that its timers keep real time.
inline constexpr uint32_t kWireHz = 100000000u;

struct Report {
  uint64_t time;  // the boundary this report is for
  uint64_t busy_ns;  // wall time the board has run its slices so far, waits for grants not counted
  uint32_t count;
  uint32_t pad;
  NodeState nodes[kMaxNodes];
};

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
  uint64_t until;   // the next boundary
  Command command;  // applied at the current boundary, before the events
  uint32_t count;
  Event events[kMaxEvents];
};

struct Mailbox {
  uint32_t seq;       // futex word: one more for each message posted
  uint32_t sleeping;  // the receiver sleeps on seq
};

struct Channel {
  uint32_t magic;  // kChannelMagic once the bus set it up
  uint32_t pad;
  Mailbox to_board;
  Mailbox to_bus;
  Grant grant;
  Report report;
};
inline constexpr uint32_t kChannelMagic = 0x4E4D4953u;

inline uint32_t seq_of(Mailbox& m) { return __atomic_load_n(&m.seq, __ATOMIC_SEQ_CST); }

inline void post(Mailbox& m) {
  __atomic_add_fetch(&m.seq, 1u, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&m.sleeping, __ATOMIC_SEQ_CST) != 0) {
    syscall(SYS_futex, &m.seq, FUTEX_WAKE, 1, nullptr, nullptr, 0);
  }
}

inline int64_t mono_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long a receiver polls before it sleeps: several slices, since a sleeper's wake-up costs
// more than a slice's work.
inline constexpr int64_t kPollNs = 5000000;

// Waits until a message beyond `seen` is posted; `seen` then counts it. Polls for kPollNs,
// then sleeps, asking alive() every 100 ms; false when alive() says the sender is gone.
template <typename Alive>
bool wait(Mailbox& m, uint32_t& seen, Alive alive) {
  const int64_t t0 = mono_ns();
  for (unsigned i = 0;; ++i) {
    if (seq_of(m) != seen) {
      ++seen;
      return true;
    }
    if ((i & 63u) == 63u) {
      if (mono_ns() - t0 > kPollNs) break;
      sched_yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (;;) {
    __atomic_store_n(&m.sleeping, 1u, __ATOMIC_SEQ_CST);
    if (seq_of(m) == seen) {
      const timespec slice{0, 100000000};
      syscall(SYS_futex, &m.seq, FUTEX_WAIT, seen, &slice, nullptr, 0);
    }
    __atomic_store_n(&m.sleeping, 0u, __ATOMIC_SEQ_CST);
    if (seq_of(m) != seen) {
      ++seen;
      return true;
    }
    if (!alive()) return false;
  }
}

}  // namespace sim::wire
