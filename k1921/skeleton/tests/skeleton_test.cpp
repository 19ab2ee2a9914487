// The K1921 board skeleton boots on the chip's models: both channels produce heartbeats on
// their own lines and become operational; without the lines' interrupts nothing completes.
#include <gtest/gtest.h>

#include "canopen/co_odvars.h"
#include "k1921/skeleton/host_board.h"
#include "k1921/skeleton/skeleton.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using skeleton_host::Seen;

constexpr uint16_t kOperational = 5;

TEST(BoardSkeleton, BothChannelsHeartbeatOnTheirLinesAndBecomeOperational) {
  Boot b(fw_image_main, skeleton_host::config());
  // t=0 boot · t=1000 ms first heartbeat on each line · operational once it went out.
  b.run_for_ms(990);
  Seen s = b.call(skeleton_host::seen, Seen{});
  EXPECT_EQ(s.heartbeats[0] + s.heartbeats[1], 0u);
  EXPECT_EQ(b.peek(co1_vars.co_nodeState), 127u);

  b.run_for_ms(1020);  // to t=2010 ms
  s = b.call(skeleton_host::seen, Seen{});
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

}  // namespace
