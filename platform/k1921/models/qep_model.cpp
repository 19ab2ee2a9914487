/*
 * Turns quadrature edges and index pulses into the position, direction, capture and flag registers
 * of the encoder units. Nothing runs between accesses: the capture and watchdog timers are kept as
 * the tick of their last restart, and their values follow from the time elapsed when an edge
 * arrives or the firmware reads. Edges of a unit must therefore come in time order, as elapsed
 * times are unsigned differences.
 */
#include "platform/k1921/models/qep_model.h"

#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
constexpr uint32_t kQposcnt = __builtin_offsetof(QepBlock, QPOSCNT);
constexpr uint32_t kQposmax = __builtin_offsetof(QepBlock, QPOSMAX);
constexpr uint32_t kQwdtmr = __builtin_offsetof(QepBlock, QWDTMR);
constexpr uint32_t kQwdprd = __builtin_offsetof(QepBlock, QWDPRD);
constexpr uint32_t kQdecctl = __builtin_offsetof(QepBlock, QDECCTL);
constexpr uint32_t kQepctl = __builtin_offsetof(QepBlock, QEPCTL);
constexpr uint32_t kQcapctl = __builtin_offsetof(QepBlock, QCAPCTL);
constexpr uint32_t kQctmr = __builtin_offsetof(QepBlock, QCTMR);
constexpr uint32_t kQcprd = __builtin_offsetof(QepBlock, QCPRD);
constexpr uint32_t kQcprdlat = __builtin_offsetof(QepBlock, QCPRDLAT);
constexpr uint64_t kWatchdogDivider = 64;
}  // namespace

// The reset listener holds only a weak pointer to self_, so a board reset after this model is
// destroyed finds nothing to call.
Qep::Qep() : self_(std::make_shared<Qep*>(this)) {
  fw::host::map_model(kQepBase, kStride * kQepUnits, this);
  std::weak_ptr<Qep*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) (*p)->reset();
  });
}

Qep::~Qep() { fw::host::unmap_model(this); }

void Qep::reset() {
  for (auto& u : u_) u = Unit{};
}

uint32_t Qep::capture_timer(const Unit& u, uint64_t at) const {
  const uint32_t cap = u.r[kQcapctl / 4];
  // A disabled timer, or a time before the last restart, gives the stored word instead of an
  // elapsed time.
  if (!(cap & QCAPCTL_CEN) || at < u.capture_from) return u.r[kQctmr / 4];
  const uint64_t t = (at - u.capture_from) >> QCAPCTL_CCPS::get(cap);
  return t > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(t);
}

// WTO is set only when something looks: count calls this before restarting the timer, reg_read
// when QFLG is read. With QWDPRD 100 the flag needs 6400 ticks, since 6399 / 64 is still 99. A
// period of 0 never times out.
void Qep::watchdog(Unit& u, uint64_t at) {
  if (!(u.r[kQepctl / 4] & QEPCTL_WDE) || u.r[kQwdprd / 4] == 0) return;
  if ((at - u.watchdog_from) / kWatchdogDivider >= u.r[kQwdprd / 4]) u.r[kQflg / 4] |= QFLG_WTO;
}

