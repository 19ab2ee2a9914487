/*
 * Answers register accesses to the clock, GPIO, power and timer blocks through four small bus
 * models that share the state of one System. Nothing runs in the background: the oscillator's
 * stable flag and the timer's count are worked out on access from saved timestamps and the virtual
 * clock. The blocks affect one another through that shared state, as when the power unit's write
 * enable gates BDCTL or a reset bit in the clock unit restores a port. Other models join in
 * through registered handlers and pin-level callbacks.
 */
#include "platform/gd32/models/system_model.h"

#include "platform/gd32/gpio.h"
#include "platform/gd32/pmu.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/timer.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace gd32::model {

namespace {
fw::host::VClock& clk() { return fw::host::clock(); }
constexpr uint32_t kBdctlOffset = 0x70;
// Word indexes into a port's register array, that is, the byte offset divided by 4.
constexpr unsigned kGpioCTL = 0, kGpioOSPD = 2, kGpioPUD = 3, kGpioISTAT = 4, kGpioOCTL = 5, kGpioBOP = 6,
                   kGpioAFSEL0 = 8, kGpioBC = 10, kGpioTG = 11;
}  // namespace

// The hook keeps its own reference to the flag, so the flag can still be read after the model that
// cleared it is destroyed.
void on_machine_reset(const std::shared_ptr<bool>& alive, std::function<void(bool power)> fn) {
  fw::host::machine().on_reset([alive, fn = std::move(fn)](fw::host::ResetKind k) {
    if (*alive) fn(k == fw::host::ResetKind::power);
  });
}

// The back pointers must be set before the blocks are mapped, since every register access goes
// through them. The explicit reset gives the ports their nonzero reset values before the first
// access.
System::System() {
  rcu_.sys = this;
  gpio_.sys = this;
  pmu_.sys = this;
  timer_.sys = this;
  fw::host::map_model(kRCU, kRcuBlockSize, &rcu_);
  fw::host::map_model(kGPIOA, 9 * kGPIOStride, &gpio_);
  fw::host::map_model(kPMU, 0x400, &pmu_);
  fw::host::map_model(kTIMER4, 0x400, &timer_);
  reset(true);
  on_machine_reset(alive_, [this](bool power) { reset(power); });
}

System::~System() {
  *alive_ = false;
  fw::host::unmap_model(&rcu_);
  fw::host::unmap_model(&gpio_);
  fw::host::unmap_model(&pmu_);
  fw::host::unmap_model(&timer_);
}

// BDCTL is not touched here, which is how the backup domain outlives a reset. Levels given by
// set_input stay too, because they stand for the board and not the chip.
void System::reset(bool power) {
  for (auto& r : rcu_regs_) r = 0;
  for (unsigned k = 0; k < 9; ++k) reset_port(k);
  pmu_ctl_ = 0;
  for (auto& r : tim_regs_) r = 0;
  tim_base_cnt_ = 0;
  tim_base_at_ = clk().now();
  if (power && !backup_supply_) lose_backup_domain();
  // If the virtual clock has gone back, the old deadline could lie far in the future; an
  // oscillator still starting therefore counts as started now.
  if (lxtal_starting_ && clk().now() < lxtal_on_at_) lxtal_on_at_ = clk().now();  // a restarted clock
}

void System::lose_backup_domain() {
  bdctl_ = 0;
  lxtal_starting_ = false;
  for (auto& fn : backup_loss_) fn();
}

void System::reset_port(unsigned k) {
  Port& p = ports_[k];
  for (auto& r : p.regs) r = 0;
  const GpioResetValues v = gpio_reset_values(kGPIOA + k * kGPIOStride);
  p.regs[kGpioCTL] = v.CTL;
  p.regs[kGpioOSPD] = v.OSPD;
  p.regs[kGpioPUD] = v.PUD;
}

bool System::lxtal_stable() const {
  return !lxtal_broken_ && (bdctl_ & RCU_BDCTL_LXTALEN::mask) != 0 && lxtal_starting_ && clk().now() >= lxtal_on_at_;
}

bool System::backup_write_enabled() const { return (pmu_ctl_ & PMU_CTL_BKPWEN::mask) != 0; }

// Reads the output latch whatever the pin's mode is. The port must be the base address of one of
// the nine ports, as it is turned into an array index unchecked.
bool System::output_level(uint32_t port, unsigned pin) const {
  return ((ports_[(port - kGPIOA) / kGPIOStride].regs[kGpioOCTL] >> pin) & 1u) != 0;
}

