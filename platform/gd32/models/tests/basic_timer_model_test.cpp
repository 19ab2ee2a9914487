// The periodic timers' model: update every (PSC + 1)(CAR + 1) ticks, the flag and the line,
// a new auto-reload from the next update on.
#include "platform/gd32/models/basic_timer_model.h"

#include <gtest/gtest.h>

#include "platform/gd32/basic_timer.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"

namespace {

int g_entries = 0;
void on_update() {
  ++g_entries;
  gd32::timer_regs(gd32::kTIMER6).INTF = ~gd32::TIMER_INTF_UPIF_BIT;
}
fw::Vector g_table[16 + 82];

TEST(BasicTimerModel, UpdatesAtThePeriodAndTakesANewReloadAtTheNextUpdate) {
  auto& clk = fw::host::clock();
  clk.restart();
  clk.set_hz(200000000u);
  fw::host::nvic().reset();
  for (auto& v : g_table) v = nullptr;
  g_table[16 + TIMER6_IRQn] = on_update;
  fw::set_vector_table(g_table);
  fw::host::nvic().enable(TIMER6_IRQn);
  g_entries = 0;
  gd32::model::BasicTimers timers;
  gd32::TimerRegs& t = gd32::timer_regs(gd32::kTIMER6);
  t.PSC = 9;
  t.CAR = 19999;
  t.DMAINTEN = gd32::TIMER_DMAINTEN_UPIE::mask;
  t.CTL0 = gd32::TIMER_CTL0_CEN::mask;
  // t=0 start · updates at 200000, 400000 ticks (1 ms each) · CAR 20099 written at 450000
  // takes effect after the update at 600000: next at 801000.
  clk.advance_to(199999);
  EXPECT_EQ(g_entries, 0);
  EXPECT_EQ(t.CNT.read(), 19999u);
  clk.advance_to(200000);
  EXPECT_EQ(g_entries, 1);
  EXPECT_EQ(t.INTF.read() & 1u, 0u);  // cleared by the handler
  clk.advance_to(450000);
  t.CAR = 20099;
  clk.advance_to(600000);
  EXPECT_EQ(g_entries, 3);
  clk.advance_to(800999);
  EXPECT_EQ(g_entries, 3);
  clk.advance_to(801000);
  EXPECT_EQ(g_entries, 4);
  t.CTL0 = 0;
  clk.advance_to(2000000);
  EXPECT_EQ(g_entries, 4);
}

}  // namespace
