/*
 * Computes the state of two PWM timers from the virtual clock on demand, with no scheduled events.
 * A running unit keeps the tick at which its count was 0, and the count follows from the time
 * elapsed since. catch_up() first applies the updates that have become due, so accesses that
 * depend on the shadows or the count go through it. The pin callbacks given to System end in
 * level(), while output() gives the duty cycle in ticks without sampling.
 */
#include "platform/gd32/models/pwm_timer_model.h"

#include "platform/gd32/gpio.h"
#include "platform/gd32/models/system_model.h"
#include "platform/gd32/timer.h"
#include "platform/host/vclock.h"

namespace gd32::model {
namespace {
constexpr uint32_t kCtl0 = 0x00 / 4, kSwevg = 0x14 / 4, kChctl0 = 0x18 / 4, kChctl2 = 0x20 / 4, kCnt = 0x24 / 4,
                   kPsc = 0x28 / 4, kCar = 0x2C / 4, kCv0 = 0x34 / 4;
constexpr uint32_t kAlternate = 2;
fw::host::VClock& vclk() { return fw::host::clock(); }

// Compare mode and compare-shadow bit of channel ch (CHCTL0 holds channels 0, 1; CHCTL1 2, 3).
uint32_t comctl(const uint32_t* r, unsigned ch) { return (r[kChctl0 + ch / 2] >> (4 + 8 * (ch % 2))) & 7u; }
bool comsen(const uint32_t* r, unsigned ch) { return ((r[kChctl0 + ch / 2] >> (3 + 8 * (ch % 2))) & 1u) != 0; }
}  // namespace

PwmTimers::PwmTimers(System& sys) {
  fw::host::map_model(kTIMER2, 0x400, &units_[0]);
  fw::host::map_model(kTIMER3, 0x400, &units_[1]);
  // The callbacks stay with System after this object is destroyed, so they check the flag before
  // they touch this.
  std::weak_ptr<bool> alive = alive_;
  struct Pin {
    uint32_t port;
    unsigned pin;
    uint32_t timer;
    unsigned channel;
  };
  for (const Pin& p : {Pin{GPIOB, 0, kTIMER2, 2}, Pin{GPIOB, 1, kTIMER2, 3}, Pin{GPIOD, 15, kTIMER3, 3}}) {
    sys.set_alternate_source(p.port, p.pin, kAlternate, [this, alive, p] {
      auto a = alive.lock();
      return a && *a && level(p.timer, p.channel);
    });
  }
  on_machine_reset(alive_, [this](bool) {
    for (auto& u : units_) u.reset();
  });
}

PwmTimers::~PwmTimers() {
  *alive_ = false;
  for (auto& u : units_) fw::host::unmap_model(&u);
}

// Any value other than kTIMER3 selects the unit of TIMER2.
PwmTimers::Unit& PwmTimers::unit(uint32_t timer) { return units_[timer == kTIMER3 ? 1 : 0]; }

void PwmTimers::Unit::reset() { *this = Unit{}; }

bool PwmTimers::Unit::running() const { return (r[kCtl0] & TIMER_CTL0_CEN::mask) != 0; }

void PwmTimers::Unit::load_shadows() {
  psc = r[kPsc] & 0xFFFFu;
  // Without ARSE, reg_write has already put the value into the shadow; the same holds for a
  // channel without COMSEN below.
  if (r[kCtl0] & TIMER_CTL0_ARSE::mask) car = r[kCar] & 0xFFFFu;
  for (unsigned ch = 0; ch < 4; ++ch) {
    if (comsen(r, ch)) cv[ch] = r[kCv0 + ch] & 0xFFFFu;
  }
}

// Runs the updates that are due: the first loads the shadows; once they stand still, the
// remaining whole periods are skipped at once.
void PwmTimers::Unit::catch_up() {
  if (!running()) return;
  const uint64_t now = vclk().now();
  while (now >= period_start + period()) {
    period_start += period();
    ++updates;
    const uint64_t before = period();
    load_shadows();
    // With period 100, start 0 and now 1050, the first pass moves the start to 100 and the skip
    // adds 9 periods: start 1000, 10 updates. If the load changed the period, the loop goes round
    // again with the new length. The period is at least 1, so the division holds.
    if (period() == before) {
      const uint64_t skip = (now - period_start) / period();
      period_start += skip * period();
      updates += static_cast<uint32_t>(skip);
    }
  }
}

uint32_t PwmTimers::Unit::count() {
  if (!running()) return stopped_count;
  catch_up();
  // With psc 199, 1000 elapsed ticks are a count of 5.
  return static_cast<uint32_t>((vclk().now() - period_start) / (psc + 1u));
}

bool PwmTimers::Unit::reference(unsigned ch, uint32_t cnt) const {
  switch (comctl(r, ch)) {
    case TIMER_OC_MODE_PWM0: return cnt < cv[ch];
    case TIMER_OC_MODE_PWM1: return cnt >= cv[ch];
    case 5: return true;
    default: return false;
  }
}

uint32_t PwmTimers::Unit::reg_read(uint32_t offset, unsigned) {
  const uint32_t i = offset / 4;
  if (i >= sizeof r / sizeof r[0]) return 0;
  if (i == kCnt) return count();
  if (i == kSwevg) return 0;
  return r[i];
}

void PwmTimers::Unit::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const uint32_t i = offset / 4;
  if (i >= sizeof r / sizeof r[0]) return;
  // Updates due before this write must load the old register values; otherwise a new prescaler or
  // compare value would act on periods already past.
  catch_up();
  const uint32_t cnt = count();
  const bool was_running = running();
  switch (i) {
    case kCnt:
      stopped_count = value & 0xFFFFu;
      // Back-dates the start so that the count reads as written: 10 with psc 199 puts it 2000
      // ticks ago.
      period_start = vclk().now() - static_cast<uint64_t>(stopped_count) * (psc + 1u);
      return;
    case kSwevg:
      // A software update loads the shadows and restarts the count but is not added to updates.
      if (value & TIMER_SWEVG_UPG::mask) {
        load_shadows();
        stopped_count = 0;
        period_start = vclk().now();
      }
      return;
    default:
      break;
  }
  r[i] = value;
  if (i == kCar && !(r[kCtl0] & TIMER_CTL0_ARSE::mask)) car = value & 0xFFFFu;
  if (i >= kCv0 && i < kCv0 + 4 && !comsen(r, i - kCv0)) cv[i - kCv0] = value & 0xFFFFu;
  if (i == kCtl0) {
    // Starting resumes from the held count, and stopping holds the count taken before the write.
    if (running() && !was_running) period_start = vclk().now() - static_cast<uint64_t>(stopped_count) * (psc + 1u);
    if (!running() && was_running) stopped_count = cnt;
  }
}