void System::set_input(uint32_t port, unsigned pin, bool level) {
  Port& p = ports_[(port - kGPIOA) / kGPIOStride];
  p.inputs = level ? (p.inputs | (1u << pin)) : (p.inputs & ~(1u << pin));
}

uint32_t System::pin_mode(uint32_t port, unsigned pin) const {
  // Each pin has two bits, so pin 5 sits in bits 11-10.
  return (ports_[(port - kGPIOA) / kGPIOStride].regs[kGpioCTL] >> (2 * pin)) & 3u;
}

uint32_t System::pin_af(uint32_t port, unsigned pin) const {
  const Port& p = ports_[(port - kGPIOA) / kGPIOStride];
  // Four bits per pin over two registers: pin 13 is in the second one, shifted by 4 x 5 = 20.
  return (p.regs[kGpioAFSEL0 + pin / 8] >> (4 * (pin % 8))) & 0xFu;
}

// The callback is kept for the life of the System and runs whenever the pin is read, so whatever
// it captures must stay valid that long.
void System::set_alternate_source(uint32_t port, unsigned pin, uint32_t af, std::function<bool()> level) {
  alt_sources_.push_back(AltSource{port, pin, af, std::move(level)});
}

// Needs both the pin's mode and its selected function to match. On nullptr pin_level() falls back
// to the input level; with two matching sources the one registered first wins.
const System::AltSource* System::alternate(uint32_t port, unsigned pin) const {
  if (pin_mode(port, pin) != GPIO_MODE_AF) return nullptr;
  for (const AltSource& s : alt_sources_) {
    if (s.port == port && s.pin == pin && s.af == pin_af(port, pin)) return &s;
  }
  return nullptr;
}

bool System::pin_level(uint32_t port, unsigned pin) const {
  if (pin_mode(port, pin) == GPIO_MODE_OUTPUT) return output_level(port, pin);
  if (const AltSource* s = alternate(port, pin)) return s->level();
  return ((ports_[(port - kGPIOA) / kGPIOStride].inputs >> pin) & 1u) != 0;
}

uint32_t System::Rcu::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  if (offset == kBdctlOffset) {
    // Each poll moves time on, so a wait loop ends: 20000 start ticks at 15 per read take 1334
    // reads. With a broken crystal time still advances, so a timeout measured on the virtual clock
    // can expire.
    if ((sys->bdctl_ & RCU_BDCTL_LXTALEN::mask) && !sys->lxtal_stable()) clk().advance(kBdctlPollTicks);
    return sys->bdctl_ | (sys->lxtal_stable() ? RCU_BDCTL_LXTALSTB::mask : 0u);
  }
  return sys->rcu_regs_[(offset / 4) & 0xFFu];
}

void System::Rcu::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  if (offset == kBdctlOffset) {
    if (value & RCU_BDCTL_BKPRST::mask) {
      sys->lose_backup_domain();
      return;
    }
    // Writes reach the backup domain only with PMU_CTL.BKPWEN set.
    if (!sys->backup_write_enabled()) return;
    const bool was_on = (sys->bdctl_ & RCU_BDCTL_LXTALEN::mask) != 0;
    // The stable flag is computed on reads; a stored 1 would report a ready oscillator too early.
    sys->bdctl_ = value & ~RCU_BDCTL_LXTALSTB::mask;
    const bool on = (value & RCU_BDCTL_LXTALEN::mask) != 0;
    // Only switching on starts the delay. Writing BDCTL again with LXTALEN still set, for example
    // to select the RTC clock, keeps the first deadline.
    if (on && !was_on) {
      sys->lxtal_starting_ = true;
      sys->lxtal_on_at_ = clk().now() + kLxtalStartTicks;
    }
    if (!on) sys->lxtal_starting_ = false;
    return;
  }
  const uint32_t idx = (offset / 4) & 0xFFu;
  const uint32_t prev = sys->rcu_regs_[idx];
  sys->rcu_regs_[idx] = value;
  if (offset == 0x10 || offset == 0x20 || offset == 0x24) {
    // A reset acts when its bit goes from 0 to 1. Going from 0x1 to 0x3 resets port B alone, and
    // the bit must be cleared before port A can be reset again.
    const uint32_t rising = value & ~prev;
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (!((rising >> bit) & 1u)) continue;
      if (offset == 0x10 && bit < 9) sys->reset_port(bit);
      // Handlers are found by register offset and bit packed into one key, so on_periph_reset must
      // be given the same encoding.
      auto it = sys->reset_lines_.find(rcu_regidx_bit(offset, bit));
      if (it != sys->reset_lines_.end()) {
        for (auto& fn : it->second) fn();
      }
    }
  }
}

