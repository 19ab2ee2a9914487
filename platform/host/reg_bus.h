#pragma once
// The host side of the register types: chip addresses name bytes of one host region (a sparse
// mapping of the whole 32-bit address space), and a model can own a range of it. Every access
// of a Reg inside an owned range goes to the model, in program order; elsewhere it is plain
// memory.
#include <cstdint>

namespace fw::host {

class RegModel {
 public:
  // offset is from the start of the owned range; width is 1, 2 or 4 bytes.
  virtual uint32_t reg_read(uint32_t offset, unsigned width) = 0;
  virtual void reg_write(uint32_t offset, uint32_t value, unsigned width) = 0;

 protected:
  ~RegModel() = default;
};

void map_model(uint32_t address, uint32_t size, RegModel* model);
void unmap_model(RegModel* model);
void unmap_all_models();

// Host address of a chip address, and back.
uint8_t* chip_memory(uint32_t address);
uint32_t chip_address_of(const void* host_pointer);

// Plain memory at chip addresses (unowned ranges), for models and tests.
uint32_t peek32(uint32_t address);
void poke32(uint32_t address, uint32_t value);
void clear_chip_memory(uint32_t address, uint32_t size);

// Bus addresses of RAM objects (platform/core/fw_bus_address.h): the image's object behind
// [address, address + size), or nullptr when no object was given that range. Windows start at
// kBusWindowBase, where the chip has no memory.
inline constexpr uint32_t kBusWindowBase = 0x24000000u;
uint32_t bus_address_of(const volatile void* object, uint32_t size);
void* bus_memory(uint32_t address, uint32_t size);

}  // namespace fw::host
