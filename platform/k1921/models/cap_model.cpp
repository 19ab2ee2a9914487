/*
 * Simulates capture units that time-stamp input edges against a running counter. The counter is
 * never ticked: it is worked out on demand from the value and tick of its last rebase. Edges come
 * in through `input` or `edge`, pass the enable checks and end in `capture`, which stores the
 * stamp, moves the sequence on and may pend the unit's interrupt. Firmware sees the result through
 * `reg_read` and acknowledges flags through `reg_write`.
 */
#include "platform/k1921/models/cap_model.h"

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
constexpr uint32_t kTsctr = __builtin_offsetof(CapBlock, TSCTR);
constexpr uint32_t kCap0 = __builtin_offsetof(CapBlock, CAP0);
constexpr uint32_t kEcctl0 = __builtin_offsetof(CapBlock, ECCTL0);
constexpr uint32_t kEcctl1 = __builtin_offsetof(CapBlock, ECCTL1);
constexpr uint32_t kEceint = __builtin_offsetof(CapBlock, ECEINT);
constexpr uint32_t kEcflg = __builtin_offsetof(CapBlock, ECFLG);
constexpr uint32_t kEcclr = __builtin_offsetof(CapBlock, ECCLR);
constexpr uint32_t kEcfrc = __builtin_offsetof(CapBlock, ECFRC);

bool counting(uint32_t ecctl1) { return ECCTL1_TSCTRSTOP::get(ecctl1) != 0; }
}  // namespace

Cap::Cap() : self_(std::make_shared<Cap*>(this)) {
  fw::host::map_model(kCapBase, kStride * kCapUnits, this);
  // The hook holds a weak pointer, so a reset after this model is destroyed finds nothing to lock
  // and does nothing.
  std::weak_ptr<Cap*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Cap::~Cap() { fw::host::unmap_model(this); }

void Cap::reset() {
  for (Unit& u : u_) u = Unit{};
}

uint32_t Cap::counter_at(unsigned n, uint64_t at) const {
  const Unit& u = u_[n];
  if (!counting(u.r[kEcctl1 / 4]) || at < u.base_at) return u.r[kTsctr / 4];
  // The sum wraps modulo 2^32: a base of 0xFFFFFFFE read 5 ticks later gives 3.
  return u.r[kTsctr / 4] + static_cast<uint32_t>(at - u.base_at);
}

void Cap::capture(unsigned n, uint32_t stamp) {
  Unit& u = u_[n];
  const unsigned last = ECCTL1_STOP_WRAP::get(u.r[kEcctl1 / 4]);
  const unsigned k = u.next;
  u.r[kCap0 / 4 + k] = stamp;
  // With STOP_WRAP 1 the events go 0, 1, 0 and set ECFLG bits 1, 2, 1; the >= also wraps a
  // position left above a lowered STOP_WRAP.
  u.next = k >= last ? 0 : k + 1;
  const uint32_t flag = 1u << (k + 1);
  u.r[kEcflg / 4] |= flag;
  if ((u.r[kEceint / 4] & flag) && !(u.r[kEcflg / 4] & EC_INT)) {
    u.r[kEcflg / 4] |= EC_INT;
    ++u.interrupts;
    NVIC_SetPendingIRQ(ECAP_IRQn(n));
  }
}

void Cap::edge(unsigned n, uint32_t stamp) {
  const Unit& u = u_[n];
  if (!ECCTL0_CAPLDEN::get(u.r[kEcctl0 / 4]) || !counting(u.r[kEcctl1 / 4])) return;
  capture(n, stamp);
}

void Cap::input(unsigned n, bool level, uint64_t at) {
  const Unit& u = u_[n];
  if (!ECCTL0_CAPLDEN::get(u.r[kEcctl0 / 4]) || !counting(u.r[kEcctl1 / 4])) return;
  // Polarity bits of events 0-3 at bits 0, 2, 4, 6 of ECCTL0: 1 captures a falling edge.
  const bool falling_wanted = (u.r[kEcctl0 / 4] >> (2 * u.next)) & 1u;
  // A wanted falling edge ends low and a wanted rising edge ends high, so equal values mean the
  // wrong direction.
  if (falling_wanted == level) return;
  capture(n, counter_at(n, at));
}

uint32_t Cap::reg_read(uint32_t offset, unsigned) {
  const unsigned n = offset / kStride;
  const Unit& u = u_[n];
  const uint32_t o = offset % kStride;
  if (o == kTsctr) return counter_at(n, fw::host::clock().now());
  return o / 4 < u.r.size() ? u.r[o / 4] : 0;
}

void Cap::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const unsigned n = offset / kStride;
  Unit& u = u_[n];
  const uint32_t o = offset % kStride;
  const uint64_t now = fw::host::clock().now();
  switch (o) {
    case kEcclr: u.r[kEcflg / 4] &= ~value; return;
    case kEcflg: return;
    case kEcfrc: u.r[kEcflg / 4] |= value & ~EC_INT; return;
    case kTsctr:
      u.r[kTsctr / 4] = value;
      u.base_at = now;
      return;
    case kEcctl1: {
      // Starting or stopping the counter keeps its value.
      const uint32_t at_now = counter_at(n, now);
      // Stored after at_now is computed, because counter_at looks at the old run bit; the other
      // order would lose the counted ticks on a stop.
      u.r[kEcctl1 / 4] = value;
      u.r[kTsctr / 4] = at_now;
      u.base_at = now;
      return;
    }
    default: break;
  }
  if (o / 4 >= u.r.size()) return;
  u.r[o / 4] = value;
}

}  // namespace k1921::model
