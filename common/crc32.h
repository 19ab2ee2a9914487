#pragma once
// CRC-32 (the reflected polynomial 0xEDB88320 of zlib and Ethernet) for the journals of the
// parameter memory. Bitwise: the journals check a few hundred bytes in the background, so a
// table would cost more flash than it saves time. Chain calls by passing the previous result.
#include <cstdint>

namespace fw {

constexpr uint32_t crc32(uint32_t crc, const uint8_t* p, uint32_t n) {
  crc = ~crc;
  for (uint32_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace fw
