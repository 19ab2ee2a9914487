#pragma once
// The one virtual clock of a host run, counted in ticks of the core clock. Models schedule
// their events on it; advancing it fires them in time order (same-time events in the order
// they were scheduled), so a run is deterministic.
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace fw::host {

class VClock {
 public:
  using Callback = std::function<void()>;
  using EventId = uint64_t;

  uint64_t now() const { return now_; }
  uint32_t hz() const { return hz_; }
  void set_hz(uint32_t hz) { hz_ = hz; }
  uint64_t ticks_per_ms() const { return hz_ / 1000u; }
  uint64_t ms_to_ticks(uint64_t ms) const { return ms * ticks_per_ms(); }
  uint64_t us_to_ticks(uint64_t us) const { return us * (hz_ / 1000000u); }

  // Runs cb when the clock reaches `at` (at once on the next advance if `at` has passed).
  EventId schedule_at(uint64_t at, Callback cb);
  EventId schedule_in(uint64_t delay, Callback cb) { return schedule_at(now_ + delay, std::move(cb)); }
  void cancel(EventId id);

  // Moves time forward, firing every event due up to and including the new time. Re-entrant:
  // an event or an interrupt handler may advance the clock further (a status poll that costs
  // time); time never goes back.
  void advance(uint64_t ticks) { advance_to(now_ + ticks); }
  void advance_to(uint64_t t);
  // Time of the next pending event, or UINT64_MAX.
  uint64_t next_event() const;

  // Back to t = 0 with no events (a new run, not a reset: a reset keeps time going).
  void restart();

 private:
  struct Event {
    uint64_t when;
    uint64_t seq;
    EventId id;
    Callback cb;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.when != b.when ? a.when > b.when : a.seq > b.seq;
    }
  };
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::vector<EventId> cancelled_;
  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint32_t hz_ = 100000000u;
};

VClock& clock();

}  // namespace fw::host
