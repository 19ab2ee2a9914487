/*
 * Simulates GPIO ports as four words per port: output enables, alternate functions, output latch
 * and outside input levels. Firmware reaches them through `reg_read` and `reg_write`, where the
 * offset picks the port and then a register or a masked-access window. Tests drive the inputs
 * through `set_input`, and a data read mixes latch and input according to the output enables. A
 * chip reset clears the port state but keeps the input levels.
 */
#include "platform/k1921/models/gpio_model.h"

#include "platform/host/machine.h"

namespace k1921::model {

Gpio::Gpio() {
  // The mapping spans exactly kGpioPorts blocks, so an offset inside it gives a valid port index.
  fw::host::map_model(kGpioBase, sizeof(GpioBlock) * kGpioPorts, this);
  std::weak_ptr<Gpio*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    auto self = weak.lock();
    if (!self) return;
    for (Port& p : (*self)->ports_) {
      const uint32_t input = p.input;
      p = Port{};
      p.input = input;  // the outside world's levels do not reset with the chip
    }
  });
}

Gpio::~Gpio() { fw::host::unmap_model(this); }

void Gpio::set_input(unsigned p, unsigned pin, bool level) {
  if (level) {
    ports_[p].input |= 1u << pin;
  } else {
    ports_[p].input &= ~(1u << pin);
  }
}

uint32_t Gpio::reg_read(uint32_t offset, unsigned) {
  const Port& p = ports_[offset / sizeof(GpioBlock)];
  const uint32_t in_block = offset % sizeof(GpioBlock);
  if (in_block >= __builtin_offsetof(GpioBlock, MASKLOWBYTE) && in_block < __builtin_offsetof(GpioBlock, MASKHIGHBYTE)) {
    // The address carries the pin mask: word 3 of the window, byte offset 12, selects pins 0 and
    // 1.
    const uint32_t pins = (in_block - __builtin_offsetof(GpioBlock, MASKLOWBYTE)) / 4u;
    return ((p.dataout & p.outen) | (p.input & ~p.outen)) & pins;
  }
  if (in_block >= __builtin_offsetof(GpioBlock, MASKHIGHBYTE) &&
      in_block < __builtin_offsetof(GpioBlock, MASKHIGHBYTE) + 256u * 4u) {
    // Word 3 of this window means mask 0x300, pins 8 and 9; the result is shifted down to bits 0
    // and 1.
    const uint32_t pins = ((in_block - __builtin_offsetof(GpioBlock, MASKHIGHBYTE)) / 4u) << 8;
    return (((p.dataout & p.outen) | (p.input & ~p.outen)) & pins) >> 8;
  }
  switch (in_block) {
    case __builtin_offsetof(GpioBlock, DATA):
      return (p.dataout & p.outen) | (p.input & ~p.outen);
    case __builtin_offsetof(GpioBlock, DATAOUT):
      return p.dataout;
    // Both addresses of a SET/CLR pair read back the current state.
    case __builtin_offsetof(GpioBlock, OUTENSET):
    case __builtin_offsetof(GpioBlock, OUTENCLR):
      return p.outen;
    case __builtin_offsetof(GpioBlock, ALTFUNCSET):
    case __builtin_offsetof(GpioBlock, ALTFUNCCLR):
      return p.altfunc;
    default:
      return 0;
  }
}

namespace {
constexpr uint32_t kMaskLow = __builtin_offsetof(GpioBlock, MASKLOWBYTE);
constexpr uint32_t kMaskHigh = __builtin_offsetof(GpioBlock, MASKHIGHBYTE);
constexpr uint32_t kMaskHighEnd = kMaskHigh + 256u * 4u;
}  // namespace

void Gpio::reg_write(uint32_t offset, uint32_t value, unsigned) {
  Port& p = ports_[offset / sizeof(GpioBlock)];
  const uint32_t in_block = offset % sizeof(GpioBlock);
  if (in_block >= kMaskLow && in_block < kMaskHigh) {
    const uint32_t pins = (in_block - kMaskLow) / 4u;
    p.dataout = (p.dataout & ~pins) | (value & pins);
    return;
  }
  if (in_block >= kMaskHigh && in_block < kMaskHighEnd) {
    const uint32_t pins = ((in_block - kMaskHigh) / 4u) << 8;
    // The data comes in the low byte: writing 1 to word 3 sets pin 8, clears pin 9 and leaves the
    // rest of the latch alone.
    p.dataout = (p.dataout & ~pins) | ((value << 8) & pins);
    return;
  }
  switch (in_block) {
    case __builtin_offsetof(GpioBlock, DATAOUT):
      p.dataout = value;
      break;
    case __builtin_offsetof(GpioBlock, OUTENSET):
      p.outen |= value;
      break;
    case __builtin_offsetof(GpioBlock, OUTENCLR):
      p.outen &= ~value;
      break;
    case __builtin_offsetof(GpioBlock, ALTFUNCSET):
      p.altfunc |= value;
      break;
    case __builtin_offsetof(GpioBlock, ALTFUNCCLR):
      p.altfunc &= ~value;
      break;
    default:
      break;
  }
}

}  // namespace k1921::model
