#pragma once
// Host model of the K1921 PWM modules NT_PWM0-NT_PWM8 and their common start register.
//
// Choices of the model: registers read back what was written, except TZFLG (set by forced
// trips and by a low trip input the module selects, cleared through TZCLR). PWM_SYNC starts the
// time bases of the modules whose bits are written as 1; a started module with conversion
// start A at the period raises that event every period (count up: (TBPRD + 1) time-base
// clocks, up-down: 2 TBPRD), at the core clock divided by the TBCTL dividers, and tells the
// listeners (the ADC model). Outputs are not waveforms: tests read the compare values, the
// period and the trip state. A reset of the board stops and clears every module.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"
#include "platform/k1921/pwm.h"

namespace k1921::model {

class Pwm : public fw::host::RegModel {
 public:
  Pwm();
  ~Pwm();
  Pwm(const Pwm&) = delete;
  Pwm& operator=(const Pwm&) = delete;

  bool running(unsigned n) const { return m_[n].running; }
  bool tripped(unsigned n) const { return (reg(n, kTzflg) & TZ_OST) != 0; }
  uint16_t period(unsigned n) const { return static_cast<uint16_t>(reg(n, kTbprd)); }
  uint16_t cmpa(unsigned n) const { return static_cast<uint16_t>(reg(n, kCmpa) >> 16); }
  uint16_t cmpb(unsigned n) const { return static_cast<uint16_t>(reg(n, kCmpb) >> 16); }
  uint32_t reg(unsigned n, uint32_t offset) const { return m_[n].r[offset / 4]; }
  // Time-base clock of a module in core ticks per count.
  uint32_t ticks_per_count(unsigned n) const;
  // Core ticks between two conversion starts of a module (0: none).
  uint64_t soc_period_ticks(unsigned n) const;
  uint32_t soc_events(unsigned n) const { return m_[n].socs; }
  // Software-forced trips of module n since the last clear_forced: how many, the virtual time
  // of the first and of the last.
  uint32_t forced_trips(unsigned n) const { return m_[n].forced; }
  uint64_t first_forced_trip(unsigned n) const { return m_[n].forced_first; }
  uint64_t last_forced_trip(unsigned n) const { return m_[n].forced_at; }
  void clear_forced(unsigned n) { m_[n].forced = 0; }

  // One-shot trip input k (1-based, as TZSEL names them): low trips every module selecting it.
  void set_trip_input(unsigned k, bool level);
  // Speed option of long host runs: only every `divider`-th conversion start of module n is
  // raised (1, the default, is the chip's behaviour). soc_events counts the raised ones.
  void set_soc_divider(unsigned n, uint32_t divider) { m_[n].divider = divider == 0 ? 1 : divider; reschedule(n); }
  // Called at every conversion start of module n.
  void on_soc(unsigned n, std::function<void()> listener) { m_[n].listeners.push_back(std::move(listener)); }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  static constexpr uint32_t kTbctl = __builtin_offsetof(PwmBlock, TBCTL);
  static constexpr uint32_t kTbprd = __builtin_offsetof(PwmBlock, TBPRD);
  static constexpr uint32_t kCmpa = __builtin_offsetof(PwmBlock, CMPA);
  static constexpr uint32_t kCmpb = __builtin_offsetof(PwmBlock, CMPB);
  static constexpr uint32_t kTzsel = __builtin_offsetof(PwmBlock, TZSEL);
  static constexpr uint32_t kTzflg = __builtin_offsetof(PwmBlock, TZFLG);
  static constexpr uint32_t kTzclr = __builtin_offsetof(PwmBlock, TZCLR);
  static constexpr uint32_t kTzfrc = __builtin_offsetof(PwmBlock, TZFRC);
  static constexpr uint32_t kEtsel = __builtin_offsetof(PwmBlock, ETSEL);
  static constexpr uint32_t kRegs = 0x64 / 4;

 private:
  struct Module {
    std::array<uint32_t, kRegs> r{};
    bool running = false;
    fw::host::VClock::EventId event = 0;
    uint32_t socs = 0;
    uint32_t divider = 1;
    uint64_t forced_at = 0;
    uint64_t forced_first = 0;
    uint32_t forced = 0;
    std::vector<std::function<void()>> listeners;
  };
  void reschedule(unsigned n);
  void apply_trip_inputs(unsigned n);
  void reset();
  std::array<Module, kPwmModules> m_{};
  uint32_t sync_ = 0;
  uint32_t ctrl_ = 0;  // PWM_CTRL
  uint32_t trip_low_ = 0;  // bit k: trip input k is low
  std::shared_ptr<Pwm*> self_;
};

}  // namespace k1921::model
