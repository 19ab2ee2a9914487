#pragma once
// Host stand-in for the time stamps of the FAT layer (get_fattime), settable by tests.
#include "platform/fatfs/integer.h"

namespace fw::host::fat_clock {

// Packed FAT time from calendar fields (year in full, e.g. 2024).
constexpr DWORD pack(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                     uint32_t second) {
  return (year - 1980u) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2u;
}
void set(DWORD fattime);
DWORD get();

}  // namespace fw::host::fat_clock
