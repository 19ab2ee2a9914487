#include "platform/k1921/models/pwm_model.h"

#include "platform/host/machine.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
constexpr uint32_t kSyncOffset = kPwmSyncAddress - kPwmBase;
}  // namespace

Pwm::Pwm() : self_(std::make_shared<Pwm*>(this)) {
  fw::host::map_model(kPwmBase, kSyncOffset + 8u, this);
  std::weak_ptr<Pwm*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Pwm::~Pwm() {
  for (auto& m : m_) {
    if (m.event) fw::host::clock().cancel(m.event);
  }
  fw::host::unmap_model(this);
}

void Pwm::reset() {
  for (auto& m : m_) {
    if (m.event) fw::host::clock().cancel(m.event);
    m.event = 0;
    m.r.fill(0);
    m.running = false;
    m.socs = 0;
    m.forced_at = 0;
    m.forced = 0;
  }
  sync_ = 0;
  ctrl_ = 0;
}

uint32_t Pwm::ticks_per_count(unsigned n) const {
  const uint32_t tbctl = reg(n, kTbctl);
  const uint32_t hs = TBCTL_HSPCLKDIV::get(tbctl);
  return (1u << TBCTL_CLKDIV::get(tbctl)) * (hs == 0 ? 1u : 2u * hs);
}

uint64_t Pwm::soc_period_ticks(unsigned n) const {
  const uint32_t et = reg(n, kEtsel);
  if (!m_[n].running || !(et & ETSEL_SOCAEN) || ETSEL_SOCASEL::get(et) != ET_CTR_PRD) return 0;
  const uint32_t prd = reg(n, kTbprd) & 0xFFFFu;
  const uint64_t counts = TBCTL_CTRMODE::get(reg(n, kTbctl)) == TB_COUNT_UPDOWN ? 2u * prd : prd + 1u;
  return counts == 0 ? 0 : counts * ticks_per_count(n);
}

// The settings changed: the period is worked out afresh and counts from now. Conversion
// starts may come every 5 us: one periodic event serves them, holding the model itself (the
// destructor cancels it).
void Pwm::reschedule(unsigned n) {
  Module& m = m_[n];
  if (m.event) fw::host::clock().cancel(m.event);
  m.event = 0;
  const uint64_t period = soc_period_ticks(n) * m.divider;
  if (period == 0) return;
  m.event = fw::host::clock().schedule_every(fw::host::clock().now() + period, period, [this, n] {
    Module& mod = m_[n];
    ++mod.socs;
    for (auto& l : mod.listeners) l();
  });
}

void Pwm::apply_trip_inputs(unsigned n) {
  const uint32_t sel = reg(n, kTzsel) >> 8;
  if ((sel & trip_low_) != 0) m_[n].r[kTzflg / 4] |= TZ_OST;
}

void Pwm::set_trip_input(unsigned k, bool level) {
  if (level) {
    trip_low_ &= ~(1u << k);
  } else {
    trip_low_ |= 1u << k;
  }
  for (unsigned n = 0; n < kPwmModules; ++n) apply_trip_inputs(n);
}

uint32_t Pwm::reg_read(uint32_t offset, unsigned) {
  if (offset == kSyncOffset) return sync_;
  if (offset == kSyncOffset + 4u) return ctrl_;
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kPwmModules || r >= kRegs * 4) return 0;
  return m_[n].r[r / 4];
}

void Pwm::reg_write(uint32_t offset, uint32_t value, unsigned) {
  if (offset == kSyncOffset + 4u) {
    ctrl_ = value;  // PWM_CTRL: stored, no effect in the model
    return;
  }
  if (offset == kSyncOffset) {
    sync_ = value;
    for (unsigned n = 0; n < kPwmModules; ++n) {
      if ((value & (1u << n)) && !m_[n].running) {
        m_[n].running = true;
        reschedule(n);
      }
    }
    return;
  }
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kPwmModules || r >= kRegs * 4) return;
  Module& m = m_[n];
  switch (r) {
    case kTzflg: return;  // read-only
    case kTzclr: m.r[kTzflg / 4] &= ~value; apply_trip_inputs(n); return;
    case kTzfrc:
      if (value & TZ_OST) {
        m.forced_at = fw::host::clock().now();
        if (m.forced++ == 0) m.forced_first = m.forced_at;
      }
      m.r[kTzflg / 4] |= value & TZ_OST;
      return;
    default: break;
  }
  m.r[r / 4] = value;
  if (r == kTzsel) apply_trip_inputs(n);
  if (r == kTbprd || r == kEtsel || r == kTbctl) reschedule(n);
}

}  // namespace k1921::model
