// The general-timer model: a down-counter at the core clock that reloads one tick after 0,
// flags and raises its interrupt line, and costs time when polled.
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/timer_model.h"

namespace {

using k1921::model::Timers;
using namespace k1921;

unsigned g_hits = 0;
uint64_t g_hit_at = 0;
// A vector is a plain function without context, so it reports through the globals. Writing the bit
// back acknowledges the timer's own flag.
void timer1_isr() {
  ++g_hits;
  g_hit_at = fw::host::clock().now();
  NT_TIMER1()->INTSTATUS = TIMER_INTSTATUS_INT;
}
// The 16 Cortex-M system vectors come first, so interrupt n sits at index 16 + n and the table has
// room for interrupts 0 to 7.
fw::Vector g_vectors[16 + 8];

TEST(TimerModel, CountsDownAtTheCoreClockAndReloadsOneTickAfterZero) {
  Timers timers;
  TimerBlock* t = NT_TIMER2();
  t->RELOAD = 99;
  t->VALUE = 5;
  t->CTRL = TIMER_CTRL_ON;
  // From 5 it takes 5 ticks to reach 0 and a sixth to reload, so the flag is still clear here.
  fw::host::clock().advance(5);
  EXPECT_EQ(timers.value(2), 0u);
  EXPECT_EQ(t->INTSTATUS.read(), 0u);
  fw::host::clock().advance(1);
  EXPECT_EQ(timers.value(2), 99u);
  EXPECT_EQ(t->INTSTATUS.read(), TIMER_INTSTATUS_INT);
  fw::host::clock().advance(100 * 3 + 10);  // three more periods and 10 ticks
  // A period is RELOAD + 1 = 100 ticks; 310 ticks leave 10 over, and 99 - 10 = 89.
  EXPECT_EQ(timers.value(2), 89u);
  t->INTSTATUS = TIMER_INTSTATUS_INT;
  EXPECT_EQ(t->INTSTATUS.read(), 0u);
}

TEST(TimerModel, ReadingValueCostsTimeSoAWaitLoopEnds) {
  Timers timers;
  TimerBlock* t = NT_TIMER2();
  t->RELOAD = 0xFFFFFFFFu;
  t->CTRL = TIMER_CTRL_ON;
  const uint32_t start = t->VALUE;
  uint32_t passes = 0;
  while (static_cast<uint32_t>(start - t->VALUE) < 1000000u) ++passes;
  // Each read returns the count before its own cost of 10 ticks, so the k-th read in the loop sees
  // a difference of 10 k. Read 100000 ends the loop after 99999 passes; the read into start makes
  // passes + 2 in all.
  EXPECT_EQ(passes + 1, 1000000u / Timers::kReadTicks);
  EXPECT_EQ(timers.value_reads(2), passes + 2);
}

TEST(TimerModel, InterruptEveryPeriodWithIntenAndNoneAfterAReset) {
  Timers timers;
  fw::host::nvic().reset();
  g_vectors[16 + kTimerIrq0 + 1] = timer1_isr;
  fw::set_vector_table(g_vectors);
  NVIC_EnableIRQ(kTimerIrq0 + 1);
  g_hits = 0;
  // t=0 start with VALUE 0 · t=1 reload 99999 · interrupts at t = 1 + 100000 k
  const uint64_t t0 = fw::host::clock().now();
  // RELOAD goes in before the timer is switched on, because VALUE is 0 and the first reload comes
  // one tick after the start.
  NT_TIMER1()->RELOAD = 99999;
  NT_TIMER1()->CTRL = TIMER_CTRL_ON | TIMER_CTRL_INTEN;
  fw::host::clock().advance_to(t0 + 1);
  EXPECT_EQ(g_hits, 1u);
  fw::host::clock().advance_to(t0 + 100000);
  EXPECT_EQ(g_hits, 1u);
  fw::host::clock().advance_to(t0 + 100001);
  EXPECT_EQ(g_hits, 2u);
  EXPECT_EQ(g_hit_at, t0 + 100001);
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  // Ten periods' worth of time: an event left over from before the reset would show up as another
  // hit.
  fw::host::clock().advance(1000000);
  EXPECT_EQ(g_hits, 2u);
  EXPECT_EQ(NT_TIMER1()->CTRL.read(), 0u);
}

}  // namespace
