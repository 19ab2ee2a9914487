/*
 * Simulates the down-counters without doing work on every tick. Each timer keeps the virtual time
 * of its last update, and sync() works out from the elapsed ticks what the counter holds now;
 * register accesses call it first. Only a running timer with its interrupt enabled has a clock
 * event, set by reschedule() for the next reload, and that event sets up its successor. Callbacks
 * hold a weak reference to self_, so they do nothing once the model is gone.
 */
#include "platform/k1921/models/timer_model.h"

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"

namespace k1921::model {
namespace {
constexpr uint32_t kCtrl = __builtin_offsetof(TimerBlock, CTRL);
constexpr uint32_t kValue = __builtin_offsetof(TimerBlock, VALUE);
constexpr uint32_t kReload = __builtin_offsetof(TimerBlock, RELOAD);
constexpr uint32_t kIntStatus = __builtin_offsetof(TimerBlock, INTSTATUS);
constexpr uint32_t kStride = 0x1000u;
}  // namespace

Timers::Timers() : self_(std::make_shared<Timers*>(this)) {
  // One range over the three blocks; the gaps between them read 0.
  fw::host::map_model(kTimerBase, kStride * (kTimers - 1) + sizeof(TimerBlock), this);
  reset();
  std::weak_ptr<Timers*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Timers::~Timers() {
  for (unsigned n = 0; n < kTimers; ++n) {
    if (t_[n].event) fw::host::clock().cancel(t_[n].event);
  }
  fw::host::unmap_model(this);
}

void Timers::reset() {
  for (unsigned n = 0; n < kTimers; ++n) {
    if (t_[n].event) fw::host::clock().cancel(t_[n].event);
    t_[n] = Timer{};
    // Counting starts from the present; a zero here would make all earlier virtual time count as
    // elapsed.
    t_[n].last = fw::host::clock().now();
  }
}

void Timers::sync(unsigned n) {
  Timer& t = t_[n];
  const uint64_t now = fw::host::clock().now();
  // Ticks spent while stopped are discarded, so switching the timer on later does not make it
  // jump.
  if (!(t.ctrl & TIMER_CTRL_ON) || now < t.last) {
    t.last = now;
    return;
  }
  uint64_t dt = now - t.last;
  t.last = now;
  if (dt <= t.value) {
    t.value -= static_cast<uint32_t>(dt);
    return;
  }
  dt -= static_cast<uint64_t>(t.value) + 1u;  // the first reload
  // Computed in 64 bits: RELOAD 0xFFFFFFFF gives 2^32, where 32 bits would wrap to a division by
  // 0.
  const uint64_t period = static_cast<uint64_t>(t.reload) + 1u;
  t.value = static_cast<uint32_t>(t.reload - dt % period);
  t.intstatus |= TIMER_INTSTATUS_INT;
}

void Timers::reschedule(unsigned n) {
  Timer& t = t_[n];
  if (t.event) fw::host::clock().cancel(t.event);
  t.event = 0;
  if ((t.ctrl & TIMER_CTRL_ON) && (t.ctrl & TIMER_CTRL_INTEN)) {
    std::weak_ptr<Timers*> weak = self_;
    // Relies on a sync() just before, so that last and value belong together. VALUE 5 gives an
    // event 6 ticks later, the tick of the reload.
    t.event = fw::host::clock().schedule_at(t.last + t.value + 1u, [weak, n] {
      auto p = weak.lock();
      if (!p) return;
      Timers& m = **p;
      m.t_[n].event = 0;
      m.sync(n);
      m.reschedule(n);
      // Comes last, so a handler started by it finds the counter reloaded and the next event in
      // place.
      NVIC_SetPendingIRQ(kTimerIrq0 + static_cast<int>(n));
    });
  }
}

uint32_t Timers::value(unsigned n) {
  sync(n);
  return t_[n].value;
}

uint32_t Timers::reg_read(uint32_t offset, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kTimers) return 0;
  sync(n);
  Timer& t = t_[n];
  switch (r) {
    case kCtrl: return t.ctrl;
    case kValue: {
      // Taken before the clock moves, because advancing can run events that change this timer.
      const uint32_t v = t.value;
      ++t.reads;
      fw::host::clock().advance(kReadTicks);
      return v;
    }
    case kReload: return t.reload;
    case kIntStatus: return t.intstatus;
    default: return 0;
  }
}

void Timers::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kTimers) return;
  sync(n);
  Timer& t = t_[n];
  switch (r) {
    case kCtrl: t.ctrl = value; break;
    case kValue: t.value = value; break;
    case kReload: t.reload = value; break;
    // The flag has no influence on when the next reload falls, so the event stays as it is.
    case kIntStatus: t.intstatus &= ~(value & TIMER_INTSTATUS_INT); return;
    default: return;
  }
  reschedule(n);
}

}  // namespace k1921::model
