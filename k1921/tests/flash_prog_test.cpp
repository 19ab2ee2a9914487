// Hand-over to the flash-programming agent: the settings record and the agent's parts land at
// their RAM addresses, and the board jumps to the agent's entry with interrupts masked.
#include <gtest/gtest.h>

#include <cstring>

#include "canopen/co_odvars.h"
#include "images/flash_agent.h"
#include "k1921/flash_prog.h"
#include "platform/core/cortex_m.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"

namespace {

TEST(FlashProgrammer, RequestOnChannelTwoHandsOverBothChannelsSettings) {
  co1_vars.co_nodeID = 3;
  co1_vars.co_bitRate = 4;
  co2_vars.co_nodeID = 3;
  co2_vars.co_bitRate = 5;
  FlashProg_SetRequestChannel(2);
  StartFlashProgrammer();

  EXPECT_EQ(fw::host::machine().last_jump(), 0x20000001u);
  EXPECT_EQ(__get_PRIMASK(), 1u) << "interrupts stay masked into the agent";

  uint16_t rec[7];
  std::memcpy(rec, fw::fixed_ram<uint8_t>(0x20000064u), sizeof rec);
  const uint16_t want[7] = {0x1234, 3, 4, 0, 3, 5, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rec[i], want[i]) << "field " << i;

  // Each part at its address, taken from FPData one after the other.
  uint32_t offset = 0;
  for (uint16_t p = 0; p < FPNumOfAddrs; ++p) {
    const uint32_t bytes = 2u * FPPartsLength[p];
    EXPECT_EQ(std::memcmp(fw::fixed_ram<uint8_t>(FPAddrs[p]), FPData + offset, bytes), 0) << "part " << p;
    offset += bytes;
  }
  EXPECT_EQ(offset, FPDataBytes);
  EXPECT_EQ(FPAddrs[0] + 2u * FPPartsLength[0], 0x20000064u) << "the first part ends below the settings";
  fw::host::nvic().reset();
}

}  // namespace
