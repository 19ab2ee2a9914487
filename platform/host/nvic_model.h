#pragma once
// Behavioural model of the Cortex-M interrupt controller: enables, pending bits, priorities
// with preemption and sub-priority by the grouping field, nesting, PRIMASK and FAULTMASK.
// Handlers come from the image's own vector table (index 16 + IRQ number), as on the chip.
//
// Choices where the core's behaviour is richer than the firmware needs: only external
// interrupts (IRQ >= 0) and SysTick (-1) are dispatched; among equal priorities the lower
// number wins; a handler runs to completion unless a higher group priority preempts it.
#include <array>
#include <cstdint>

#include "platform/core/cortex_m.h"

namespace fw::host {

class Nvic {
 public:
  static constexpr int kMaxIrq = 240;

  void reset();  // the state after a core reset: all disabled, nothing pending, unmasked
  void set_vector_table(const Vector* table, unsigned count) {
    table_ = table;
    table_count_ = count;
  }
  const Vector* vector_table() const { return table_; }
  void set_prio_bits(unsigned bits) { prio_bits_ = bits; }

  void enable(int irq);
  void disable(int irq);
  bool enabled(int irq) const { return slot(irq).enabled; }
  void set_pending(int irq);  // dispatches at once if the interrupt may run now
  void clear_pending(int irq) {
    slot(irq).pending = false;
    unmark(irq);
  }
  bool pending(int irq) const { return slot(irq).pending; }
  bool active(int irq) const { return slot(irq).active; }
  void set_priority(int irq, uint32_t prio);  // as NVIC_SetPriority: unshifted value
  uint32_t priority(int irq) const;
  void set_grouping(uint32_t group) { grouping_ = group & 7u; }

  uint32_t primask() const { return primask_; }
  void set_primask(uint32_t v);
  uint32_t faultmask() const { return faultmask_; }
  void set_faultmask(uint32_t v);

  // Runs every pending, enabled interrupt that may preempt what runs now, nesting as needed.
  void dispatch();
  // The interrupt being served (innermost), or kThread.
  static constexpr int kThread = -1000;
  int current() const { return depth_ ? stack_[depth_ - 1] : kThread; }
  unsigned depth() const { return depth_; }
  uint32_t count(int irq) const { return slot(irq).count; }
  // Virtual time the core spends in a handler of this line before its body runs, standing in
  // for the work a real handler does before the registers it reads (a board's choice; a reset
  // keeps it). Interrupts of higher priority that fall due meanwhile preempt it.
  void set_entry_ticks(int irq, uint64_t ticks) { slot(irq).entry_ticks = ticks; }

 private:
  struct Slot {
    bool enabled = false;
    bool pending = false;
    bool active = false;
    uint8_t prio = 0;  // as stored in the 8-bit register
    uint32_t count = 0;
    uint64_t entry_ticks = 0;
  };
  Slot& slot(int irq) { return slots_[static_cast<unsigned>(irq + 1)]; }
  const Slot& slot(int irq) const { return slots_[static_cast<unsigned>(irq + 1)]; }
  uint32_t group_of(uint8_t prio) const { return static_cast<uint32_t>(prio) >> (grouping_ + 1); }
  bool can_run(int irq) const;
  int best_pending() const;
  // Pending slots as a bit set, so that the frequent dispatch with nothing pending (every
  // mask and unmask) costs a few word tests rather than a scan of every line.
  void mark(int irq) { pending_bits_[static_cast<unsigned>(irq + 1) / 64] |= 1ull << (static_cast<unsigned>(irq + 1) % 64); }
  void unmark(int irq) { pending_bits_[static_cast<unsigned>(irq + 1) / 64] &= ~(1ull << (static_cast<unsigned>(irq + 1) % 64)); }

  std::array<Slot, kMaxIrq + 1> slots_{};  // [0] is SysTick (-1)
  std::array<uint64_t, (kMaxIrq + 1 + 63) / 64> pending_bits_{};
  std::array<int, kMaxIrq + 2> stack_{};
  unsigned depth_ = 0;
  const Vector* table_ = nullptr;
  unsigned table_count_ = 0;
  unsigned prio_bits_ = FW_NVIC_PRIO_BITS;
  uint32_t grouping_ = 0;
  uint32_t primask_ = 0;
  uint32_t faultmask_ = 0;
  bool dispatching_ = false;
};

Nvic& nvic();

// Number of software resets the image asked for while no boot was running (unit tests).
uint32_t system_reset_requests();

}  // namespace fw::host
