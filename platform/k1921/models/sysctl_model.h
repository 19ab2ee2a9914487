#pragma once
// Host model of the K1921 common register block: plain storage for the clock, reset and
// terminal registers, with the system-clock switch and the PLL lock as timed behaviour.
//
// Choices of the model: a request in SYS_CLK.SEL becomes the current source (SYS_CLK.CURR_SRC)
// kSwitchTicks after the write that changed it (repeating a pending request does not restart
// it), plus any extra delay a test sets; the PLL (source 4) is usable
// kLockTicks after the last write of PLL_NF, PLL_NR or PLL_OD; every read of SYS_CLK costs
// kPollTicks of virtual time, so the firmware's polling loops end. Reset values are 0.
#include <array>
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/common_reg.h"

namespace k1921::model {

class SysCtl : public fw::host::RegModel {
 public:
  static constexpr uint64_t kPollTicks = 100;     // 1 us at 100 MHz
  static constexpr uint64_t kSwitchTicks = 1000;  // 10 us
  static constexpr uint64_t kLockTicks = 20000;   // 200 us

  SysCtl();
  ~SysCtl();
  SysCtl(const SysCtl&) = delete;
  SysCtl& operator=(const SysCtl&) = delete;

  void set_extra_switch_delay(uint64_t ticks) { extra_delay_ = ticks; }
  // As if the bootloader had left the core on this source.
  void set_source(uint32_t src) { source_ = requested_ = src; }
  uint32_t current_source() const;
  uint32_t reg(uint32_t offset) const { return regs_[offset / 4]; }
  uint32_t sys_clk_writes() const { return sys_clk_writes_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void reset();
  std::array<uint32_t, 64> regs_{};
  uint32_t source_ = 0;
  uint32_t requested_ = 0;
  uint64_t switch_at_ = 0;
  uint64_t locked_at_ = 0;
  uint64_t extra_delay_ = 0;
  uint32_t sys_clk_writes_ = 0;
  // Shared with the reset hook, which the machine keeps after this model is gone.
  std::shared_ptr<SysCtl*> self_ = std::make_shared<SysCtl*>(this);
};

}  // namespace k1921::model
