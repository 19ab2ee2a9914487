#pragma once
// Host model of the GD32F405's system blocks: the clock unit (RCU) with its peripheral reset
// lines and the backup-domain control, the GPIO ports A-I, the power unit (PMU) and TIMER4,
// the 32-bit stopwatch. The other models (CAN, I2C, SPI with the SD card, RTC) hang their
// reset lines and pin levels on it.
//
// Choices of the model:
// - RCU: enable registers are plain storage. A 1 written to a bit of AHB1RST, APB1RST or
//   APB2RST resets that peripheral at once (handlers registered with on_periph_reset; a GPIO
//   port goes back to the reset values of gpio.h). BDCTL belongs to the backup domain: it keeps
//   its value through every reset while the backup supply lasts. LXTALSTB follows LXTALEN
//   kLxtalStartTicks after it was set; BDCTL reads cost kBdctlPollTicks while it is starting.
// - GPIO: BOP, BC and TG change OCTL; ISTAT reads OCTL for output pins, the level of the
//   peripheral output behind a pin in an alternate function that a model drives
//   (set_alternate_source), and the level set by set_input (default high, the pull-ups of the
//   board) for the others.
// - PMU: CTL.BKPWEN is plain storage, 0 after every reset; writes need the unit's bus clock
//   (RCU_APB1EN.PMUEN).
// - TIMER4: CNT counts at 200 MHz / (PSC + 1) while CTL0.CEN is set, down when CTL0.DIR is
//   set, wrapping at 32 bits; every CNT read costs kPollTicks of virtual time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/host/reg_bus.h"

namespace gd32::model {

// Registers a hook for the machine's resets (power = true for a power cycle) that does nothing
// once the model that owns `alive` is gone.
void on_machine_reset(const std::shared_ptr<bool>& alive, std::function<void(bool power)> fn);

class System {
 public:
  static constexpr uint64_t kPollTicks = 4;
  static constexpr uint64_t kBdctlPollTicks = 15;  // a poll of the backup domain's register
  static constexpr uint64_t kLxtalStartTicks = 20000;  // 100 us at 200 MHz
  static constexpr uint32_t kTimerHz = 200000000u;

  System();  // owns the blocks and follows the machine's resets
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Reset line = the rcu_periph_reset_enum value (register offset and bit).
  void on_periph_reset(uint32_t line, std::function<void()> fn) { reset_lines_[line].push_back(std::move(fn)); }

  // Backup supply (the battery): when it is missing, a power cycle clears the backup domain.
  void set_backup_supply(bool present) { backup_supply_ = present; }
  bool backup_supply() const { return backup_supply_; }
  // Handlers for the loss of the backup domain (the RTC registers clear).
  void on_backup_loss(std::function<void()> fn) { backup_loss_.push_back(std::move(fn)); }
  void lose_backup_domain();

  // A crystal that never starts (the oscillator's stable flag stays 0).
  void set_lxtal_broken(bool broken) { lxtal_broken_ = broken; }
  bool lxtal_stable() const;
  uint32_t bdctl() const { return bdctl_; }
  bool backup_write_enabled() const;  // PMU_CTL.BKPWEN

  // Pin levels: port base (GPIOA ...), pin 0-15.
  bool output_level(uint32_t port, unsigned pin) const;
  void set_input(uint32_t port, unsigned pin, bool level);
  uint32_t pin_mode(uint32_t port, unsigned pin) const;  // GPIO_MODE_INPUT ... GPIO_MODE_ANALOG
  uint32_t pin_af(uint32_t port, unsigned pin) const;    // the alternate function selected
  // A peripheral output that a pin carries in alternate function `af` (a model's level).
  void set_alternate_source(uint32_t port, unsigned pin, uint32_t af, std::function<bool()> level);
  // The level a pin carries: its output latch, its peripheral's output, or its input.
  bool pin_level(uint32_t port, unsigned pin) const;

  void reset(bool power);

 private:
  struct Rcu final : fw::host::RegModel {
    System* sys;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
  };
  struct Gpio final : fw::host::RegModel {
    System* sys;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
  };
  struct Pmu final : fw::host::RegModel {
    System* sys;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
  };
  struct Timer final : fw::host::RegModel {
    System* sys;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
  };
  struct Port {
    uint32_t regs[12] = {};
    uint32_t inputs = 0xFFFFu;
  };
  struct AltSource {
    uint32_t port;
    unsigned pin;
    uint32_t af;
    std::function<bool()> level;
  };
  const AltSource* alternate(uint32_t port, unsigned pin) const;
  void reset_port(unsigned k);
  uint32_t timer_count() const;

  Rcu rcu_{};
  Gpio gpio_{};
  Pmu pmu_{};
  Timer timer_{};
  uint32_t rcu_regs_[256] = {};
  uint32_t bdctl_ = 0;
  uint64_t lxtal_on_at_ = 0;
  bool lxtal_starting_ = false;
  Port ports_[9];
  uint32_t pmu_ctl_ = 0;
  uint32_t tim_regs_[16] = {};
  uint32_t tim_base_cnt_ = 0;
  uint64_t tim_base_at_ = 0;
  bool backup_supply_ = true;
  bool lxtal_broken_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::map<uint32_t, std::vector<std::function<void()>>> reset_lines_;
  std::vector<std::function<void()>> backup_loss_;
  std::vector<AltSource> alt_sources_;
};

}  // namespace gd32::model
