/*
 * Simulates PWM modules lazily: their state moves when something asks for it or a scheduled
 * wake-up falls due. `walk` jumps a module from one counter instant (compare match, period or
 * zero) to the next, adding up the output high time in between and applying the actions, shadow
 * loads, events and sync that belong to the instant. Queries and register accesses first bring the
 * modules to the present with `walk_all`, so past time is accounted under the settings that held
 * then. `finish` rearms the wake-ups and delivers queued interrupts and conversion starts.
 */
#include "platform/k1921/models/pwm_model.h"

#include <algorithm>

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"

namespace k1921::model {
namespace {
constexpr uint32_t kStride = 0x1000u;
constexpr uint32_t kSyncOffset = kPwmSyncAddress - kPwmBase;

// Action-qualifier fields of one output, by event.
constexpr unsigned kZro = 0, kPrd = 2, kCau = 4, kCad = 6, kCbu = 8, kCbd = 10;

uint64_t now() { return fw::host::clock().now(); }

// High ticks within [s, e) of a level that is `level` throughout, whose last rise (fall)
// was at `rise` (`fall`), through a delay of its rising or falling edge.
uint64_t rising_delayed(bool level, uint64_t rise, uint64_t delay, uint64_t s, uint64_t e) {
  if (!level) return 0;
  const uint64_t from = std::max(s, rise + delay);
  return from < e ? e - from : 0;
}
// A low level still counts as high until its fall plus the delay: a fall at 100 with delay 20
// gives 10 ticks in [110, 150).
uint64_t falling_delayed(bool level, uint64_t fall, uint64_t delay, uint64_t s, uint64_t e) {
  if (level) return e - s;
  const uint64_t to = std::min(e, fall + delay);
  return to > s ? to - s : 0;
}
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
    // Cancelled before the module is overwritten, since the handle is lost with it.
    if (m.event) fw::host::clock().cancel(m.event);
    auto listeners = std::move(m.listeners);
    const uint32_t divider = m.divider;
    m = Module{};
    m.listeners = std::move(listeners);
    m.divider = divider;
    // Accounting restarts at the present; left at the default, the next walk would cover time from
    // before the reset.
    m.walked = now();
    m.per_start = now();
  }
  sync_ = 0;
  ctrl_ = 0;
  irqs_.clear();
  socs_.clear();
}

uint32_t Pwm::ticks_per_count(unsigned n) const {
  const uint32_t tbctl = reg(n, kTbctl);
  const uint32_t hs = TBCTL_HSPCLKDIV::get(tbctl);
  // CLKDIV 2 with HSPCLKDIV 3 gives 4 * 6 = 24 ticks per count.
  return (1u << TBCTL_CLKDIV::get(tbctl)) * (hs == 0 ? 1u : 2u * hs);
}

uint64_t Pwm::soc_period_ticks(unsigned n) const {
  const uint32_t et = reg(n, kEtsel);
  if (!m_[n].running || !(et & ETSEL_SOCAEN) || ETSEL_SOCASEL::get(et) != ET_CTR_PRD) return 0;
  const uint32_t prd = m_[n].prd;
  // Up-down passes the period once in 2 * prd counts, the other modes once in prd + 1: a period of
  // 1000 gives 2000 or 1001 counts. This is the spacing before the ETPS prescaler and the listener
  // divider. A result of 0 means no periodic start.
  const uint64_t counts = TBCTL_CTRMODE::get(reg(n, kTbctl)) == TB_COUNT_UPDOWN ? 2u * prd : prd + 1u;
  return prd == 0 ? 0 : counts * ticks_per_count(n);
}

// ---------------------------------------------------------------------------------------------
// Time base.

