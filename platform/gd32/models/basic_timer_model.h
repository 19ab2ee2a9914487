#pragma once
// Host model of the periodic timers TIMER1, TIMER5 and TIMER6 (platform/gd32/basic_timer.h).
//
// Choices of the model:
// - The timer clock is 200 MHz. While CTL0.CEN is set the counter runs up; an update event
//   comes every (PSC + 1) x (CAR + 1) ticks after the start, as on the chip.
// - CAR and PSC written while running take effect from the next update (shadowed).
// - At an update INTF.UPIF is set and, with DMAINTEN.UPIE, the timer's interrupt line is made
//   pending. INTF bits are cleared by writing 0 (others kept by writing 1).
// - CNT reads the count since the last update. A machine reset puts the registers to 0.
// - With CTL1.MMC = update the trigger output pulses at each update, before the interrupt line
//   is made pending; hooks (the ADCs' external trigger) see the pulse.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

namespace gd32::model {

class BasicTimers {
 public:
  static constexpr uint32_t kTimerHz = 200000000u;
  BasicTimers();
  ~BasicTimers();
  BasicTimers(const BasicTimers&) = delete;
  BasicTimers& operator=(const BasicTimers&) = delete;

  uint32_t updates(unsigned index) const { return units_[index].updates; }  // 0 TIMER1, 1 TIMER5, 2 TIMER6
  static constexpr unsigned kTimer1 = 0;
  // Called at every pulse of the timer's trigger output.
  void on_trgo(unsigned index, std::function<void()> fn) { units_[index].trgo.push_back(std::move(fn)); }

  struct Unit final : fw::host::RegModel {
    int irq = 0;
    uint32_t regs[16] = {};
    uint64_t period_start = 0;
    uint64_t period_ticks = 0;
    fw::host::VClock::EventId event = 0;
    bool scheduled = false;
    uint32_t updates = 0;
    std::vector<std::function<void()>> trgo;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
    void start();
    void stop();
    void update();
    void clear();
  };

 private:
  Unit units_[3];
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
