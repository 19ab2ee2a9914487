#pragma once
// Register types. On the target a register is a volatile word at its real address and costs
// nothing. On the host the same type forwards every read and write, in program order, to the
// behavioural model that owns the block (platform/host/reg_bus.h); an unowned block behaves
// as plain memory.
#include <cstdint>

namespace fw {

#if !FW_TARGET
namespace host {
uint32_t reg_read(const void* reg, unsigned width);
void reg_write(void* reg, uint32_t value, unsigned width);
}  // namespace host
#endif

template <typename T>
struct Reg {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
#if FW_TARGET
  volatile T raw;
  T read() const { return raw; }
  void write(T v) { raw = v; }
#else
  T raw;
  T read() const { return static_cast<T>(host::reg_read(this, sizeof(T))); }
  void write(T v) { host::reg_write(this, v, sizeof(T)); }
#endif
  operator T() const { return read(); }
  Reg& operator=(T v) {
    write(v);
    return *this;
  }
  Reg& operator|=(T v) {
    write(static_cast<T>(read() | v));
    return *this;
  }
  Reg& operator&=(T v) {
    write(static_cast<T>(read() & v));
    return *this;
  }
  // Read-modify-write of one field: mask selects the bits, value is already in position.
  void modify(T mask, T value) { write(static_cast<T>((read() & ~mask) | (value & mask))); }
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;
};

using Reg32 = Reg<uint32_t>;
using Reg16 = Reg<uint16_t>;
using Reg8 = Reg<uint8_t>;
static_assert(sizeof(Reg32) == 4 && sizeof(Reg16) == 2 && sizeof(Reg8) == 1);

// A field of a register: position and width as the chip's documentation gives them.
template <unsigned Pos, unsigned Width>
struct Field {
  static_assert(Width >= 1 && Pos + Width <= 32);
  static constexpr unsigned pos = Pos;
  static constexpr uint32_t mask = (Width == 32 ? 0xFFFFFFFFu : ((1u << Width) - 1u)) << Pos;
  static constexpr uint32_t val(uint32_t v) { return (v << Pos) & mask; }
  static constexpr uint32_t get(uint32_t reg) { return (reg & mask) >> Pos; }
};

// Peripheral block at a fixed address of the chip. On the host the address names a block of
// host storage that a model can own (see reg_bus.h).
#if FW_TARGET
template <typename Block>
[[gnu::always_inline]] inline Block* block_at(uintptr_t address) {
#if defined(FW_BENCH_PERIPHERAL_RAM)
  // A benchmark on an emulated core without the chip's peripherals keeps every block in RAM:
  // 1 MB per 256 MB region of the address map, at the block's offset in its region. The
  // address stays a constant, so the code measured is the image's.
  address = FW_BENCH_PERIPHERAL_RAM + (((address >> 28) & 0xFu) << 20) + (address & 0xFFFFFu);
#endif
  return reinterpret_cast<Block*>(address);
}
#else
namespace host {
void* block_storage(uintptr_t address, uint32_t size);
}
template <typename Block>
inline Block* block_at(uintptr_t address) {
  return static_cast<Block*>(host::block_storage(address, sizeof(Block)));
}
#endif

}  // namespace fw