bool Pwm::next_instant(const Module& m, uint64_t& at, uint32_t& value, Edge& kind) const {
  if (!m.running || m.halted || m.prd == 0) return false;
  const unsigned n = static_cast<unsigned>(&m - m_.data());
  const uint32_t mode = TBCTL_CTRMODE::get(m.r[kTbctl / 4]);
  const uint64_t tpc = ticks_per_count(n);
  const uint32_t P = m.prd, c = m.c;
  // Strict comparison keeps the compare value just handled from being found again, which would
  // stall `walk` at one tick. Compares at or above the period are not stops of their own; the
  // period instant checks for equality itself.
  const auto above = [&](uint32_t from) {
    uint32_t v = P;
    if (m.cmpa > from && m.cmpa < v) v = m.cmpa;
    if (m.cmpb > from && m.cmpb < v) v = m.cmpb;
    return v;
  };
  const auto below = [&](uint32_t from) {
    uint32_t v = 0;
    if (m.cmpa < from && m.cmpa > v) v = m.cmpa;
    if (m.cmpb < from && m.cmpb > v) v = m.cmpb;
    return v;
  };
  switch (mode) {
    case TB_COUNT_UPDOWN:
      if (m.dir > 0) {
        // The count can stand at or above the top after a TBCTR write or a smaller period; the
        // period is then taken one count later.
        if (c >= P) {
          at = m.tc + tpc;
          value = P;
          kind = Edge::period;
          return true;
        }
        value = above(c);
        at = m.tc + (value - c) * tpc;
        kind = value == P ? Edge::period : Edge::up;
        return true;
      }
      value = below(c);
      at = m.tc + (c - value) * tpc;
      kind = value == 0 ? Edge::zero : Edge::down;
      return true;
    case TB_COUNT_UP:
      // The step from the period back to zero takes a count of its own, which makes the cycle P +
      // 1 counts long.
      if (c >= P) {
        at = m.tc + tpc;
        value = 0;
        kind = Edge::zero;
        return true;
      }
      value = above(c);
      at = m.tc + (value - c) * tpc;
      kind = value == P ? Edge::period : Edge::up;
      return true;
    case TB_COUNT_DOWN:
      if (c == 0) {
        at = m.tc + tpc;
        value = P;
        kind = Edge::period;
        return true;
      }
      // The limit P + 1 lets a compare equal to P be found when the count starts above the period,
      // while the distance below still uses the real count.
      value = below(std::min(c, P + 1));
      at = m.tc + (c - value) * tpc;
      kind = value == 0 ? Edge::zero : Edge::down;
      return true;
    default:
      return false;  // stopped (freeze)
  }
}

// Moves the base point (tc, c) forward by whole counts without handling instants, so the module
// must have been walked to t first. The remainder stays in the base: at 4 ticks per count, 10
// elapsed ticks advance c by 2 and tc by 8, leaving 2 ticks towards the next count.
void Pwm::rebase(Module& m, uint64_t t) {
  if (!m.running || m.halted || m.prd == 0 || t <= m.tc) return;
  const unsigned n = static_cast<unsigned>(&m - m_.data());
  const uint64_t counts = (t - m.tc) / ticks_per_count(n);
  const int64_t c = static_cast<int64_t>(m.c) + m.dir * static_cast<int64_t>(counts);
  m.c = static_cast<uint32_t>(std::clamp<int64_t>(c, 0, 0xFFFF));
  m.tc += counts * ticks_per_count(n);
}

void Pwm::action(uint32_t code, bool& level) {
  switch (code) {
    case AQ_CLEAR: level = false; break;
    case AQ_SET: level = true; break;
    case AQ_TOGGLE: level = !level; break;
    default: break;
  }
}

// Derives the levels ahead of the dead band: force code 1 holds low, 2 holds high, and others
// follow the action qualifier. The qualifier's own level keeps changing under a force, so
// releasing it shows the current one. Edge times are stamped on a real change alone, because the
// dead-band delays run from them.
void Pwm::set_force_levels(Module& m, uint64_t at) {
  const uint32_t fa = AQCSFRC_CSFA::get(m.csfrc), fb = AQCSFRC_CSFB::get(m.csfrc);
  const bool a = fa == 1 ? false : fa == 2 ? true : m.aq_a;
  const bool b = fb == 1 ? false : fb == 2 ? true : m.aq_b;
  if (a != m.ea) (a ? m.a_rise : m.a_fall) = at;
  if (b != m.eb) (b ? m.b_rise : m.b_fall) = at;
  m.ea = a;
  m.eb = b;
}

