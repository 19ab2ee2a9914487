/*
 * Each unit keeps at most one event on the virtual clock, due at the end of the current period.
 * When it fires, the update sets the flag, runs the trigger hooks, pends the interrupt if enabled
 * and starts the next period while the enable bit is still set. Counter reads are worked out from
 * the clock, so nothing runs between updates.
 */
#include "platform/gd32/models/basic_timer_model.h"

#include "platform/gd32/basic_timer.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/nvic_model.h"

namespace gd32::model {
namespace {
constexpr uint32_t kCtl0 = 0x00 / 4, kCtl1 = 0x04 / 4, kDmainten = 0x0C / 4, kIntf = 0x10 / 4, kCnt = 0x24 / 4, kPsc = 0x28 / 4,
                   kCar = 0x2C / 4;
fw::host::VClock& vclk() { return fw::host::clock(); }
}  // namespace

BasicTimers::BasicTimers() {
  const uint32_t bases[3] = {kTIMER1, kTIMER5, kTIMER6};
  const int irqs[3] = {TIMER1_IRQn, TIMER5_DAC_IRQn, TIMER6_IRQn};
  for (unsigned i = 0; i < 3; ++i) {
    units_[i].irq = irqs[i];
    fw::host::map_model(bases[i], 0x400, &units_[i]);
  }
  on_machine_reset(alive_, [this](bool) {
    for (auto& u : units_) u.clear();
  });
}

BasicTimers::~BasicTimers() {
  *alive_ = false;
  for (auto& u : units_) {
    u.stop();
    fw::host::unmap_model(&u);
  }
}

void BasicTimers::Unit::clear() {
  stop();
  for (auto& r : regs) r = 0;
}

void BasicTimers::Unit::stop() {
  if (scheduled) vclk().cancel(event);
  scheduled = false;
}

void BasicTimers::Unit::start() {
  stop();
  period_start = vclk().now();
  // The sum is widened to 64 bits before multiplying: PSC 199 and CAR 999 give 200 x 1000 = 200000
  // ticks, 1 ms.
  period_ticks = static_cast<uint64_t>(regs[kPsc] + 1u) * (static_cast<uint64_t>(regs[kCar]) + 1u);
  scheduled = true;
  event = vclk().schedule_at(period_start + period_ticks, [this] { update(); });
}

void BasicTimers::Unit::update() {
  // Cleared first because this event has already fired; the stop() inside start() must not cancel
  // it.
  scheduled = false;
  ++updates;
  regs[kIntf] |= TIMER_INTF_UPIF_BIT;
  if (TIMER_CTL1_MMC::get(regs[kCtl1]) == TIMER_TRI_OUT_SRC_UPDATE) {
    for (auto& fn : trgo) fn();
  }
  if (regs[kDmainten] & 1u) fw::host::nvic().set_pending(irq);
  if (regs[kCtl0] & 1u) start();  // shadowed PSC and CAR load here
}

uint32_t BasicTimers::Unit::reg_read(uint32_t offset, unsigned) {
  const uint32_t i = (offset / 4) & 15u;
  if (i == kCnt && scheduled) {
    return static_cast<uint32_t>((vclk().now() - period_start) / (regs[kPsc] + 1u));
  }
  return regs[i];
}

void BasicTimers::Unit::reg_write(uint32_t offset, uint32_t value, unsigned) {
  const uint32_t i = (offset / 4) & 15u;
  if (i == kIntf) {
    regs[i] &= value;  // write 0 clears
    return;
  }
  const bool was_on = regs[kCtl0] & 1u;
  regs[i] = value;
  if (i == kCtl0) {
    const bool on = value & 1u;
    // Only a change of the enable bit acts, so rewriting CTL0 while running does not restart the
    // period.
    if (on && !was_on) start();
    if (!on && was_on) stop();
  }
}

}  // namespace gd32::model
