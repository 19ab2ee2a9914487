/*
 * Simulates a watchdog on the host's virtual clock. Accepted register writes restart a single
 * pending expiry event; when it fires, it either marks the interrupt and restarts itself, or asks
 * the machine for a software reset. Firmware must unlock before configuring.
 */
#include "platform/k1921/models/wdt_model.h"

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"

namespace k1921::model {
namespace {
constexpr uint32_t kLoad = __builtin_offsetof(WdtBlock, LOAD);
constexpr uint32_t kValue = __builtin_offsetof(WdtBlock, VALUE);
constexpr uint32_t kCtrl = __builtin_offsetof(WdtBlock, CTRL);
constexpr uint32_t kIntclr = __builtin_offsetof(WdtBlock, INTCLR);
constexpr uint32_t kRis = __builtin_offsetof(WdtBlock, RIS);
constexpr uint32_t kLock = __builtin_offsetof(WdtBlock, LOCK);
}  // namespace

// Callbacks hold a weak pointer, so one that runs after this model is destroyed does nothing.
Wdt::Wdt() : self_(std::make_shared<Wdt*>(this)) {
  fw::host::map_model(kWdtBase, sizeof(WdtBlock), this);
  std::weak_ptr<Wdt*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Wdt::~Wdt() {
  if (event_) fw::host::clock().cancel(event_);
  fw::host::unmap_model(this);
}

// Zeroing lock_ leaves the registers locked; the refused and expiry counters survive.
void Wdt::reset() {
  if (event_) fw::host::clock().cancel(event_);
  event_ = 0;
  load_ = ctrl_ = lock_ = ris_ = 0;
}

void Wdt::reschedule() {
  if (event_) fw::host::clock().cancel(event_);
  event_ = 0;
  if (ctrl_ == 0 || load_ == 0) return;
  std::weak_ptr<Wdt*> weak = self_;
  event_ = fw::host::clock().schedule_in(load_, [weak] {
    auto p = weak.lock();
    if (!p) return;
    Wdt& w = **p;
    w.event_ = 0;
    ++w.expiries_;
    // With LOAD 1000 and CTRL 3 written at tick 0, the interrupt comes at 1000 and the reset
    // request at 2000; an INTCLR write at 1500 moves the next expiry to 2500.
    if (w.ris_ && (w.ctrl_ & WDT_CTRL_RESEN)) {
      fw::host::machine().request_software_reset();
      return;
    }
    w.ris_ = 1;
    if (w.ctrl_ & WDT_CTRL_INTEN) NVIC_SetPendingIRQ(WDT_IRQn);
    w.reschedule();
  });
}

uint32_t Wdt::reg_read(uint32_t offset, unsigned) {
  switch (offset) {
    case kLoad: return load_;
    case kValue: return load_;
    case kCtrl: return ctrl_;
    case kRis: return ris_;
    case kLock: return locked() ? 1u : 0u;
    default: return 0;
  }
}

void Wdt::reg_write(uint32_t offset, uint32_t value, unsigned) {
  // Handled before the lock check, or a locked model could never be unlocked.
  if (offset == kLock) {
    lock_ = value;
    return;
  }
  if (locked()) {
    ++refused_;
    return;
  }
  switch (offset) {
    case kLoad: load_ = value; reschedule(); break;
    case kCtrl: ctrl_ = value; reschedule(); break;
    case kIntclr: ris_ = 0; reschedule(); break;
    default: break;
  }
}

}  // namespace k1921::model
