// The boot runner: an image runs from its entry in lock-step virtual time; a reset restarts it
// with RAM as the start-up code leaves it, keeping non-volatile stores and, on a software
// reset only, the chip RAM at fixed addresses.
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_main.h"
#include "platform/host/boot.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"

namespace {

// A tiny image: counts its background passes and its 1 ms interrupts, counts its boots in a
// non-volatile cell and in a record at a fixed RAM address, and resets itself on request.
constexpr uint32_t kRecordAddr = 0x20000100u;
struct Record {
  uint32_t magic;
  uint32_t boots;
};

int32_t g_initialised = 7;  // initialised data: back to 7 at every boot
uint32_t g_passes = 0;      // zeroed data
uint32_t g_ticks_ms = 0;
volatile uint32_t g_reset_request = 0;
uint32_t g_nv_boots_seen = 0;

void timer_isr() {
  ++g_ticks_ms;
  fw::host::clock().schedule_in(fw::host::clock().ms_to_ticks(1), [] { NVIC_SetPendingIRQ(0); });
}
fw::Vector g_vectors[17] = {};

FW_IMAGE_MAIN() {
  uint8_t* nv = fw::host::nv_region("demo.nv", 4);
  g_nv_boots_seen = ++nv[0];
  auto* rec = fw::fixed_ram<Record>(kRecordAddr);
  if (rec->magic != 0xB007u) *rec = Record{0xB007u, 0};
  ++rec->boots;
  g_initialised += 1;
  g_vectors[16] = timer_isr;
  fw::set_vector_table(g_vectors);
  NVIC_EnableIRQ(0);
  fw::host::clock().schedule_in(fw::host::clock().ms_to_ticks(1), [] { NVIC_SetPendingIRQ(0); });
  for (;;) {
    ++g_passes;
    if (g_reset_request) NVIC_SystemReset();
    FW_BACKGROUND_PASS();
  }
}

fw::host::BootConfig config() {
  fw::host::BootConfig c;
  c.pass_ticks = 10000;  // 100 us per background pass at 100 MHz
  return c;
}

TEST(Boot, RunsInLockStepVirtualTime) {
  fw::host::Boot b(fw_image_main, config());
  EXPECT_EQ(b.run_for_ms(10), fw::host::BootState::stopped);
  EXPECT_EQ(b.ms(), 10u);
  EXPECT_EQ(b.peek(g_passes), 100u);  // 10 ms of 100 us passes
  EXPECT_EQ(b.peek(g_ticks_ms), 10u);
  EXPECT_EQ(b.peek(g_initialised), 8);
  EXPECT_EQ(g_passes, 0u) << "the test's own copy never runs";
}

TEST(Boot, SoftwareResetClearsRamKeepsFixedRecordAndNonVolatile) {
  fw::host::Boot b(fw_image_main, config());
  b.run_for_ms(5);
  b.poke(g_reset_request, 1u);
  // t=5 ms reset request · the next pass resets · the new boot runs to t=20 ms.
  EXPECT_EQ(b.run_for_ms(15), fw::host::BootState::stopped);
  EXPECT_EQ(b.boots(), 2u);
  EXPECT_EQ(b.ms(), 20u);
  EXPECT_EQ(b.peek(g_initialised), 8) << "initialised data starts again from its initial value";
  EXPECT_EQ(b.peek(g_reset_request), 0u);
  EXPECT_LT(b.peek(g_passes), 160u) << "zeroed data starts again from 0";
  EXPECT_EQ(fw::fixed_ram<Record>(kRecordAddr)->boots, 2u);
  EXPECT_EQ(b.peek(g_nv_boots_seen), fw::host::nv_region("demo.nv", 4)[0]);
}

TEST(Boot, PowerCycleClearsTheFixedRecordButKeepsNonVolatile) {
  fw::host::Boot b(fw_image_main, config());
  b.run_for_ms(1);
  const uint8_t nv_before = fw::host::nv_region("demo.nv", 4)[0];
  b.power_cycle();
  b.run_for_ms(1);
  EXPECT_EQ(fw::fixed_ram<Record>(kRecordAddr)->boots, 1u);
  EXPECT_EQ(fw::host::nv_region("demo.nv", 4)[0], nv_before + 1);
}

struct Inject {
  uint32_t value;
};
void set_passes(Inject& a) {
  const uint32_t old = g_passes;
  g_passes = a.value;
  a.value = old;
}

TEST(Boot, ACallRunsInsideTheStoppedBoot) {
  fw::host::Boot b(fw_image_main, config());
  b.run_for_ms(2);
  const Inject r = b.call(set_passes, Inject{1000});
  EXPECT_EQ(r.value, 20u);
  b.run_for_ms(1);
  EXPECT_EQ(b.peek(g_passes), 1010u);
}

}  // namespace
