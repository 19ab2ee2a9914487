#pragma once
// A dictionary of a few entries for the host tests of the data logger and its trigger,
// behind the logger's dictionary port, and the channel's block-transfer command word.
#include <cstdint>
#include <map>

#include "canopen/co_od.h"

// What the services see of a channel record in these tests.
struct SCo_OdVars {
  uint16_t co_blockTransferCommand;
};

namespace fake_od {

// Entries by (index << 16 | sub-index).
std::map<uint32_t, TObjectInfo>& entries();

inline TObjectInfo entry(void* addr, uint16_t size, EObjType type, uint16_t bitOffset = 0, uint16_t bitNum = 0) {
  TObjectInfo i{};
  i.varAddr = addr;
  i.varSize = size;
  i.access = OBJ_ACCESS_RW;
  i.type = type;
  i.bitOffset = bitOffset;
  i.bitNum = bitNum;
  return i;
}

}  // namespace fake_od
