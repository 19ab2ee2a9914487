/*
 * Backs the chip's 32-bit address space with one host mapping, so a chip address is an offset from
 * its base. A register access turns its host pointer back into a chip address, looks for the model
 * that owns it, and otherwise uses the bytes of the mapping. Objects given a bus address are found
 * through a separate window list, which chip_memory() does not consult.
 */
#include "platform/host/reg_bus.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_reg.h"

namespace fw::host {
namespace {

constexpr uint64_t kSpace = 1ull << 32;

uint8_t* space() {
  static uint8_t* base = [] {
    // Demand paging keeps the 4 GiB cheap: only touched pages take memory, and they first read as
    // zero.
    void* p = mmap(nullptr, kSpace, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("reg bus: cannot reserve the chip address space");
      std::abort();
    }
    return static_cast<uint8_t*>(p);
  }();
  return base;
}

struct Owned {
  uint32_t address;
  uint32_t size;
  RegModel* model;
};
std::vector<Owned>& owned() {
  static std::vector<Owned> v;
  return v;
}

// A direct-mapped cache of the owner of each 256-byte block of addresses: a frequent interrupt
// touches the ADC, the PWM and a port in turn, each access through here. An entry is trusted
// only if its model holds the address; the cache is cleared whenever the map changes.
constexpr unsigned kCacheBits = 10;
struct CacheEntry {
  uint32_t block = UINT32_MAX;
  uint32_t index = 0;
};
std::array<CacheEntry, 1u << kCacheBits>& owner_cache() {
  static std::array<CacheEntry, 1u << kCacheBits> c{};
  return c;
}
void clear_owner_cache() { owner_cache().fill(CacheEntry{}); }

const Owned* owner_of(uint32_t address) {
  const auto& v = owned();
  const uint32_t block = address >> 8;
  // The low 10 bits of the block pick the entry, so 0x40000000 and 0x40040000 share one and
  // displace each other.
  CacheEntry& e = owner_cache()[block & ((1u << kCacheBits) - 1)];
  // Unsigned subtraction checks both ends at once: an address below the base wraps to a huge
  // offset and fails the size test.
  if (e.block == block && e.index < v.size() && address - v[e.index].address < v[e.index].size) return &v[e.index];
  for (size_t i = 0; i < v.size(); ++i) {
    if (address - v[i].address < v[i].size) {
      e.block = block;
      e.index = static_cast<uint32_t>(i);
      return &v[i];
    }
  }
  return nullptr;
}

struct Window {
  uint32_t address;
  uint32_t size;
  uint8_t* object;
};
std::vector<Window>& windows() {
  static std::vector<Window> v;
  return v;
}

}  // namespace

uint8_t* chip_memory(uint32_t address) { return space() + address; }

uint32_t chip_address_of(const void* host_pointer) {
  const auto p = reinterpret_cast<uintptr_t>(host_pointer);
  const auto b = reinterpret_cast<uintptr_t>(space());
  if (p < b || p - b >= kSpace) {
    std::fprintf(stderr, "reg bus: a register outside the chip address space was accessed\n");
    std::abort();
  }
  return static_cast<uint32_t>(p - b);
}

void map_model(uint32_t address, uint32_t size, RegModel* model) {
  owned().push_back(Owned{address, size, model});
  clear_owner_cache();
}

void unmap_model(RegModel* model) {
  auto& v = owned();
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Owned& o) { return o.model == model; }), v.end());
  // Erasing shifts later ranges down, so cached indices would point at the wrong ones.
  clear_owner_cache();
}

void unmap_all_models() {
  owned().clear();
  clear_owner_cache();
}

uint32_t reg_read(const void* reg, unsigned width) {
  const uint32_t a = chip_address_of(reg);
  if (const Owned* o = owner_of(a)) return o->model->reg_read(a - o->address, width);
  // Starts at zero because a 1- or 2-byte read fills only the low bytes on a little-endian host.
  uint32_t v = 0;
  std::memcpy(&v, chip_memory(a), width);
  return v;
}

void reg_write(void* reg, uint32_t value, unsigned width) {
  const uint32_t a = chip_address_of(reg);
  if (const Owned* o = owner_of(a)) {
    o->model->reg_write(a - o->address, value, width);
    return;
  }
  std::memcpy(chip_memory(a), &value, width);
}

void* block_storage(uintptr_t address, uint32_t) { return chip_memory(static_cast<uint32_t>(address)); }
void* fixed_ram_bytes(uintptr_t address, uint32_t) { return chip_memory(static_cast<uint32_t>(address)); }

// Reads the mapping directly, so at an owned address it gives the backing bytes and not the
// model's register.
uint32_t peek32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, chip_memory(address), 4);
  return v;
}
void poke32(uint32_t address, uint32_t value) { std::memcpy(chip_memory(address), &value, 4); }
void clear_chip_memory(uint32_t address, uint32_t size) { std::memset(chip_memory(address), 0, size); }

// One window per object, given once and kept (the image's objects live as long as the process).
uint32_t bus_address_of(const volatile void* object, uint32_t size) {
  auto* p = static_cast<uint8_t*>(const_cast<void*>(object));
  uint32_t next = kBusWindowBase;
  for (const Window& w : windows()) {
    if (w.object == p && w.size >= size) return w.address;
    // Rounding the size up to 16 spaces the windows: a 20-byte object at 0x24000000 puts the next
    // at 0x24000020.
    next = w.address + ((w.size + 15u) & ~15u);
  }
  windows().push_back(Window{next, size, p});
  return next;
}

void* bus_memory(uint32_t address, uint32_t size) {
  for (const Window& w : windows()) {
    // Comparing with the space left avoids overflow in address + size: at offset 12 of a 20-byte
    // window, 8 bytes fit and 9 do not.
    if (address - w.address < w.size && size <= w.size - (address - w.address)) return w.object + (address - w.address);
  }
  return nullptr;
}

}  // namespace fw::host
