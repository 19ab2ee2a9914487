#include "platform/host/vclock.h"

#include <algorithm>

namespace fw::host {

VClock& clock() {
  static VClock c;
  return c;
}

VClock::EventId VClock::schedule_at(uint64_t at, Callback cb) {
  const EventId id = ++seq_;
  queue_.push(Event{at, id, id, std::move(cb)});
  return id;
}

void VClock::cancel(EventId id) { cancelled_.push_back(id); }

uint64_t VClock::next_event() const { return queue_.empty() ? UINT64_MAX : queue_.top().when; }

void VClock::advance_to(uint64_t t) {
  while (!queue_.empty() && queue_.top().when <= t) {
    Event e = queue_.top();
    queue_.pop();
    auto it = std::find(cancelled_.begin(), cancelled_.end(), e.id);
    if (it != cancelled_.end()) {
      cancelled_.erase(it);
      continue;
    }
    now_ = std::max(now_, e.when);
    e.cb();
  }
  now_ = std::max(now_, t);
}

void VClock::restart() {
  queue_ = {};
  cancelled_.clear();
  now_ = 0;
}

}  // namespace fw::host