// Applies what happens when the counter reaches `value` at tick `at`. The caller must have
// accumulated high time up to `at` already, since the levels change here.
void Pwm::instant(unsigned n, uint32_t value, Edge kind, uint64_t at) {
  Module& m = m_[n];
  m.c = value;
  m.tc = at;
  const uint32_t mode = TBCTL_CTRMODE::get(m.r[kTbctl / 4]);
  const uint32_t aqa = m.r[kAqctla / 4], aqb = m.r[kAqctlb / 4];
  const auto act = [&](unsigned shift) {
    action((aqa >> shift) & 3u, m.aq_a);
    action((aqb >> shift) & 3u, m.aq_b);
  };
  // CMPB acts after CMPA, so when both match and both set or clear the same output, CMPB decides.
  const auto compares = [&](unsigned up_a, unsigned up_b) {
    if (value == m.cmpa) {
      action((aqa >> up_a) & 3u, m.aq_a);
      action((aqb >> up_a) & 3u, m.aq_b);
    }
    if (value == m.cmpb) {
      action((aqa >> up_b) & 3u, m.aq_a);
      action((aqb >> up_b) & 3u, m.aq_b);
    }
  };
  const auto loads = [&](Edge point) {
    const uint32_t cmpctl = m.r[kCmpctl / 4];
    const auto due = [&](uint32_t mode_code) {
      return mode_code == CC_CTR_ZERO_PRD || (point == Edge::zero ? mode_code == CC_CTR_ZERO : mode_code == CC_CTR_PRD);
    };
    // The period has its shadow load at zero alone, whereas the compares and the software force
    // choose their load points by register.
    if (point == Edge::zero && !TBCTL_PRDLD::get(m.r[kTbctl / 4])) m.prd = m.r[kTbprd / 4] & 0xFFFFu;
    if (!CMPCTL_SHDWAMODE::get(cmpctl) && due(CMPCTL_LOADAMODE::get(cmpctl))) m.cmpa = m.r[kCmpa / 4] >> 16;
    if (!CMPCTL_SHDWBMODE::get(cmpctl) && due(CMPCTL_LOADBMODE::get(cmpctl))) m.cmpb = m.r[kCmpb / 4] >> 16;
    if (due(AQSFRC_RLDCSF::get(m.r[kAqsfrc / 4]))) m.csfrc = m.r[kAqcsfrc / 4];
  };
  switch (kind) {
    case Edge::up: compares(kCau, kCbu); break;
    case Edge::down: compares(kCad, kCbd); break;
    case Edge::period:
      // The up-compare uses the old compare values and the period action comes after it, so a set
      // or clear there wins. The down-compare below runs after the loads: a CMPA just loaded with
      // the period value already acts at this instant.
      if (mode != TB_COUNT_DOWN) compares(kCau, kCbu);
      act(kPrd);
      loads(Edge::period);
      event_trigger(n, Edge::period);
      if (mode != TB_COUNT_UP) compares(kCad, kCbd);
      if (mode == TB_COUNT_UPDOWN) m.dir = -1;
      break;
    case Edge::zero:
      if (mode != TB_COUNT_UP) compares(kCad, kCbd);
      act(kZro);
      loads(Edge::zero);
      if (!starting_) event_trigger(n, Edge::zero);
      // A cycle-by-cycle trip ends at zero, provided none of the inputs selected for it is still
      // low.
      if ((m.r[kTzsel / 4] & 0x3Fu & trip_low_) == 0) m.r[kTzflg / 4] &= ~TZ_CBC;
      // Per-period high time becomes a duty fraction here; the check avoids dividing by zero when
      // two zero instants share a tick.
      if (at > m.per_start) {
        m.duty_a = static_cast<double>(m.per_a) / static_cast<double>(at - m.per_start);
        m.duty_b = static_cast<double>(m.per_b) / static_cast<double>(at - m.per_start);
      }
      m.per_start = at;
      m.per_a = m.per_b = 0;
      if (TBCTL_SYNCOSEL::get(m.r[kTbctl / 4]) == TB_CTR_ZERO) sync_in(n + 1, at);
      if (mode != TB_COUNT_DOWN) compares(kCau, kCbu);
      if (mode == TB_COUNT_UPDOWN) m.dir = 1;
      break;
  }
  set_force_levels(m, at);
}

