#pragma once
// The address of a RAM object as a bus master (DMA) sees it, for the 32-bit address registers
// of a peripheral. On the chip it is the object's own address. On the host the image's objects
// live in the host's memory, so the address is a window that the models turn back into the
// object (fw::host::bus_memory); a pointer is never cut to 32 bits.
#include <cstdint>

namespace fw {

#if FW_TARGET
inline uint32_t bus_address(const volatile void* object, uint32_t) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
}
#else
namespace host {
uint32_t bus_address_of(const volatile void* object, uint32_t size);
}
// `size`: the bytes a transfer may reach from `object` on.
inline uint32_t bus_address(const volatile void* object, uint32_t size) { return host::bus_address_of(object, size); }
#endif

}  // namespace fw
