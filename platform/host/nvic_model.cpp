/*
 * Simulates interrupt delivery as plain nested calls: pending or enabling an interrupt, changing a
 * priority or unmasking leads to dispatch(), which calls the handler from the vector table before
 * it returns. A handler that does one of these re-enters dispatch(), and the active stack decides
 * whether the new interrupt nests or waits for the outer loop. The table must be set before an
 * interrupt can run.
 */
#include "platform/host/nvic_model.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/fw_irq.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace fw::host {

Nvic& nvic() {
  static Nvic n;
  return n;
}

void Nvic::reset() {
  for (Slot& s : slots_) s = Slot{.entry_ticks = s.entry_ticks};
  pending_bits_ = {};
  depth_ = 0;
  grouping_ = 0;
  primask_ = 0;
  faultmask_ = 0;
}

void Nvic::enable(int irq) {
  slot(irq).enabled = true;
  dispatch();
}

void Nvic::disable(int irq) { slot(irq).enabled = false; }

void Nvic::set_pending(int irq) {
  slot(irq).pending = true;
  mark(irq);
  dispatch();
}

void Nvic::set_priority(int irq, uint32_t prio) {
  // The priority sits in the top prio_bits_ bits of the byte: with 4 bits, 5 is stored as 0x50,
  // and 17 loses its upper bit and becomes 0x10.
  slot(irq).prio = static_cast<uint8_t>((prio << (8 - prio_bits_)) & 0xFFu);
  dispatch();
}

uint32_t Nvic::priority(int irq) const { return static_cast<uint32_t>(slot(irq).prio) >> (8 - prio_bits_); }

// Masking makes nothing runnable: only an unmask dispatches (a frequent interrupt's
// handlers mask and unmask several times each).
void Nvic::set_primask(uint32_t v) {
  primask_ = v & 1u;
  if (primask_ == 0) dispatch();
}

void Nvic::set_faultmask(uint32_t v) {
  faultmask_ = v & 1u;
  if (faultmask_ == 0) dispatch();
}

// With grouping_ 4 the group is prio >> 5, so 0x40 and 0x50 are both group 2 and the second waits
// until the first returns.
bool Nvic::can_run(int irq) const {
  if (primask_ || faultmask_) return false;
  const Slot& s = slot(irq);
  if (!s.enabled || !s.pending || s.active) return false;
  if (depth_ == 0) return true;
  // Preemption is decided by the group priority alone.
  return group_of(s.prio) < group_of(slot(stack_[depth_ - 1]).prio);
}

int Nvic::best_pending() const {
  if (primask_ || faultmask_) return kThread;
  int best = kThread;
  for (unsigned w = 0; w < pending_bits_.size(); ++w) {
    for (uint64_t bits = pending_bits_[w]; bits != 0; bits &= bits - 1) {
      // Bit 0 is SysTick, hence the -1: word 1, bit 3 is IRQ 66.
      const int irq = static_cast<int>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits))) - 1;
      if (!can_run(irq)) continue;
      // The whole byte is compared, so sub-priority orders the waiting interrupts; the strict test
      // keeps the lower number on a tie.
      if (best == kThread || slot(irq).prio < slot(best).prio) best = irq;
    }
  }
  return best;
}

void Nvic::dispatch() {
  // Called at every mask and unmask and after every event: nothing pending is the usual case.
  bool any = false;
  for (const uint64_t w : pending_bits_) any = any || w != 0;
  if (!any) return;
  for (;;) {
    const int irq = best_pending();
    if (irq == kThread) return;
    const unsigned index = static_cast<unsigned>(16 + irq);
    if (table_ == nullptr || index >= table_count_ || table_[index] == nullptr) {
      std::fprintf(stderr, "nvic model: IRQ %d pending with no handler in the vector table\n", irq);
      std::abort();
    }
    Slot& s = slot(irq);
    // Cleared before the handler runs, so a handler that pends its own line again gets another run
    // after it returns; active keeps it from nesting in itself.
    s.pending = false;
    unmark(irq);
    s.active = true;
    ++s.count;
    stack_[depth_++] = irq;
    if (s.entry_ticks != 0) clock().advance(s.entry_ticks);
    table_[index]();
    --depth_;
    s.active = false;
  }
}

static uint32_t g_unbooted_resets = 0;
uint32_t system_reset_requests() { return g_unbooted_resets; }

}  // namespace fw::host

using fw::host::nvic;

namespace fw {
IrqState irq_save() {
  const IrqState prev = nvic().primask();
  nvic().set_primask(1);
  return prev;
}
// Restoring the saved value rather than 0 keeps interrupts masked when this section was nested in
// another masked one.
void irq_restore(IrqState prev) { nvic().set_primask(prev); }
void set_vector_table(const Vector* table) { nvic().set_vector_table(table, host::Nvic::kMaxIrq + 16); }
}  // namespace fw

void __disable_irq() { nvic().set_primask(1); }
void __enable_irq() { nvic().set_primask(0); }
uint32_t __get_PRIMASK() { return nvic().primask(); }
void __set_PRIMASK(uint32_t v) { nvic().set_primask(v); }
uint32_t __get_FAULTMASK() { return nvic().faultmask(); }
void __set_FAULTMASK(uint32_t v) { nvic().set_faultmask(v); }
void __WFI() { fw::host::machine().wait_for_interrupt(); }
void NVIC_EnableIRQ(int32_t irq) { nvic().enable(irq); }
void NVIC_DisableIRQ(int32_t irq) { nvic().disable(irq); }
void NVIC_SetPendingIRQ(int32_t irq) { nvic().set_pending(irq); }
void NVIC_ClearPendingIRQ(int32_t irq) { nvic().clear_pending(irq); }
uint32_t NVIC_GetPendingIRQ(int32_t irq) { return nvic().pending(irq) ? 1u : 0u; }
void NVIC_SetPriority(int32_t irq, uint32_t prio) { nvic().set_priority(irq, prio); }
uint32_t NVIC_GetPriority(int32_t irq) { return nvic().priority(irq); }
void NVIC_SetPriorityGrouping(uint32_t group) { nvic().set_grouping(group); }
void NVIC_SystemReset() {
  if (!fw::host::machine().request_software_reset()) ++fw::host::g_unbooted_resets;
}
