/*
 * Restarts and sleeps the simulated chip: a reset clears RAM on a power cycle, then resets the
 * interrupt controller and runs the model hooks, while the image's own reset and jump requests go
 * to the installed boot handlers.
 */
#include "platform/host/machine.h"

#include "platform/host/nvic_model.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

namespace fw::host {

Machine& machine() {
  static Machine m;
  return m;
}

void Machine::reset_hardware(ResetKind kind) {
  if (kind == ResetKind::software) {
    ++soft_resets_;
  } else {
    ++power_cycles_;
    clear_chip_memory(ram_base_, ram_size_);
  }
  nvic().reset();
  for (auto& h : hooks_) h(kind);
}

bool Machine::request_software_reset() {
  if (!boot_reset_) return false;
  boot_reset_();
  return true;
}

void Machine::jump_to(uint32_t address) {
  last_jump_ = address;
  if (boot_halt_) boot_halt_();
}

void boot_wait_for_interrupt();
bool in_boot();

void Machine::wait_for_interrupt() {
  if (in_boot()) {
    boot_wait_for_interrupt();
    return;
  }
  const uint64_t next = clock().next_event();
  // UINT64_MAX means no event is scheduled, so time stays put.
  if (next != UINT64_MAX) clock().advance_to(next);
}

}  // namespace fw::host
