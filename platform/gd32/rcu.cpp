// Clock-unit functions of the peripheral library stand-in.
#include "platform/gd32/rcu.h"

using namespace gd32;

namespace {
// Changes single bits of the clock unit's registers, found from a value that packs register offset
// and bit number: RCU_SPI1 is 0x40 << 6 | 14, hence bit 14 at offset 0x40. The RTC's clock is
// brought up in order: oscillator on, wait until stable, select it.
fw::Reg32& reg(uint32_t offset) { return *fw::block_at<fw::Reg32>(kRCU + offset); }
}  // namespace

void rcu_periph_clock_enable(rcu_periph_enum periph) { reg(rcu_reg_of(periph)) |= rcu_bit_of(periph); }
void rcu_periph_clock_disable(rcu_periph_enum periph) { reg(rcu_reg_of(periph)) &= ~rcu_bit_of(periph); }
void rcu_periph_reset_enable(uint32_t periph_reset) { reg(rcu_reg_of(periph_reset)) |= rcu_bit_of(periph_reset); }
void rcu_periph_reset_disable(uint32_t periph_reset) { reg(rcu_reg_of(periph_reset)) &= ~rcu_bit_of(periph_reset); }

void rcu_osci_on(rcu_osci_type_enum osci) {
  (void)osci;
  // LXTAL is the enum's one oscillator, so osci decides nothing.
  rcu_regs().BDCTL |= RCU_BDCTL_LXTALEN::mask;
}

ErrStatus rcu_osci_stab_wait(rcu_osci_type_enum osci) {
  (void)osci;
  for (uint32_t i = 0; i < LXTAL_STARTUP_POLLS; ++i) {
    if (RCU_BDCTL_LXTALSTB::get(rcu_regs().BDCTL) != 0) return SUCCESS;
  }
  return ERROR;
}

void rcu_rtc_clock_config(uint32_t rtc_clock_source) {
  rcu_regs().BDCTL.modify(RCU_BDCTL_RTCSRC::mask, RCU_BDCTL_RTCSRC::val(rtc_clock_source));
}
