#pragma once
// An in-memory parameter store for the host tests of the shared services: 64 KB erased to
// 0xFF, with requests counted and failures injectable.
#include <cstdint>

namespace fake_param_memory {

inline constexpr uint32_t kSize = 64 * 1024;
inline constexpr int16_t kFailCode = 7;  // what a refused request returns

void erase();  // every byte 0xFF, counters and failures reset
uint8_t* bytes();
unsigned reads();
unsigned writes();
// Refuse every request from now on (until erase or the same call with false).
void fail_reads(bool on);
void fail_writes(bool on);

}  // namespace fake_param_memory
