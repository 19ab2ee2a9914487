#include "platform/k1921/models/cap_model.h"

#include "platform/host/machine.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
constexpr uint32_t kCap0 = __builtin_offsetof(CapBlock, CAP0);
constexpr uint32_t kEcctl0 = __builtin_offsetof(CapBlock, ECCTL0);
constexpr uint32_t kEcctl1 = __builtin_offsetof(CapBlock, ECCTL1);
constexpr uint32_t kEcflg = __builtin_offsetof(CapBlock, ECFLG);
constexpr uint32_t kEcclr = __builtin_offsetof(CapBlock, ECCLR);
}  // namespace

Cap::Cap() : self_(std::make_shared<Cap*>(this)) {
  fw::host::map_model(kCapBase, kStride * kCapUnits, this);
  std::weak_ptr<Cap*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Cap::~Cap() { fw::host::unmap_model(this); }

void Cap::reset() {
  for (Unit& u : u_) u = Unit{};
}

void Cap::edge(unsigned n, uint32_t stamp) {
  Unit& u = u_[n];
  const uint32_t c0 = u.r[kEcctl0 / 4], c1 = u.r[kEcctl1 / 4];
  if (!ECCTL0_CAPLDEN::get(c0) || !ECCTL1_TSCTRSTOP::get(c1)) return;
  const unsigned last = ECCTL1_STOP_WRAP::get(c1);
  u.r[kCap0 / 4 + u.next] = stamp;
  u.r[kEcflg / 4] |= 1u << (u.next + 1);
  u.next = u.next >= last ? 0 : u.next + 1;
}

uint32_t Cap::reg_read(uint32_t offset, unsigned) {
  const Unit& u = u_[offset / kStride];
  const uint32_t o = offset % kStride;
  return o / 4 < u.r.size() ? u.r[o / 4] : 0;
}

void Cap::reg_write(uint32_t offset, uint32_t value, unsigned) {
  Unit& u = u_[offset / kStride];
  const uint32_t o = offset % kStride;
  if (o == kEcclr) {
    u.r[kEcflg / 4] &= ~value;
    return;
  }
  if (o == kEcflg || o / 4 >= u.r.size()) return;
  u.r[o / 4] = value;
}

}  // namespace k1921::model
