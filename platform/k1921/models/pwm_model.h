#pragma once
// Host model of the K1921 PWM modules NT_PWM0-NT_PWM8 and their common start register.
//
// A started module counts: up (0 .. TBPRD, then 0), down (TBPRD .. 0, then TBPRD) or up-down
// (0 .. TBPRD .. 0), one count per time-base clock (the core clock through the TBCTL
// dividers), from the value of TBCTR. The counter is kept as a position at a known time and
// walked forward whenever the firmware or a listener looks, so an idle module costs nothing.
// At every instant at which the counter reaches 0, TBPRD, CMPA or CMPB the model applies, in
// order, what the chip does there:
//   - shadow loads: TBPRD (PRDLD 0) at zero; CMPA and CMPB (SHDWxMODE 0) at zero, the period
//     or both as LOADxMODE says; the software force (RLDCSF 0-2) likewise;
//   - the action qualifier of both outputs (AQCTLA, AQCTLB: set, clear or toggle at zero, the
//     period and the compare matches up and down). Where events coincide they are applied as
//     the counter passes them: at zero "compare down, zero, compare up", at the period
//     "compare up, period, compare down", so a compare of 0 keeps output A high for the whole
//     period and a compare above TBPRD never sets it;
//   - the event trigger: the interrupt on line EPWM_IRQn(n) and conversion start A (pwm.h);
//   - the sync chain: a module with SYNCOSEL 1 sends a sync at its zero to module n + 1, a
//     module with SYNCOSEL 0 passes its sync-in on; a module with PHSEN loads TBPHS at a
//     sync-in and, counting up-down, goes on in the direction TBCTL.PHSDIR names.
// A period of 0 stands the counter still. TBPRD, CMPA and CMPB read back the value written
// (the shadow); TBCTR reads the running counter.
//
// The six outputs: the action-qualifier levels, overridden by the continuous software force
// (AQCSFRC), pass the dead band (DBCTL: IN_MODE sources, rising delay DBRED and falling delay
// DBFED in time-base clocks, POLSEL inversions, OUT_MODE selection) and then the trip zone:
// a one-shot trip (a selected trip input low, or TZFRC) latches until TZCLR, a cycle-by-cycle
// trip ends at the next zero once its input is high; while tripped, TZCTL sets each output
// (0 high impedance, counted as low; 1 high; 2 low; 3 no action). A load (the motor plant)
// takes the time each output has been high since it last asked; tests read the levels and
// the duty of each output over the last whole period. A reset of the board stops and clears
// every module.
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
  bool tripped(unsigned n) const { return (reg(n, kTzflg) & (TZ_OST | TZ_CBC)) != 0; }
  uint16_t period(unsigned n) const { return static_cast<uint16_t>(reg(n, kTbprd)); }
  uint16_t cmpa(unsigned n) const { return static_cast<uint16_t>(reg(n, kCmpa) >> 16); }
  uint16_t cmpb(unsigned n) const { return static_cast<uint16_t>(reg(n, kCmpb) >> 16); }
  uint32_t reg(unsigned n, uint32_t offset) const { return m_[n].r[offset / 4]; }
  // The running counter and the values in effect (after their shadow loads).
  uint32_t counter(unsigned n);
  uint32_t active_period(unsigned n);
  uint32_t active_cmpa(unsigned n);
  // Time-base clock of a module in core ticks per count.
  uint32_t ticks_per_count(unsigned n) const;
  // Core ticks between two conversion starts of a module (0: none).
  uint64_t soc_period_ticks(unsigned n) const;
  uint32_t soc_events(unsigned n) const { return m_[n].socs; }
  // Event interrupts a module raised to the interrupt controller.
  uint32_t event_interrupts(unsigned n) const { return m_[n].interrupts; }
  // Software-forced trips of module n since the last clear_forced: how many, the virtual time
  // of the first and of the last.
  uint32_t forced_trips(unsigned n) const { return m_[n].forced; }
  uint64_t first_forced_trip(unsigned n) const { return m_[n].forced_first; }
  uint64_t last_forced_trip(unsigned n) const { return m_[n].forced_at; }
  void clear_forced(unsigned n) { m_[n].forced = 0; }

  // The outputs A and B of module n as the pins carry them now.
  struct Levels {
    bool a, b;
  };
  Levels outputs(unsigned n);
  // Core ticks each output of module n has been high since the last call (one load asks).
  struct HighTicks {
    uint64_t a, b;
  };
  HighTicks take_high_ticks(unsigned n);
  // The same for every module at once (one walk).
  void take_high_ticks(std::array<HighTicks, kPwmModules>& out);
  // Share of the last whole period (zero to zero) that each output was high.
  struct Duty {
    double a, b;
  };
  Duty last_period_duty(unsigned n);

  // A broken time-base clock: module n stands still (true) or counts on (false).
  void halt(unsigned n, bool halted);

  // One-shot trip input k (1-based, as TZSEL names them): low trips every module selecting it.
  void set_trip_input(unsigned k, bool level);
  // Speed option of long host runs: only every `divider`-th conversion start of module n is
  // raised (1, the default, is the chip's behaviour). soc_events counts the raised ones.
  void set_soc_divider(unsigned n, uint32_t divider) { m_[n].divider = divider == 0 ? 1 : divider; }
  // Called at every conversion start of module n.
  void on_soc(unsigned n, std::function<void()> listener) { m_[n].listeners.push_back(std::move(listener)); }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  static constexpr uint32_t kTbctl = __builtin_offsetof(PwmBlock, TBCTL);
  static constexpr uint32_t kTbsts = __builtin_offsetof(PwmBlock, TBSTS);
  static constexpr uint32_t kTbphs = __builtin_offsetof(PwmBlock, TBPHS);
  static constexpr uint32_t kTbctr = __builtin_offsetof(PwmBlock, TBCTR);
  static constexpr uint32_t kTbprd = __builtin_offsetof(PwmBlock, TBPRD);
  static constexpr uint32_t kCmpctl = __builtin_offsetof(PwmBlock, CMPCTL);
  static constexpr uint32_t kCmpa = __builtin_offsetof(PwmBlock, CMPA);
  static constexpr uint32_t kCmpb = __builtin_offsetof(PwmBlock, CMPB);
  static constexpr uint32_t kAqctla = __builtin_offsetof(PwmBlock, AQCTLA);
  static constexpr uint32_t kAqctlb = __builtin_offsetof(PwmBlock, AQCTLB);
  static constexpr uint32_t kAqsfrc = __builtin_offsetof(PwmBlock, AQSFRC);
  static constexpr uint32_t kAqcsfrc = __builtin_offsetof(PwmBlock, AQCSFRC);
  static constexpr uint32_t kDbctl = __builtin_offsetof(PwmBlock, DBCTL);
  static constexpr uint32_t kDbred = __builtin_offsetof(PwmBlock, DBRED);
  static constexpr uint32_t kDbfed = __builtin_offsetof(PwmBlock, DBFED);
  static constexpr uint32_t kTzsel = __builtin_offsetof(PwmBlock, TZSEL);
  static constexpr uint32_t kTzctl = __builtin_offsetof(PwmBlock, TZCTL);
  static constexpr uint32_t kTzflg = __builtin_offsetof(PwmBlock, TZFLG);
  static constexpr uint32_t kTzclr = __builtin_offsetof(PwmBlock, TZCLR);
  static constexpr uint32_t kTzfrc = __builtin_offsetof(PwmBlock, TZFRC);
  static constexpr uint32_t kEtsel = __builtin_offsetof(PwmBlock, ETSEL);
  static constexpr uint32_t kEtps = __builtin_offsetof(PwmBlock, ETPS);
  static constexpr uint32_t kEtflg = __builtin_offsetof(PwmBlock, ETFLG);
  static constexpr uint32_t kEtclr = __builtin_offsetof(PwmBlock, ETCLR);
  static constexpr uint32_t kEtintclr = __builtin_offsetof(PwmBlock, ETINTCLR);
  static constexpr uint32_t kTzintclr = __builtin_offsetof(PwmBlock, TZINTCLR);
  static constexpr uint32_t kRegs = 0x6C / 4;

 private:
  struct Module {
    std::array<uint32_t, kRegs> r{};
    bool running = false;
    bool halted = false;
    // Time base: the counter became `c` at tick `tc`, moving in direction `dir` (+1, -1).
    uint64_t tc = 0;
    uint32_t c = 0;
    int dir = 1;
    uint64_t walked = 0;  // outputs are accounted up to this tick
    uint32_t prd = 0, cmpa = 0, cmpb = 0, csfrc = 0;  // values in effect
    bool aq_a = false, aq_b = false;                  // action-qualifier outputs
    bool ea = false, eb = false;                      // after the software force
    uint64_t a_rise = 0, a_fall = 0, b_rise = 0, b_fall = 0;
    uint64_t high_a = 0, high_b = 0;                  // since the last take
    uint64_t per_start = 0, per_a = 0, per_b = 0;     // the period in progress
    double duty_a = 0, duty_b = 0;
    uint32_t et_count = 0, soc_count = 0;
    bool request = false;  // event interrupt request not yet taken back
    bool served = false;   // a handler has cleared the flag of the standing request
    uint32_t interrupts = 0;
    fw::host::VClock::EventId event = 0;
    uint64_t event_at = 0;
    uint32_t socs = 0, soc_seen = 0;
    uint32_t divider = 1;
    uint64_t forced_at = 0;
    uint64_t forced_first = 0;
    uint32_t forced = 0;
    std::vector<std::function<void()>> listeners;
  };
  enum class Edge { zero, period, up, down };
  // Walks every module up to `t` in index order (sync sources before their receivers).
  void walk_all(uint64_t t);
  void walk(unsigned n, uint64_t t);
  // The next instant of module n after its present position: tick, counter value, kind.
  bool next_instant(const Module& m, uint64_t& at, uint32_t& value, Edge& kind) const;
  void instant(unsigned n, uint32_t value, Edge kind, uint64_t at);
  void accumulate(Module& m, uint64_t from, uint64_t to);
  Levels final_levels(const Module& m, uint64_t at) const;
  void set_force_levels(Module& m, uint64_t at);
  static void action(uint32_t code, bool& level);
  void event_trigger(unsigned n, Edge kind);
  void sync_in(unsigned n, uint64_t at);
  void rebase(Module& m, uint64_t t);
  void reschedule(unsigned n);
  void apply_trip_inputs(unsigned n);
  void raise_deferred();
  void finish();  // reschedules every module and raises what the walk left
  void reset();
  std::array<Module, kPwmModules> m_{};
  uint32_t sync_ = 0;
  uint32_t ctrl_ = 0;      // PWM_CTRL
  uint32_t trip_low_ = 0;  // bit k: trip input k is low
  std::vector<int> irqs_;  // interrupt requests raised during a walk
  std::vector<unsigned> socs_;
  bool raising_ = false;
  bool starting_ = false;  // the start instant of a module is being applied
  std::shared_ptr<Pwm*> self_;
};

}  // namespace k1921::model
