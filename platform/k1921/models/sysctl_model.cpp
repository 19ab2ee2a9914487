/*
 * Stores the common registers and lets a system clock switch take virtual time. A SYS_CLK write
 * records the request and its due time, a PLL write restarts the lock time, and current_source
 * derives from both which clock is in effect.
 */
#include "platform/k1921/models/sysctl_model.h"

#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kSysClk = __builtin_offsetof(CommonRegBlock, SYS_CLK);
constexpr uint32_t kPllOd = __builtin_offsetof(CommonRegBlock, PLL_OD);
constexpr uint32_t kPllNf = __builtin_offsetof(CommonRegBlock, PLL_NF);
}  // namespace

SysCtl::SysCtl() {
  fw::host::map_model(kCommonRegBase, sizeof(CommonRegBlock), this);
  std::weak_ptr<SysCtl*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto self = weak.lock()) (*self)->reset();
  });
  reset();
}

SysCtl::~SysCtl() { fw::host::unmap_model(this); }

// The count of SYS_CLK writes and the extra delay survive a reset.
void SysCtl::reset() {
  regs_ = {};
  source_ = requested_ = 0;
  switch_at_ = locked_at_ = 0;
}

uint32_t SysCtl::current_source() const {
  const uint64_t now = fw::host::clock().now();
  // A switch to the PLL waits for the later of the switch delay and the lock.
  if (requested_ != source_ && now >= switch_at_ && (requested_ != SYS_CLK_SRC_PLL || now >= locked_at_)) {
    return requested_;
  }
  return source_;
}

uint32_t SysCtl::reg_read(uint32_t offset, unsigned) {
  if (offset == kSysClk) {
    // Polling must cost time, or a loop waiting for the switch would never end.
    fw::host::clock().advance(kPollTicks);
    source_ = current_source();
    return SYS_CLK_SEL::val(requested_) | SYS_CLK_CURR_SRC::val(source_);
  }
  return offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
}

void SysCtl::reg_write(uint32_t offset, uint32_t value, unsigned) {
  if (offset / 4 >= regs_.size()) return;
  regs_[offset / 4] = value;
  const uint64_t now = fw::host::clock().now();
  if (offset == kSysClk) {
    ++sys_clk_writes_;
    // Settles a switch already due before requested_ is overwritten, or it would be lost.
    source_ = current_source();
    const uint32_t sel = SYS_CLK_SEL::get(value);
    if (sel != requested_) {  // repeating a pending request does not restart the switch
      requested_ = sel;
      switch_at_ = now + kSwitchTicks + extra_delay_;
    }
  } else if (offset >= kPllOd && offset <= kPllNf) {
    locked_at_ = now + kLockTicks;
  }
}

}  // namespace k1921::model
