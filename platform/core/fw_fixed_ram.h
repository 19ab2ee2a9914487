#pragma once
// Records at fixed RAM addresses (hand-over settings, reset-cause record) are reached only
// through this helper, never through a bare cast. On the host the addresses name bytes of a
// model of the chip's RAM that survives a software reset the way the chip's does.
#include <cstdint>

namespace fw {

#if FW_TARGET
template <typename T>
inline T* fixed_ram(uintptr_t address) {
  return reinterpret_cast<T*>(address);
}
#else
namespace host {
void* fixed_ram_bytes(uintptr_t address, uint32_t size);
}
template <typename T>
inline T* fixed_ram(uintptr_t address) {
  return static_cast<T*>(host::fixed_ram_bytes(address, sizeof(T)));
}
#endif

}  // namespace fw
