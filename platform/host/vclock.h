#pragma once
// The one virtual clock of a host run, counted in ticks of the core clock. Models schedule
// their events on it; advancing it fires them in time order (same-time events in the order
// they were scheduled), so a run is deterministic.
//
// Events are the host's hottest path (a line-voltage conversion every 5 us, a PWM period every
// 100 us, each rescheduled by its model), so scheduling allocates nothing: an event's callable
// lives in a slot of its own, reused once the event has fired or was cancelled, and the queue
// holds plain (time, order, slot) entries.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace fw::host {

class VClock {
 public:
  using Callback = std::function<void()>;
  using EventId = uint64_t;  // never 0

  VClock() = default;
  ~VClock();
  VClock(const VClock&) = delete;
  VClock& operator=(const VClock&) = delete;

  uint64_t now() const { return now_; }
  uint32_t hz() const { return hz_; }
  void set_hz(uint32_t hz) { hz_ = hz; }
  uint64_t ticks_per_ms() const { return hz_ / 1000u; }
  uint64_t ms_to_ticks(uint64_t ms) const { return ms * ticks_per_ms(); }
  uint64_t us_to_ticks(uint64_t us) const { return us * (hz_ / 1000000u); }

  // Runs f() when the clock reaches `at` (at once on the next advance if `at` has passed).
  // f is any callable of at most kInlineBytes (a lambda, a function, a Callback).
  template <typename F>
  EventId schedule_at(uint64_t at, F&& f);
  template <typename F>
  EventId schedule_in(uint64_t delay, F&& f) {
    return schedule_at(now_ + delay, std::forward<F>(f));
  }
  // Runs f() at `at` and then every `period` ticks (> 0) until cancelled: a periodic source
  // (a timer's period, a PWM carrier) costs one queue entry per period and nothing else.
  template <typename F>
  EventId schedule_every(uint64_t at, uint64_t period, F&& f) {
    const EventId id = schedule_at(at, std::forward<F>(f));
    slots_[static_cast<uint32_t>(id & 0xFFFFFFFFu) - 1].period = period;
    return id;
  }
  // Nothing happens for an event that fired or was cancelled already.
  void cancel(EventId id);

  // Moves time forward, firing every event due up to and including the new time. Re-entrant:
  // an event or an interrupt handler may advance the clock further (a status poll that costs
  // time); time never goes back.
  void advance(uint64_t ticks) { advance_to(now_ + ticks); }
  void advance_to(uint64_t t);
  // Time of the next pending event, or UINT64_MAX.
  uint64_t next_event();

  // Back to t = 0 with no events (a new run, not a reset: a reset keeps time going).
  void restart();

  static constexpr size_t kInlineBytes = 48;

 private:
  struct Slot {
    alignas(std::max_align_t) unsigned char buf[kInlineBytes];
    void (*invoke)(void*) = nullptr;
    void (*destroy)(void*) = nullptr;
    uint64_t period = 0;  // 0: fires once
    uint32_t gen = 0;  // counts the slot's uses, so that a stale id or queue entry is known
    uint32_t running = 0;  // calls of its callable under way (a callback may advance the clock)
    bool armed = false;
  };
  struct Entry {
    uint64_t when;
    uint64_t seq;
    uint32_t slot;
    uint32_t gen;
  };
  uint32_t take_slot();
  void release(uint32_t k);
  EventId push(uint64_t at, uint32_t k);
  void drop_stale();

  std::deque<Slot> slots_;  // a deque: a firing callable stays put while others are added
  std::vector<uint32_t> free_;
  std::vector<Entry> queue_;  // a binary heap, earliest (then first scheduled) on top
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint32_t hz_ = 100000000u;
};

template <typename F>
VClock::EventId VClock::schedule_at(uint64_t at, F&& f) {
  using D = std::decay_t<F>;
  static_assert(sizeof(D) <= kInlineBytes && alignof(D) <= alignof(std::max_align_t),
                "an event's callable must fit its slot");
  const uint32_t k = take_slot();
  Slot& s = slots_[k];
  ::new (static_cast<void*>(s.buf)) D(std::forward<F>(f));
  s.invoke = [](void* p) { (*static_cast<D*>(p))(); };
  s.destroy = [](void* p) { static_cast<D*>(p)->~D(); };
  return push(at, k);
}

VClock& clock();

}  // namespace fw::host