// Passes a sync pulse down the chain from module n. A module is walked to the pulse's tick before
// its counter is replaced, so its earlier instants are not lost. That walk can send further
// pulses, but just to higher indices, so the recursion ends.
void Pwm::sync_in(unsigned n, uint64_t at) {
  for (; n < kPwmModules; ++n) {
    walk(n, at);
    Module& d = m_[n];
    const uint32_t tbctl = d.r[kTbctl / 4];
    if (d.running && TBCTL_PHSEN::get(tbctl)) {
      d.c = d.r[kTbphs / 4] & 0xFFFFu;
      d.tc = at;
      const uint32_t mode = TBCTL_CTRMODE::get(tbctl);
      // Phase direction matters in up-down mode; plain up and down modes keep their own direction.
      d.dir = mode == TB_COUNT_UP ? 1 : mode == TB_COUNT_DOWN ? -1 : TBCTL_PHSDIR::get(tbctl) ? 1 : -1;
    }
    if (TBCTL_SYNCOSEL::get(tbctl) != TB_SYNC_IN) return;  // the chain goes on only through pass-on
  }
}

void Pwm::event_trigger(unsigned n, Edge kind) {
  Module& m = m_[n];
  const uint32_t et = m.r[kEtsel / 4], ps = m.r[kEtps / 4];
  const auto matches = [&](uint32_t sel) {
    return sel == ET_CTR_ZERO_PRD || (kind == Edge::zero ? sel == ET_CTR_ZERO : sel == ET_CTR_PRD);
  };
  if ((et & ETSEL_INTEN) && matches(ETSEL_INTSEL::get(et))) {
    const uint32_t every = ETPS_INTPRD::get(ps) + 1;
    // The count stops at `every` while the flag is still set, so the first match after the flag is
    // cleared raises it at once. INTPRD 2 means every third match.
    if (m.et_count < every) ++m.et_count;
    if (m.et_count >= every && !(m.r[kEtflg / 4] & ETFLG_INT)) {
      m.r[kEtflg / 4] |= ETFLG_INT;
      m.et_count = 0;
      // Clearing the flag is not enough for a new interrupt: the request must also have been
      // withdrawn through ETINTCLR.
      if (!m.request) {
        m.request = true;
        m.served = false;
        ++m.interrupts;
        irqs_.push_back(EPWM_IRQn(n));
      }
    } else if (m.request && !m.served) {
      // The request stands towards the interrupt controller as a level: if the controller
      // lost it (its pending bit cleared before any handler touched the flag), it is pending
      // again from here. A handler that cleared the flag but not the request gets nothing.
      const int irq = EPWM_IRQn(n);
      if (!fw::host::nvic().pending(irq) && !fw::host::nvic().active(irq)) irqs_.push_back(irq);
    }
    m.r[kEtps / 4] = (ps & ~ETPS_INTCNT::mask) | ETPS_INTCNT::val(m.et_count);
  }
  if ((et & ETSEL_SOCAEN) && matches(ETSEL_SOCASEL::get(et))) {
    if (++m.soc_count >= ETPS_SOCAPRD::get(ps) + 1) {
      m.soc_count = 0;
      m.r[kEtflg / 4] |= ETFLG_SOCA;
      // Queued, not delivered: this can run in the middle of a walk, when some modules still lag
      // behind.
      socs_.push_back(n);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Outputs.

Pwm::Levels Pwm::final_levels(const Module& m, uint64_t at) const {
  const unsigned n = static_cast<unsigned>(&m - m_.data());
  const uint32_t db = m.r[kDbctl / 4];
  const uint64_t tpc = ticks_per_count(n);
  const bool red_b = DBCTL_IN_MODE::get(db) & 1u, fed_b = DBCTL_IN_MODE::get(db) & 2u;
  const bool red_level = red_b ? m.eb : m.ea;
  const uint64_t red_rise = red_b ? m.b_rise : m.a_rise;
  const bool fed_level = fed_b ? m.eb : m.ea;
  const uint64_t fed_fall = fed_b ? m.b_fall : m.a_fall;
  // The delayed-rise path goes high once the delay has passed: a rise at 100 with 50 counts of 2
  // ticks shows from tick 200. A pulse shorter than the delay never appears.
  const bool red = red_level && at >= red_rise + (m.r[kDbred / 4] & 0x3FFu) * tpc;
  const bool fed = fed_level || at < fed_fall + (m.r[kDbfed / 4] & 0x3FFu) * tpc;
  const uint32_t out = DBCTL_OUT_MODE::get(db), pol = DBCTL_POLSEL::get(db);
  // OUT_MODE bit 1 puts the delayed rise on output A and bit 0 the delayed fall on output B;
  // POLSEL bits 0 and 1 invert them. A cleared bit passes the undelayed level.
  Levels l{(out & 2u) ? red != static_cast<bool>(pol & 1u) : m.ea, (out & 1u) ? fed != static_cast<bool>(pol & 2u) : m.eb};
  if (m.r[kTzflg / 4] & (TZ_OST | TZ_CBC)) {
    const uint32_t tz = m.r[kTzctl / 4];
    // Action 1 forces high and 3 leaves the output alone; the other codes force low.
    const auto trip = [](uint32_t action, bool level) { return action == 1 ? true : action == 3 ? level : false; };
    l.a = trip(TZCTL_TZA::get(tz), l.a);
    l.b = trip(TZCTL_TZB::get(tz), l.b);
  }
  return l;
}

// Adds the high time of [from, to) in one step, which requires that no level, dead-band setting or
// trip flag changes inside it. `walk` splits time at the instants, and register writes and trip
// changes walk first.
void Pwm::accumulate(Module& m, uint64_t from, uint64_t to) {
  if (to <= from) return;
  // A module left alone (no force, no dead band, outputs low, no trip) adds nothing.
  if (!m.ea && !m.eb && m.r[kDbctl / 4] == 0 && !(m.r[kTzflg / 4] & (TZ_OST | TZ_CBC))) return;
  const unsigned n = static_cast<unsigned>(&m - m_.data());
  const uint32_t db = m.r[kDbctl / 4];
  const uint64_t tpc = ticks_per_count(n), len = to - from;
  const bool red_b = DBCTL_IN_MODE::get(db) & 1u, fed_b = DBCTL_IN_MODE::get(db) & 2u;
  const uint64_t red = rising_delayed(red_b ? m.eb : m.ea, red_b ? m.b_rise : m.a_rise, (m.r[kDbred / 4] & 0x3FFu) * tpc, from, to);
  const uint64_t fed = falling_delayed(fed_b ? m.eb : m.ea, fed_b ? m.b_fall : m.a_fall, (m.r[kDbfed / 4] & 0x3FFu) * tpc, from, to);
  const uint32_t out = DBCTL_OUT_MODE::get(db), pol = DBCTL_POLSEL::get(db);
  // Inversion turns high ticks into the rest of the interval: 30 high ticks out of 100 count as
  // 70.
  uint64_t ha = (out & 2u) ? ((pol & 1u) ? len - red : red) : (m.ea ? len : 0);
  uint64_t hb = (out & 1u) ? ((pol & 2u) ? len - fed : fed) : (m.eb ? len : 0);
  if (m.r[kTzflg / 4] & (TZ_OST | TZ_CBC)) {
    const uint32_t tz = m.r[kTzctl / 4];
    const auto trip = [len](uint32_t action, uint64_t high) { return action == 1 ? len : action == 3 ? high : 0; };
    ha = trip(TZCTL_TZA::get(tz), ha);
    hb = trip(TZCTL_TZB::get(tz), hb);
  }
  // Two sets of totals: high_a and high_b run until taken by a caller, per_a and per_b restart at
  // the zero instant.
  m.high_a += ha;
  m.high_b += hb;
  m.per_a += ha;
  m.per_b += hb;
}

void Pwm::walk(unsigned n, uint64_t t) {
  Module& m = m_[n];
  uint64_t at;
  uint32_t value;
  Edge kind;
  while (next_instant(m, at, value, kind) && at <= t) {
    // The stretch before an instant is added first, while the old levels still stand.
    accumulate(m, m.walked, at);
    m.walked = std::max(m.walked, at);
    instant(n, value, kind, at);
  }
  accumulate(m, m.walked, t);
  m.walked = std::max(m.walked, t);
}

void Pwm::walk_all(uint64_t t) {
  // Ascending order matters: a lower module's sync pulses must reach a later module before that
  // one is walked past their ticks.
  for (unsigned n = 0; n < kPwmModules; ++n) walk(n, t);
}

void Pwm::finish() {
  // Wake-ups are set before delivery, because listeners may call back into the model.
  for (unsigned k = 0; k < kPwmModules; ++k) reschedule(k);
  raise_deferred();
}

void Pwm::raise_deferred() {
  // A nested call leaves its entries in the queues; the outer loop picks them up, so delivery does
  // not recurse.
  if (raising_) return;
  raising_ = true;
  while (!irqs_.empty() || !socs_.empty()) {
    std::vector<int> irqs;
    std::vector<unsigned> socs;
    // Swapped out so that callbacks can queue new entries without disturbing the loops below.
    irqs.swap(irqs_);
    socs.swap(socs_);
    for (const unsigned n : socs) {
      Module& m = m_[n];
      // A divider of 4 lets the 4th, 8th and 12th start through.
      if (++m.soc_seen % m.divider != 0) continue;
      ++m.socs;
      for (auto& l : m.listeners) l();
    }
    for (const int irq : irqs) NVIC_SetPendingIRQ(irq);
  }
  raising_ = false;
}

// The next tick at which module n has an event-trigger instant (zero or period), if it has
// an event trigger enabled; the clock wakes the model there.
void Pwm::reschedule(unsigned n) {
  Module& m = m_[n];
  const uint32_t et = m.r[kEtsel / 4];
  uint64_t at = 0;
  if (m.running && !m.halted && m.prd != 0 && (et & (ETSEL_INTEN | ETSEL_SOCAEN))) {
    const uint64_t tpc = ticks_per_count(n);
    const uint32_t mode = TBCTL_CTRMODE::get(m.r[kTbctl / 4]), P = m.prd, c = m.c;
    switch (mode) {
      // Compare matches need no wake-up, as a later walk recovers them with their exact ticks.
      // Rising from 300 with period 1000 the next wake is 700 counts away, falling from 300 it is
      // 300.
      case TB_COUNT_UPDOWN: at = m.dir > 0 ? m.tc + (c >= P ? 1 : P - c) * tpc : m.tc + c * tpc; break;
      case TB_COUNT_UP: at = m.tc + (c >= P ? 1 : P - c) * tpc; break;
      case TB_COUNT_DOWN: at = m.tc + (c == 0 ? 1 : c) * tpc; break;
      default: break;
    }
  }
  // An unchanged wake-up is kept, which spares the clock a cancel and a new entry on each access.
  if (at == m.event_at && (m.event != 0) == (at != 0)) return;
  if (m.event) fw::host::clock().cancel(m.event);
  m.event = 0;
  m.event_at = at;
  if (at == 0) return;
  std::weak_ptr<Pwm*> weak = self_;
  m.event = fw::host::clock().schedule_at(at, [weak, n] {
    auto p = weak.lock();
    if (!p) return;
    Pwm& model = **p;
    // The event has already fired, so its handle is dropped before `finish` could try to cancel
    // it.
    model.m_[n].event = 0;
    model.m_[n].event_at = 0;
    model.walk_all(now());
    model.finish();
  });
}

// ---------------------------------------------------------------------------------------------
// Trips, queries and registers.

void Pwm::halt(unsigned n, bool halted) {
  walk_all(now());
  Module& m = m_[n];
  rebase(m, now());
  m.halted = halted;
  // Moving the base to the present keeps the halted time from being counted on resume.
  m.tc = now();
  finish();
}

// Bits 8 and up of TZSEL select inputs for the one-shot trip, bits 0 to 5 for the cycle-by-cycle
// one. With input 2 low, 0x400 sets TZ_OST and 0x004 sets TZ_CBC. Flags are just set here, so a
// released input leaves them standing.
void Pwm::apply_trip_inputs(unsigned n) {
  const uint32_t sel = reg(n, kTzsel);
  if (((sel >> 8) & trip_low_) != 0) m_[n].r[kTzflg / 4] |= TZ_OST;
  if ((sel & 0x3Fu & trip_low_) != 0) m_[n].r[kTzflg / 4] |= TZ_CBC;
}

void Pwm::set_trip_input(unsigned k, bool level) {
  walk_all(now());
  if (level) {
    trip_low_ &= ~(1u << k);
  } else {
    trip_low_ |= 1u << k;
  }
  for (unsigned n = 0; n < kPwmModules; ++n) apply_trip_inputs(n);
  finish();
}

uint32_t Pwm::counter(unsigned n) {
  walk_all(now());
  finish();
  Module& m = m_[n];
  // c still holds the count of the last instant or rebase, so it is brought up to the present
  // before it is returned.
  rebase(m, now());
  return m.c;
}

uint32_t Pwm::active_period(unsigned n) {
  walk_all(now());
  finish();
  return m_[n].prd;
}

uint32_t Pwm::active_cmpa(unsigned n) {
  walk_all(now());
  finish();
  return m_[n].cmpa;
}

Pwm::Levels Pwm::outputs(unsigned n) {
  walk_all(now());
  finish();
  return final_levels(m_[n], now());
}

Pwm::HighTicks Pwm::take_high_ticks(unsigned n) {
  walk_all(now());
  Module& m = m_[n];
  const HighTicks h{m.high_a, m.high_b};
  // Reading consumes the totals, so the next call covers the time since this one.
  m.high_a = m.high_b = 0;
  finish();
  return h;
}

void Pwm::take_high_ticks(std::array<HighTicks, kPwmModules>& out) {
  walk_all(now());
  for (unsigned n = 0; n < kPwmModules; ++n) {
    Module& m = m_[n];
    out[n] = HighTicks{m.high_a, m.high_b};
    m.high_a = m.high_b = 0;
  }
  finish();
}

// Covers the last completed stretch between two zero instants, not the one in progress.
Pwm::Duty Pwm::last_period_duty(unsigned n) {
  walk_all(now());
  finish();
  return Duty{m_[n].duty_a, m_[n].duty_b};
}

uint32_t Pwm::reg_read(uint32_t offset, unsigned) {
  if (offset == kSyncOffset) return sync_;
  if (offset == kSyncOffset + 4u) return ctrl_;
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kPwmModules || r >= kRegs * 4) return 0;
  walk_all(now());
  Module& m = m_[n];
  uint32_t v = m.r[r / 4];
  if (r == kTbctr) {
    // The stored TBCTR word is what was last written; the live count comes from the base point.
    rebase(m, now());
    v = m.c;
  } else if (r == kTbsts) {
    v = TBSTS_CTRDIR::val(m.dir > 0 ? 1u : 0u);
  }
  finish();
  return v;
}

void Pwm::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const uint64_t t = now();
  // Time up to now is settled under the old register values before any of them changes.
  walk_all(t);
  if (offset == kSyncOffset + 4u) {
    ctrl_ = value;  // PWM_CTRL: stored, no effect in the model
    return;
  }
  if (offset == kSyncOffset) {
    sync_ = value;
    // A 1 starts a module's time base; a 0 leaves it as it is.
    for (unsigned n = 0; n < kPwmModules; ++n) {
      Module& m = m_[n];
      if ((value & (1u << n)) && !m.running) {
        // A starting module takes its shadow values and counts from TBCTR; starting at 0 is
        // an instant at zero for the loads and the action qualifier, not for the event
        // trigger, which counts the instants the counter reaches.
        m.running = true;
        m.tc = t;
        const uint32_t mode = TBCTL_CTRMODE::get(m.r[kTbctl / 4]);
        m.dir = mode == TB_COUNT_DOWN ? -1 : 1;
        m.prd = m.r[kTbprd / 4] & 0xFFFFu;
        m.cmpa = m.r[kCmpa / 4] >> 16;
        m.cmpb = m.r[kCmpb / 4] >> 16;
        starting_ = true;
        if (m.c == 0 && m.prd != 0) instant(n, 0, Edge::zero, t);
        starting_ = false;
      }
    }
    finish();
    return;
  }
  const unsigned n = offset / kStride;
  const uint32_t r = offset % kStride;
  if (n >= kPwmModules || r >= kRegs * 4) return;
  Module& m = m_[n];
  switch (r) {
    case kTzflg:
    case kEtflg:
    case kTbsts:
      return;  // read-only
    case kTzclr:
      m.r[kTzflg / 4] &= ~value;
      // A flag whose selected input is still low is set again straight away, so clearing works
      // after the input is released.
      apply_trip_inputs(n);
      return;
    case kTzfrc:
      if (value & TZ_OST) {
        m.forced_at = t;
        // Counts one-shot forces and keeps the ticks of the first and the latest.
        if (m.forced++ == 0) m.forced_first = m.forced_at;
      }
      m.r[kTzflg / 4] |= value & (TZ_OST | TZ_CBC);
      return;
    case kEtclr:
      m.r[kEtflg / 4] &= ~value;
      // Marks that a handler has touched the flag, which stops event_trigger from pending a lost
      // request again.
      if (value & ETFLG_INT) m.served = true;
      return;
    case kEtintclr:
      if (value & ETINTCLR_INT) m.request = false;
      return;
    case kTzintclr:
      return;  // no trip-zone interrupt is raised by the model
    case kTbctr:
      rebase(m, t);
      m.c = value & 0xFFFFu;
      // The new count begins a full count period at this tick; any partly elapsed count is
      // dropped.
      m.tc = t;
      m.r[r / 4] = value;
      finish();
      return;
    case kTbctl: {
      // Elapsed counts are taken while TBCTL still holds the old prescaler; after the store they
      // would be computed at the new rate.
      rebase(m, t);
      m.r[r / 4] = value;
      const uint32_t mode = TBCTL_CTRMODE::get(value);
      if (mode == TB_COUNT_UP) m.dir = 1;
      if (mode == TB_COUNT_DOWN) m.dir = -1;
      finish();
      return;
    }
    default:
      break;
  }
  // For shadowed registers this stores the shadow alone; the cases below also update the active
  // value when immediate mode is selected.
  m.r[r / 4] = value;
  switch (r) {
    case kTzsel: apply_trip_inputs(n); break;
    case kTbprd:
      if (TBCTL_PRDLD::get(m.r[kTbctl / 4])) {
        rebase(m, t);
        m.prd = value & 0xFFFFu;
      }
      break;
    case kCmpa:
      if (CMPCTL_SHDWAMODE::get(m.r[kCmpctl / 4])) m.cmpa = value >> 16;
      break;
    case kCmpb:
      if (CMPCTL_SHDWBMODE::get(m.r[kCmpctl / 4])) m.cmpb = value >> 16;
      break;
    case kAqcsfrc:
      if (AQSFRC_RLDCSF::get(m.r[kAqsfrc / 4]) == 3) {
        // Reload code 3 applies the force at once, so the edge is stamped with the tick of the
        // write.
        m.csfrc = value;
        set_force_levels(m, t);
      }
      break;
    default: break;
  }
  finish();
}

}  // namespace k1921::model
