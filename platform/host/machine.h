#pragma once
// One chip on the host: the virtual clock, the interrupt controller and the models, with the
// two ways a board restarts. A software reset restarts the core and the peripherals but keeps
// RAM contents that the start-up code does not clear (the chip's behaviour) and every
// non-volatile model; a power cycle also clears RAM. The models say what they keep through
// their reset hooks.
#include <cstdint>
#include <functional>
#include <vector>

namespace fw::host {

enum class ResetKind { software, power };

class Machine {
 public:
  using ResetHook = std::function<void(ResetKind)>;

  // Models register what a reset does to them (volatile registers back to their reset values,
  // non-volatile contents kept). Hooks run in registration order.
  void on_reset(ResetHook hook) { hooks_.push_back(std::move(hook)); }
  void clear_hooks() { hooks_.clear(); }

  // Restarts the chip's hardware state: the interrupt controller, the models, and on a power
  // cycle the RAM at [ram_base, ram_base + ram_size). Running firmware is the board's concern.
  void reset_hardware(ResetKind kind);
  void set_ram(uint32_t base, uint32_t size) {
    ram_base_ = base;
    ram_size_ = size;
  }

  // Called by the image's software reset. Returns true when a running boot of the image takes
  // it (the call then does not return to the image); false in a plain unit test.
  bool request_software_reset();
  // A boot runner installs this; it ends the running boot and never returns.
  void set_boot_reset_handler(std::function<void()> h) { boot_reset_ = std::move(h); }

  // The image jumps to another program at this address (the flash-programming agent). In a
  // running boot this ends the boot as halted; in a plain unit test it is recorded and returns.
  void jump_to(uint32_t address);
  uint32_t last_jump() const { return last_jump_; }
  void set_boot_halt_handler(std::function<void()> h) { boot_halt_ = std::move(h); }

  // Sleeps the core until the next event of the virtual clock.
  void wait_for_interrupt();

  uint32_t resets(ResetKind kind) const { return kind == ResetKind::software ? soft_resets_ : power_cycles_; }

 private:
  std::vector<ResetHook> hooks_;
  std::function<void()> boot_reset_;
  std::function<void()> boot_halt_;
  uint32_t last_jump_ = 0;
  uint32_t ram_base_ = 0x20000000u;
  uint32_t ram_size_ = 0x30000u;
  uint32_t soft_resets_ = 0;
  uint32_t power_cycles_ = 0;
};

Machine& machine();

}  // namespace fw::host
