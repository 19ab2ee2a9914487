#pragma once
// The service tool's side of the drive's SDO server in a booted image on the host: one
// expedited request on line 1 and its answer, and the save of every parameter block through
// the dictionary command word.
#include <gtest/gtest.h>

#include <cstdint>

#include "canopen/co_odvars.h"
#include "canopen/co_storage.h"
#include "platform/host/boot.h"
#include "sim/board_lines.h"

namespace td_test {

inline constexpr uint16_t kNode = 3;  // self-identification inputs (0, 1)

struct Sdo {
  fw::host::Boot& b;
  // One expedited request on line 1 and its answer: 0 when accepted, else the abort code.
  uint32_t request(uint8_t cs, uint16_t index, uint8_t sub, uint32_t value, uint32_t* read = nullptr) {
    sim::Received before{};
    before.line = 0;
    before.id = 0x580 + kNode;
    const uint32_t n = b.call(sim::peer_received, before).count;
    sim::Send s{};
    s.frame.id = 0x600 + kNode;
    s.frame.dlc = 8;
    s.frame.data = {cs,
                    static_cast<uint8_t>(index),
                    static_cast<uint8_t>(index >> 8),
                    sub,
                    static_cast<uint8_t>(value),
                    static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16),
                    static_cast<uint8_t>(value >> 24)};
    b.call(sim::peer_send, s);
    sim::Received a{};
    for (int ms = 0; ms < 20; ++ms) {  // behind the PDOs on the line, within a few ms
      b.run_for_ms(1);
      a = b.call(sim::peer_received, before);
      if (a.count > n) break;
    }
    EXPECT_EQ(a.count, n + 1) << std::hex << index << "." << int(sub) << " not answered";
    const uint32_t v = static_cast<uint32_t>(a.last.data[4]) | (static_cast<uint32_t>(a.last.data[5]) << 8) |
                       (static_cast<uint32_t>(a.last.data[6]) << 16) | (static_cast<uint32_t>(a.last.data[7]) << 24);
    if (read) *read = v;
    return a.last.data[0] == 0x80 ? v : 0;
  }
  uint32_t write(uint16_t index, uint8_t sub, uint32_t value) { return request(0x23, index, sub, value); }
  uint32_t read(uint16_t index, uint8_t sub) {
    uint32_t v = 0;
    EXPECT_EQ(request(0x40, index, sub, 0, &v), 0u) << std::hex << index << "." << int(sub);
    return v;
  }
  // Saves all fifteen blocks through the dictionary command word, one after the other.
  void save_all() {
    for (uint16_t t = 1; t <= 3; ++t) {
      for (uint16_t r = 1; r <= 5; ++r) {
        ASSERT_EQ(write(0x2080, 1, co_ODCommandWord(CO_ODCMD_SAVE, t, r)), 0u);
        int ms = 0;
        for (; ms < 500 && read(0x2080, 1) != 0; ++ms) b.run_for_ms(1);
        ASSERT_LT(ms, 500) << "save of block " << t << "," << r;
        ASSERT_EQ(b.peek(co1_vars.co_storageStatus), CO_STORAGE_STATUS_OK) << t << "," << r;
      }
    }
  }
};

}  // namespace td_test
