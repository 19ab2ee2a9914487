/*
 * Backs the parameter memory's read and write calls with one static array, so the services run on
 * a host. A request is counted first, then checked against its failure switch and the range, and
 * only then copied, so a refused one changes neither side. The state outlives a test, and before
 * the first erase() the array holds zeros, not 0xFF.
 */
#include "common/tests/support/fake_param_memory.h"

#include <cstring>

#include "common/param_memory.h"

namespace fake_param_memory {
namespace {
uint8_t g_store[kSize];
unsigned g_reads = 0, g_writes = 0;
bool g_fail_reads = false, g_fail_writes = false;
// Summed in 32 bits so it cannot wrap: 0xFFFF + 1 just fits, 0xFFFF + 2 is refused.
bool in_range(uint16_t address, uint16_t length) { return uint32_t{address} + length <= kSize; }
}  // namespace

void erase() {
  std::memset(g_store, 0xFF, sizeof g_store);
  g_reads = g_writes = 0;
  g_fail_reads = g_fail_writes = false;
}
uint8_t* bytes() { return g_store; }
unsigned reads() { return g_reads; }
unsigned writes() { return g_writes; }
void fail_reads(bool on) { g_fail_reads = on; }
void fail_writes(bool on) { g_fail_writes = on; }

}  // namespace fake_param_memory

namespace fw::param_memory {

int16_t read(uint16_t address, void* ram, uint16_t length) {
  using namespace fake_param_memory;
  ++g_reads;
  if (g_fail_reads || !in_range(address, length)) return kFailCode;
  std::memcpy(ram, g_store + address, length);
  return 0;
}

int16_t write(uint16_t address, const void* ram, uint16_t length) {
  using namespace fake_param_memory;
  ++g_writes;
  if (g_fail_writes || !in_range(address, length)) return kFailCode;
  std::memcpy(g_store + address, ram, length);
  return 0;
}

int16_t flush() { return fake_param_memory::g_fail_writes ? fake_param_memory::kFailCode : 0; }

}  // namespace fw::param_memory
