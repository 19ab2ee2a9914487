#include "platform/k1921/models/qep_model.h"

#include "platform/host/machine.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
}  // namespace

Qep::Qep() : self_(std::make_shared<Qep*>(this)) {
  fw::host::map_model(kQepBase, kStride * kQepUnits, this);
  std::weak_ptr<Qep*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Qep::~Qep() { fw::host::unmap_model(this); }

void Qep::reset() {
  for (auto& u : u_) u.fill(0);
}

uint32_t Qep::reg_read(uint32_t offset, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t o = offset % kStride;
  return o / 4 < kRegs ? u_[n][o / 4] : 0;
}

void Qep::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t o = offset % kStride;
  if (o / 4 >= kRegs) return;
  auto& u = u_[n];
  switch (o) {
    case kQflg: return;
    case kQclr: u[kQflg / 4] &= ~value; return;
    case kQepsts:
      u[kQepsts / 4] &= ~(value & QEPSTS_W1C);
      return;
    default: u[o / 4] = value; return;
  }
}

}  // namespace k1921::model