void Qep::count(unsigned n, int direction, uint64_t at) {
  Unit& u = u_[n];
  if (!(u.r[kQepctl / 4] & QEPCTL_QPEN)) return;
  watchdog(u, at);  // a time-out before this edge stays flagged
  u.watchdog_from = at;
  const uint32_t dec = u.r[kQdecctl / 4];
  int dir = direction > 0 ? 1 : -1;
  // The two reversals are independent, so with both bits set they cancel.
  if (dec & QDECCTL_QAP) dir = -dir;
  if (dec & QDECCTL_SWAP) dir = -dir;
  uint32_t& sts = u.r[kQepsts / 4];
  sts = dir > 0 ? (sts | QEPSTS_QDF) : (sts & ~QEPSTS_QDF);
  uint32_t& pos = u.r[kQposcnt / 4];
  const uint32_t max = u.r[kQposmax / 4];
  const bool at_max = QEPCTL_PCRM::get(u.r[kQepctl / 4]) == 1;
  if (dir > 0) {
    // QPOSMAX itself is a valid position: with 3999 a turn has 4000 counts. The >= also brings a
    // position above QPOSMAX back to 0.
    if (at_max && pos >= max) {
      pos = 0;
      u.r[kQflg / 4] |= QFLG_PCO;
    } else {
      ++pos;
    }
  } else {
    if (pos == 0) {
      pos = at_max ? max : 0xFFFFFFFFu;
      u.r[kQflg / 4] |= QFLG_PCU;
    } else {
      --pos;
    }
  }
  const uint32_t cap = u.r[kQcapctl / 4];
  if (!(cap & QCAPCTL_CEN)) return;
  // Position counting is done by here; the rest runs once per unit event. UPPS 2 makes that every
  // fourth edge, UPPS 0 every edge.
  if (++u.unit_edges < (1u << QCAPCTL_UPPS::get(cap))) return;
  u.unit_edges = 0;
  const uint64_t ticks = (at - u.capture_from) >> QCAPCTL_CCPS::get(cap);
  if (ticks > 0xFFFFu) sts |= QEPSTS_COEF;
  // last_dir is 0 until the first event after a restart, so that event has nothing to compare with
  // and cannot set CDEF.
  if (u.last_dir != 0 && u.last_dir != dir) sts |= QEPSTS_CDEF;
  u.last_dir = dir;
  const uint32_t period = ticks > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(ticks);
  u.r[kQcprd / 4] = period;
  u.r[kQcprdlat / 4] = period;
  u.capture_from = at;
  sts |= QEPSTS_UPEVNT;
}

// An index leaves the capture and watchdog timers alone. IEL is set whatever PCRM holds; only the
// position reset depends on it.
void Qep::index(unsigned n, uint64_t) {
  Unit& u = u_[n];
  if (!(u.r[kQepctl / 4] & QEPCTL_QPEN)) return;
  if (QEPCTL_PCRM::get(u.r[kQepctl / 4]) == 0) u.r[kQposcnt / 4] = 0;
  u.r[kQflg / 4] |= QFLG_IEL;
}

uint32_t Qep::reg_read(uint32_t offset, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t o = offset % kStride;
  if (o / 4 >= kRegs) return 0;
  Unit& u = u_[n];
  const uint64_t now = fw::host::clock().now();
  switch (o) {
    case kQctmr: return capture_timer(u, now);
    case kQwdtmr: return static_cast<uint32_t>((now - u.watchdog_from) / kWatchdogDivider) + u.r[kQwdtmr / 4];
    case kQflg: watchdog(u, now); return u.r[kQflg / 4];
    default: return u.r[o / 4];
  }
}

void Qep::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const unsigned n = offset / kStride;
  const uint32_t o = offset % kStride;
  if (o / 4 >= kRegs) return;
  Unit& u = u_[n];
  const uint64_t now = fw::host::clock().now();
  switch (o) {
    case kQflg: return;
    // Clearing WTO does not restart the watchdog: if the time is still over, the next QFLG read
    // sets it again until an edge or a QWDTMR write moves watchdog_from.
    case kQclr: u.r[kQflg / 4] &= ~value; return;
    case kQepsts: u.r[kQepsts / 4] &= ~(value & QEPSTS_W1C); return;
    case kQwdtmr:
      u.r[kQwdtmr / 4] = 0;
      // Dates the restart back so that the timer reads the written value now: 10 written at tick
      // 1000 gives 360, and (1000 - 360) / 64 is 10. A value larger than the elapsed time wraps
      // below 0, and the later subtraction wraps back.
      u.watchdog_from = now - static_cast<uint64_t>(value) * kWatchdogDivider;
      return;
    case kQctmr:
      u.r[kQctmr / 4] = value;
      u.capture_from = now;
      return;
    case kQcapctl: {
      const bool was = u.r[o / 4] & QCAPCTL_CEN;
      const uint32_t old_upps = QCAPCTL_UPPS::get(u.r[o / 4]);
      u.r[o / 4] = value;
      if ((value & QCAPCTL_CEN) && (!was || QCAPCTL_UPPS::get(value) != old_upps)) {
        u.capture_from = now;  // restart: the next unit event measures from here
        u.unit_edges = 0;
        u.last_dir = 0;
      }
      return;
    }
    case kQepctl:
      // Only switching WDE on restarts the timer; writing QEPCTL again with WDE already set must
      // not extend a running time-out.
      if ((value & QEPCTL_WDE) && !(u.r[o / 4] & QEPCTL_WDE)) u.watchdog_from = now;
      u.r[o / 4] = value;
      return;
    default: u.r[o / 4] = value; return;
  }
}

}  // namespace k1921::model
