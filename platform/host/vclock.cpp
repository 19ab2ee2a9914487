#include "platform/host/vclock.h"

#include <algorithm>

namespace fw::host {

namespace {
// The heap's order: the earlier event first, at equal times the one scheduled first.
bool later(const auto& a, const auto& b) { return a.when != b.when ? a.when > b.when : a.seq > b.seq; }
}  // namespace

VClock& clock() {
  static VClock c;
  return c;
}

VClock::~VClock() { restart(); }

uint32_t VClock::take_slot() {
  if (free_.empty()) {
    slots_.emplace_back();
    free_.push_back(static_cast<uint32_t>(slots_.size() - 1));
  }
  const uint32_t k = free_.back();
  free_.pop_back();
  ++slots_[k].gen;
  slots_[k].armed = true;
  slots_[k].period = 0;
  return k;
}

void VClock::release(uint32_t k) {
  Slot& s = slots_[k];
  s.armed = false;
  if (s.running != 0) return;  // cancelled from its own call: ended once that returns
  s.destroy(s.buf);
  free_.push_back(k);
}

VClock::EventId VClock::push(uint64_t at, uint32_t k) {
  const uint32_t gen = slots_[k].gen;
  queue_.push_back(Entry{at, ++seq_, k, gen});
  std::push_heap(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
  return static_cast<EventId>(gen) << 32 | (k + 1u);
}

void VClock::cancel(EventId id) {
  const uint64_t low = id & 0xFFFFFFFFu;
  if (low == 0 || low > slots_.size()) return;
  const auto k = static_cast<uint32_t>(low - 1);
  if (slots_[k].armed && slots_[k].gen == static_cast<uint32_t>(id >> 32)) release(k);
  // Its queue entry stays; it is dropped when it comes to the top.
}

void VClock::drop_stale() {
  while (!queue_.empty()) {
    const Entry& e = queue_.front();
    if (slots_[e.slot].armed && slots_[e.slot].gen == e.gen) return;
    std::pop_heap(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
    queue_.pop_back();
  }
}

uint64_t VClock::next_event() {
  drop_stale();
  return queue_.empty() ? UINT64_MAX : queue_.front().when;
}

void VClock::advance_to(uint64_t t) {
  for (;;) {
    drop_stale();
    if (queue_.empty() || queue_.front().when > t) break;
    const Entry e = queue_.front();
    std::pop_heap(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
    queue_.pop_back();
    Slot& s = slots_[e.slot];  // a deque's element stays put while slots are added
    now_ = std::max(now_, e.when);
    if (s.period != 0) {
      // Its next period is queued first; a cancel during the call ends it after the call.
      queue_.push_back(Entry{e.when + s.period, ++seq_, e.slot, e.gen});
      std::push_heap(queue_.begin(), queue_.end(), [](const Entry& a, const Entry& b) { return later(a, b); });
    } else {
      s.armed = false;  // a one-shot event cannot be cancelled once it runs
    }
    ++s.running;
    s.invoke(s.buf);
    --s.running;
    if (!s.armed && s.running == 0) {
      s.destroy(s.buf);
      free_.push_back(e.slot);
    }
  }
  now_ = std::max(now_, t);
}

void VClock::restart() {
  for (uint32_t k = 0; k < slots_.size(); ++k) {
    if (slots_[k].armed) release(k);
  }
  queue_.clear();
  now_ = 0;
}

}  // namespace fw::host
