#pragma once
// Talking to a booted I/O module from a test: frames from the peer on its line, what the peer
// received, and expedited SDO writes of its dictionary.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "platform/host/boot.h"
#include "sim/board_lines.h"

namespace dio_test {

inline constexpr uint16_t kNode = 2;  // the dictionary's default node ID
inline constexpr uint8_t kOperational = 5;

inline fw::host::CanFrame frame(uint16_t id, std::initializer_list<uint8_t> bytes) {
  fw::host::CanFrame f;
  f.id = id;
  f.dlc = static_cast<uint8_t>(bytes.size());
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

inline void send(fw::host::Boot& b, const fw::host::CanFrame& f) {
  sim::Send s{};
  s.frame = f;
  b.call(sim::peer_send, s);
}

inline sim::Received received(fw::host::Boot& b, uint16_t id) {
  sim::Received q{};
  q.id = id;
  return b.call(sim::peer_received, q);
}

// The base board's time PDO (RPDO4) with a packed calendar time.
inline void send_time(fw::host::Boot& b, uint32_t packed) {
  send(b, frame(0x481, {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                        static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24), 0, 0, 0, 0}));
}

// An expedited SDO download of `bytes` (1, 2 or 4) bytes; true when the module confirmed it.
inline bool sdo_write(fw::host::Boot& b, uint16_t index, uint8_t sub, uint32_t value, unsigned bytes = 4) {
  const uint8_t cs = bytes == 1 ? 0x2F : bytes == 2 ? 0x2B : 0x23;
  const uint32_t before = received(b, 0x580 + kNode).count;
  send(b, frame(0x600 + kNode, {cs, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub,
                                static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}));
  b.run_for_ms(5);
  const sim::Received q = received(b, 0x580 + kNode);
  return q.count == before + 1 && q.last.data[0] == 0x60;
}

}  // namespace dio_test