uint32_t System::Gpio::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  Port& p = sys->ports_[offset / kGPIOStride];
  const unsigned r = (offset % kGPIOStride) / 4;
  if (r >= 12) return 0;
  if (r == kGpioISTAT) {
    // Dividing and multiplying again rounds the offset down to the start of the port.
    const uint32_t port = kGPIOA + offset / kGPIOStride * kGPIOStride;
    uint32_t v = 0;
    for (unsigned pin = 0; pin < 16; ++pin) {
      if (sys->pin_level(port, pin)) v |= 1u << pin;
    }
    return v;
  }
  if (r == kGpioBOP || r == kGpioBC || r == kGpioTG) return 0;
  return p.regs[r];
}

void System::Gpio::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  Port& p = sys->ports_[offset / kGPIOStride];
  const unsigned r = (offset % kGPIOStride) / 4;
  if (r >= 12) return;
  uint32_t& octl = p.regs[kGpioOCTL];
  switch (r) {
    case kGpioBOP:
      // The low half sets pins and the high half clears them: 0x00200001 sets pin 0 and clears pin
      // 5, leaving the others alone.
      octl = ((octl | (value & 0xFFFFu)) & ~(value >> 16)) & 0xFFFFu;
      break;
    case kGpioBC:
      octl &= ~(value & 0xFFFFu);
      break;
    case kGpioTG:
      octl ^= value & 0xFFFFu;
      break;
    case kGpioISTAT:
      break;
    default:
      p.regs[r] = value;
  }
}

uint32_t System::Pmu::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  return offset == 0 ? sys->pmu_ctl_ : 0u;
}
// Firmware must enable this clock before it sets BKPWEN; otherwise the write is lost and later
// BDCTL writes are ignored as well.
void System::Pmu::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  // Without its bus clock the unit takes no write.
  if (!(sys->rcu_regs_[0x40 / 4] & rcu_bit_of(RCU_PMU))) return;
  if (offset == 0) sys->pmu_ctl_ = value;
}

uint32_t System::timer_count() const {
  const uint32_t ctl0 = tim_regs_[0];
  if (!(ctl0 & TIMER_CTL0_CEN::mask)) return tim_base_cnt_;
  const uint64_t now = clk().now();
  // A clock that stands before the anchor counts as no time passed, which avoids a huge unsigned
  // difference.
  const uint64_t dt = now >= tim_base_at_ ? now - tim_base_at_ : 0;
  // Index 10 is the prescaler. With PSC 199, 2000 ticks of a 200 MHz clock give 2000 / 200 = 10
  // counts.
  const uint64_t ticks = dt * kTimerHz / clk().hz() / (tim_regs_[10] + 1u);
  const uint32_t n = static_cast<uint32_t>(ticks);
  // Unsigned arithmetic gives the 32-bit wrap: counting down 10 from 5 ends at 0xFFFFFFFB.
  return (ctl0 & TIMER_CTL0_DIR::mask) ? tim_base_cnt_ - n : tim_base_cnt_ + n;
}

uint32_t System::Timer::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  const unsigned r = (offset / 4) & 0xFu;
  if (offset == 0x24) {
    // Reading costs time, so a loop that waits for the count to change makes progress.
    clk().advance(kPollTicks);
    return sys->timer_count();
  }
  return sys->tim_regs_[r];
}

void System::Timer::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  const unsigned r = (offset / 4) & 0xFu;
  // Re-anchor the count at every write that changes how it runs.
  sys->tim_base_cnt_ = sys->timer_count();
  sys->tim_base_at_ = clk().now();
  if (offset == 0x24) {
    sys->tim_base_cnt_ = value;
    return;
  }
  // Stored after the count was taken, so the time already passed is valued with the old prescaler,
  // direction and enable bit.
  sys->tim_regs_[r] = value;
}

}  // namespace gd32::model
