#pragma once
// The flash-programming agent each image carries as constant data: its parts, the RAM address
// each part is copied to, and each part's length in 16-bit words. The hand-over copies the
// parts one after the other from FPData.
#include <cstdint>

extern const uint16_t FPNumOfAddrs;
extern const uint32_t FPAddrs[];
extern const uint16_t FPPartsLength[];
extern const uint32_t FPDataBytes;
extern const uint8_t FPData[];
