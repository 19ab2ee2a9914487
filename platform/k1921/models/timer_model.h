#pragma once
// Host model of the K1921 general timers NT_TIMER0-NT_TIMER2: 32-bit down-counters at the core
// clock of the virtual clock, with reload and interrupt.
//
// Choices of the model: with CTRL.ON the counter loses 1 per tick of the virtual clock; one
// tick after it read 0 it reloads RELOAD and sets INTSTATUS bit 0, and with CTRL.INTEN it makes
// its interrupt line (kTimerIrq0 + n) pending. Writing VALUE or RELOAD takes effect at once;
// writing 1 to INTSTATUS bit 0 clears it. Every read of VALUE costs kReadTicks of virtual
// time, so a firmware loop waiting on the counter ends. A reset of the board stops the timers
// and clears every register.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"
#include "platform/k1921/timer.h"

namespace k1921::model {

class Timers : public fw::host::RegModel {
 public:
  static constexpr uint64_t kReadTicks = 10;

  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  uint32_t value(unsigned n);
  uint32_t value_reads(unsigned n) const { return t_[n].reads; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Timer {
    uint32_t ctrl = 0, value = 0, reload = 0, intstatus = 0;
    uint64_t last = 0;
    fw::host::VClock::EventId event = 0;
    uint32_t reads = 0;
  };
  void sync(unsigned n);
  void reschedule(unsigned n);
  void reset();
  std::array<Timer, kTimers> t_{};
  std::shared_ptr<Timers*> self_;
};

}  // namespace k1921::model
