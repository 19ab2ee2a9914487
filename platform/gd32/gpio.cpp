// GPIO functions of the peripheral library stand-in.
#include "platform/gd32/gpio.h"

#include "platform/gd32/rcu.h"

using namespace gd32;

namespace {
// Replaces the field of `width` bits of every pin selected in `pins`.
uint32_t per_pin(uint32_t reg, uint32_t pins, unsigned width, uint32_t value, unsigned first = 0, unsigned count = 16) {
  const uint32_t fmask = (1u << width) - 1u;
  // Field positions count from `first`, so a register covering only pins 8-15 works too: pin 9
  // with `first` 8 and width 4 lands at bit 4. Unselected pins keep their fields.
  for (unsigned pin = first; pin < first + count; ++pin) {
    if ((pins >> pin) & 1u) {
      const unsigned shift = (pin - first) * width;
      reg = (reg & ~(fmask << shift)) | ((value & fmask) << shift);
    }
  }
  return reg;
}
}  // namespace

void gpio_deinit(uint32_t gpio_periph) {
  // The ports' reset lines are consecutive, so the port index is added to port A's line: GPIOC is
  // 0x800 above GPIOA, giving index 2.
  const uint32_t line = RCU_GPIOARST + (gpio_periph - GPIOA) / kGPIOStride;
  rcu_periph_reset_enable(line);
  rcu_periph_reset_disable(line);
}

void gpio_mode_set(uint32_t gpio_periph, uint32_t mode, uint32_t pull_up_down, uint32_t pin) {
  GpioRegs& g = gpio_regs(gpio_periph);
  g.CTL = per_pin(g.CTL, pin, 2, mode);
  g.PUD = per_pin(g.PUD, pin, 2, pull_up_down);
}

void gpio_output_options_set(uint32_t gpio_periph, uint8_t otype, uint32_t speed, uint32_t pin) {
  GpioRegs& g = gpio_regs(gpio_periph);
  // OMODE has one bit per pin, so the pin mask applies directly.
  g.OMODE = otype == GPIO_OTYPE_OD ? (g.OMODE | pin) : (g.OMODE & ~pin);
  g.OSPD = per_pin(g.OSPD, pin, 2, speed);
}

void gpio_af_set(uint32_t gpio_periph, uint32_t alt_func_num, uint32_t pin) {
  GpioRegs& g = gpio_regs(gpio_periph);
  // A pin mask may span both registers; each call handles its own half and leaves the other pins'
  // functions alone.
  g.AFSEL0 = per_pin(g.AFSEL0, pin, 4, alt_func_num, 0, 8);
  g.AFSEL1 = per_pin(g.AFSEL1, pin, 4, alt_func_num, 8, 8);
}

// A single write changes only the selected pins, without a read-modify-write an interrupt could
// split. The mask keeps bits 16-31, which would clear pins, at 0.
void gpio_bit_set(uint32_t gpio_periph, uint32_t pin) { gpio_regs(gpio_periph).BOP = pin & 0xFFFFu; }
void gpio_bit_reset(uint32_t gpio_periph, uint32_t pin) { gpio_regs(gpio_periph).BC = pin & 0xFFFFu; }
FlagStatus gpio_input_bit_get(uint32_t gpio_periph, uint32_t pin) {
  // With several pins in the mask, one high pin is enough for SET.
  return (gpio_regs(gpio_periph).ISTAT & pin) ? SET : RESET;
}
FlagStatus gpio_output_bit_get(uint32_t gpio_periph, uint32_t pin) {
  return (gpio_regs(gpio_periph).OCTL & pin) ? SET : RESET;
}