PwmTimers::Output PwmTimers::output(uint32_t timer, unsigned channel) {
  Unit& u = unit(timer);
  u.catch_up();
  const bool enabled = (u.r[kChctl2] & TIMER_CHCTL2_CHxEN(channel)) != 0;
  const bool inverted = (u.r[kChctl2] & TIMER_CHCTL2_CHxP(channel)) != 0;
  // With car 999 and a compare value of 250, mode 0 is active for 250 of 1000 counts and mode 1
  // for 750. A compare value above car is capped at 1000, which gives a constant output.
  const uint64_t counts = static_cast<uint64_t>(u.car) + 1u;
  uint64_t active = 0;
  switch (comctl(u.r, channel)) {
    case TIMER_OC_MODE_PWM0: active = u.cv[channel] < counts ? u.cv[channel] : counts; break;
    case TIMER_OC_MODE_PWM1: active = counts - (u.cv[channel] < counts ? u.cv[channel] : counts); break;
    case 5: active = counts; break;
    default: break;
  }
  // Polarity is not applied to a disabled channel: it reports no high time even when inverted.
  if (!enabled) return Output{u.running(), u.period(), 0};
  const uint64_t high = inverted ? counts - active : active;
  return Output{u.running(), u.period(), high * (u.psc + 1u)};
}

bool PwmTimers::level(uint32_t timer, unsigned channel) {
  Unit& u = unit(timer);
  if (!(u.r[kChctl2] & TIMER_CHCTL2_CHxEN(channel))) return false;
  // count() runs the due updates before reference() reads the compare shadow, so both belong to
  // the same period.
  const bool ref = u.reference(channel, u.count());
  return ((u.r[kChctl2] & TIMER_CHCTL2_CHxP(channel)) != 0) != ref;
}

uint32_t PwmTimers::updates(uint32_t timer) {
  Unit& u = unit(timer);
  // Updates are counted when the unit catches up, so the number would be stale without this.
  u.catch_up();
  return u.updates;
}

}  // namespace gd32::model
