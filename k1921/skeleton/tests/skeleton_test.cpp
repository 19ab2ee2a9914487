// The K1921 board skeleton boots on the chip's models: both channels produce heartbeats on
// their own lines and become operational; without the lines' interrupts nothing completes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "canopen/co_odvars.h"
#include "images/flash_agent.h"
#include "platform/core/fw_fixed_ram.h"
#include "k1921/skeleton/host_board.h"
#include "k1921/skeleton/skeleton.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using sim::Seen;

constexpr uint16_t kOperational = 5;

TEST(BoardSkeleton, BothChannelsHeartbeatOnTheirLinesAndBecomeOperational) {
  Boot b(fw_image_main, skeleton_host::config());
  // t=0 boot · t=1000 ms first heartbeat on each line · operational once it went out.
  b.run_for_ms(990);
  Seen s = b.call(sim::peer_seen, Seen{});
  EXPECT_EQ(s.heartbeats[0] + s.heartbeats[1], 0u);
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), 127u);

  b.run_for_ms(1020);  // to t=2010 ms
  s = b.call(sim::peer_seen, Seen{});
  for (int l = 0; l < 2; ++l) {
    EXPECT_EQ(s.heartbeats[l], 2u) << "line " << l;
    EXPECT_EQ(s.last_heartbeat_state[l], kOperational) << "line " << l;
  }
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), kOperational);
  EXPECT_EQ(b.peek(co2_vars.co_nodeState), kOperational);
  // The 1 ms interrupt runs from the end of the start-up, which takes a few milliseconds.
  EXPECT_GE(b.peek(skeleton_ms), 2000u);
  EXPECT_LE(b.peek(skeleton_ms), 2010u);
}

// A node ID stored as a service tool does is the one both channels take at every boot after,
// on the image's own restore path.
TEST(BoardSkeleton, StoredNodeIdIsRestoredByEveryLaterBoot) {
  char path[] = "/tmp/skeleton_node_flash_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  k1921::host::options = {};
  std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", path);
  ASSERT_TRUE(k1921::host::store_node_id(skeleton_host::kBoard, fw_image_main, 42));
  ASSERT_TRUE(k1921::host::store_node_id(skeleton_host::kBoard, fw_image_main, 42));  // already stored
  {
    Boot b(fw_image_main, skeleton_host::config());
    b.run_for_ms(1100);
    EXPECT_EQ(b.peek(co1_vars.co_nodeID), 42u);
    EXPECT_EQ(b.peek(co2_vars.co_nodeID), 42u);
    sim::Received hb{};
    hb.line = 1;
    hb.id = 0x700 + 42;
    EXPECT_EQ(b.call(sim::peer_received, hb).count, 1u);
  }
  k1921::host::options = {};
  std::remove(path);
}

TEST(BoardSkeleton, ReprogrammingRequestOnChannelTwoHandsOverToTheAgent) {
  Boot b(fw_image_main, skeleton_host::config());
  b.run_for_ms(2100);  // operational
  // The tool writes command 1 to 0x2700 on line 2: t=0 request · answer at once ·
  // t=150 ms the board masks everything, copies the agent into RAM and jumps into it.
  sim::Send req{};
  req.line = 1;
  req.frame.id = 0x601;
  req.frame.dlc = 8;
  req.frame.data = {0x2B, 0x00, 0x27, 0x00, 0x01, 0x00, 0, 0};
  b.call(sim::peer_send, req);
  EXPECT_EQ(b.run_for_ms(100), fw::host::BootState::stopped);
  sim::Received answer{};
  answer.line = 1;
  answer.id = 0x581;
  answer = b.call(sim::peer_received, answer);
  ASSERT_GT(answer.count, 0u);
  EXPECT_EQ(answer.last.data[0], 0x60);

  EXPECT_EQ(b.run_for_ms(100), fw::host::BootState::halted);
  uint16_t rec[7];
  std::memcpy(rec, fw::fixed_ram<uint8_t>(0x20000064u), sizeof rec);
  const uint16_t want[7] = {0x1234, 1, 3, 0, 1, 3, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rec[i], want[i]) << "field " << i;
  EXPECT_EQ(std::memcmp(fw::fixed_ram<uint8_t>(FPAddrs[1]), FPData + 2u * FPPartsLength[0], 2u * FPPartsLength[1]), 0);
}

}  // namespace
