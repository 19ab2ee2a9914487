#pragma once
// Host model of the general timers TIMER2 and TIMER3 of the GD32F405 as PWM generators: the
// counter, its shadowed prescaler, auto-reload and compare values, and the four compare
// outputs, seen on the pins the outputs reach through alternate function 2.
//
// Choices of the model:
// - The timer clock is 200 MHz. While CTL0.CEN is set the counter runs up from CNT through
//   0 .. CAR and an update comes at each overflow. PSC takes effect at the next update (or at
//   SWEVG.UPG, which also restarts the count); CAR at once, or at the update with CTL0.ARSE; a
//   channel's compare value at once, or at the update with its COMSEN. The reset shadows are 0.
// - The output of channel n (CHCTL2.CHxEN set) is its reference, inverted with CHxP: PWM
//   mode 0 (COMCTL 6) active while the count is below the compare value, PWM mode 1 (7)
//   inactive then; "force active" (5) and "force inactive" (4) hold it; the other modes are
//   not modelled and read inactive. A disabled channel's output is low.
// - Pins: TIMER2 channels 2 and 3 on PB0 and PB1, TIMER3 channel 3 on PD15 (alternate
//   function 2); a pin in that function reads the channel's level (System::pin_level).
// - No interrupts or DMA requests; a machine reset clears the registers.
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"

namespace gd32::model {

class System;

class PwmTimers {
 public:
  explicit PwmTimers(System& sys);
  ~PwmTimers();
  PwmTimers(const PwmTimers&) = delete;
  PwmTimers& operator=(const PwmTimers&) = delete;

  // A compare output as it runs now: its period and the part of it the output is high.
  struct Output {
    bool running;
    uint64_t period_ticks;
    uint64_t high_ticks;
  };
  Output output(uint32_t timer, unsigned channel);  // timer: kTIMER2 or kTIMER3
  bool level(uint32_t timer, unsigned channel);     // the output's level at this instant
  uint32_t updates(uint32_t timer);

 private:
  struct Unit final : fw::host::RegModel {
    uint32_t r[0x44 / 4] = {};
    uint32_t psc = 0, car = 0, cv[4] = {};  // shadows
    uint64_t period_start = 0;              // tick at which the count was 0
    uint32_t stopped_count = 0;
    uint32_t updates = 0;
    uint32_t reg_read(uint32_t offset, unsigned width) override;
    void reg_write(uint32_t offset, uint32_t value, unsigned width) override;
    bool running() const;
    uint64_t period() const { return static_cast<uint64_t>(psc + 1u) * (static_cast<uint64_t>(car) + 1u); }
    void catch_up();
    void load_shadows();
    uint32_t count();
    bool reference(unsigned ch, uint32_t count) const;
    void reset();
  };
  Unit& unit(uint32_t timer);
  Unit units_[2];
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
