// The host kernel every later test stands on: interrupt priorities and nesting, masking that
// nests, "preempt here", registers forwarded in order, and resets that keep what they should.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/cortex_m.h"
#include "platform/core/fw_fixed_ram.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#include "platform/core/fw_reg.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

using namespace fw::host;

namespace {

std::vector<std::string> g_trace;
fw::Vector g_table[16 + 8];

void isr0() {
  g_trace.push_back("0>");
  // Raises IRQ 1 (higher priority) and IRQ 2 (lower) from inside: 1 preempts, 2 waits.
  NVIC_SetPendingIRQ(1);
  NVIC_SetPendingIRQ(2);
  g_trace.push_back("0<");
}
void isr1() { g_trace.push_back("1"); }
void isr2() { g_trace.push_back("2"); }

class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    nvic().reset();
    disarm_preempts();
    g_trace.clear();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + 0] = isr0;
    g_table[16 + 1] = isr1;
    g_table[16 + 2] = isr2;
    fw::set_vector_table(g_table);
    for (int irq = 0; irq < 3; ++irq) NVIC_EnableIRQ(irq);
  }
};

TEST_F(Kernel, HigherPriorityPreemptsLowerWaitsUntilReturn) {
  NVIC_SetPriority(0, 5);
  NVIC_SetPriority(1, 2);
  NVIC_SetPriority(2, 7);
  NVIC_SetPendingIRQ(0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"0>", "1", "0<", "2"}));
  EXPECT_EQ(nvic().depth(), 0u);
}

TEST_F(Kernel, EqualPriorityDoesNotPreempt) {
  NVIC_SetPriority(0, 3);
  NVIC_SetPriority(1, 3);
  NVIC_SetPriority(2, 3);
  NVIC_SetPendingIRQ(0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"0>", "0<", "1", "2"}));
}

TEST_F(Kernel, SubPriorityOrdersPendingButNeverPreempts) {
  // Grouping 6 on 4 priority bits: bit 7 is the group, bits 6..4 the sub-priority.
  NVIC_SetPriorityGrouping(6);
  NVIC_SetPriority(0, 4);  // group 0, sub 4
  NVIC_SetPriority(1, 0);  // group 0, sub 0: same group, so no preemption
  NVIC_SetPriority(2, 8);  // group 1
  NVIC_SetPendingIRQ(0);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"0>", "0<", "1", "2"}));
}

TEST_F(Kernel, MaskingNestsAndDeliversAtTheOutermostRestore) {
  const fw::IrqState outer = fw::irq_save();
  {
    fw::IrqGuard inner;
    NVIC_SetPendingIRQ(1);
  }
  EXPECT_TRUE(g_trace.empty()) << "the inner restore must keep the outer mask";
  EXPECT_EQ(__get_PRIMASK(), 1u);
  fw::irq_restore(outer);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"1"}));
}

TEST_F(Kernel, DisabledInterruptStaysPendingUntilEnabled) {
  NVIC_DisableIRQ(2);
  NVIC_SetPendingIRQ(2);
  EXPECT_TRUE(g_trace.empty());
  EXPECT_EQ(NVIC_GetPendingIRQ(2), 1u);
  NVIC_EnableIRQ(2);
  EXPECT_EQ(g_trace, (std::vector<std::string>{"2"}));
}

// A two-word record updated by the background and read by an interrupt: unmasked, the
// interrupt can see a torn pair; masked, never.
struct Pair {
  int32_t a, b;
};
Pair g_pair{0, 0};
bool g_torn = false;
void pair_reader() { g_torn = g_torn || (g_pair.a != g_pair.b); }

void update_pair(int32_t v, bool masked) {
  fw::IrqState s = masked ? fw::irq_save() : 0;
  g_pair.a = v;
  FW_PREEMPT_POINT("pair.between");
  g_pair.b = v;
  if (masked) fw::irq_restore(s);
}

TEST_F(Kernel, PreemptHereShowsTheRaceAndTheMaskClosesIt) {
  g_table[16 + 3] = pair_reader;
  NVIC_EnableIRQ(3);
  arm_preempt("pair.between", 3);
  update_pair(1, /*masked=*/false);
  EXPECT_TRUE(g_torn);

  g_torn = false;
  arm_preempt("pair.between", 3);
  update_pair(2, /*masked=*/true);
  EXPECT_FALSE(g_torn);
  EXPECT_EQ(nvic().count(3), 2u) << "the masked interrupt still ran, after the restore";
}

TEST_F(Kernel, PreemptArmsTheNthPass) {
  int hits = 0;
  arm_preempt_action("p", [&] { ++hits; }, 3);
  for (int i = 0; i < 5; ++i) FW_PREEMPT_POINT("p");
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(preempt_passes("p"), 5u);
}

// A model that logs every access: the driver's write sequence must arrive in order.
struct LogModel : RegModel {
  std::vector<std::string> log;
  uint32_t status = 0;
  uint32_t reg_read(uint32_t offset, unsigned width) override {
    log.push_back("r" + std::to_string(offset) + "/" + std::to_string(width));
    return offset == 4 ? ++status : 0;
  }
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override {
    log.push_back("w" + std::to_string(offset) + "=" + std::to_string(value) + "/" + std::to_string(width));
  }
};

struct DemoBlock {
  fw::Reg32 CTRL;
  fw::Reg32 STAT;
  fw::Reg16 DATA;
  fw::Reg8 FLAG;
};

TEST(RegBus, WritesAndReadsReachTheModelInProgramOrder) {
  LogModel m;
  map_model(0x40001000u, sizeof(DemoBlock), &m);
  DemoBlock* b = fw::block_at<DemoBlock>(0x40001000u);
  b->CTRL = 7;
  b->CTRL |= 0x10;  // read, then write
  while (b->STAT.read() < 3) {
  }
  b->DATA = 0xBEEF;
  b->FLAG = 1;
  unmap_model(&m);
  EXPECT_EQ(m.log, (std::vector<std::string>{"w0=7/4", "r0/4", "w0=16/4", "r4/4", "r4/4", "r4/4",
                                             "w8=48879/2", "w10=1/1"}));
  // Unowned, the same block is plain memory.
  b->CTRL = 99;
  EXPECT_EQ(b->CTRL.read(), 99u);
  EXPECT_EQ(peek32(0x40001000u), 99u);
}

TEST(RegBus, FieldHelpers) {
  using BRP = fw::Field<0, 6>;
  using SJW = fw::Field<6, 2>;
  EXPECT_EQ(BRP::val(0x45), 0x05u);
  EXPECT_EQ(SJW::val(3), 0xC0u);
  EXPECT_EQ(SJW::get(0xC5), 3u);
  EXPECT_EQ((fw::Field<0, 32>::mask), 0xFFFFFFFFu);
}

TEST(VirtualClock, EventsFireInTimeThenSchedulingOrderAndReentrantAdvanceKeepsTimeMonotonic) {
  VClock c;
  std::vector<int> order;
  c.schedule_at(20, [&] { order.push_back(2); });
  c.schedule_at(10, [&] {
    order.push_back(1);
    c.advance(15);  // a poll that costs time: reaches t = 25 from inside
  });
  c.schedule_at(20, [&] { order.push_back(3); });
  const auto cancelled = c.schedule_at(22, [&] { order.push_back(99); });
  c.cancel(cancelled);
  c.advance_to(12);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(c.now(), 25u);
  c.advance_to(30);
  EXPECT_EQ(order.size(), 3u);
  EXPECT_EQ(c.now(), 30u);
}

TEST(VirtualClock, AStaleIdCancelsNothingAndAnEventMayScheduleAndCancelFromItsCallback) {
  VClock c;
  std::vector<int> order;
  const auto fired = c.schedule_at(5, [&] { order.push_back(1); });
  c.advance_to(5);
  // Its slot is taken again by the next event: the old id must not cancel that one.
  c.schedule_at(8, [&] { order.push_back(2); });
  c.cancel(fired);
  c.cancel(0);
  VClock::EventId self = 0;
  VClock::EventId victim = 0;
  self = c.schedule_at(9, [&] {
    order.push_back(3);
    c.cancel(self);    // itself, while it runs: nothing
    c.cancel(victim);  // a later event of the same instant: gone
    c.schedule_at(9, [&] { order.push_back(4); });  // due now: fires in this advance
  });
  victim = c.schedule_at(9, [&] { order.push_back(99); });
  EXPECT_EQ(c.next_event(), 8u);
  c.advance_to(10);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(c.next_event(), UINT64_MAX);
}

TEST(VirtualClock, APeriodicEventFiresEveryPeriodUntilItCancelsItselfFromItsOwnCall) {
  VClock c;
  std::vector<uint64_t> at;
  VClock::EventId id = 0;
  id = c.schedule_every(10, 5, [&] {
    at.push_back(c.now());
    if (at.size() == 2) c.advance(7);  // a poll inside it: the next period (20) fires nested
    if (at.size() == 4) c.cancel(id);  // from its own call: no further period
  });
  c.advance_to(100);
  // t=10 · t=15, which polls to 22: t=20 fires inside it · t=25 cancels itself.
  EXPECT_EQ(at, (std::vector<uint64_t>{10, 15, 20, 25}));
  EXPECT_EQ(c.next_event(), UINT64_MAX);
  // The slot is free again: a new event takes it, and the old id cancels nothing.
  bool fired = false;
  c.schedule_at(110, [&] { fired = true; });
  c.cancel(id);
  c.advance_to(120);
  EXPECT_TRUE(fired);
}

// Non-volatile contents survive both kinds of reset; RAM survives only a software reset.
struct NvModel {
  uint8_t cell = 0xFF;    // like flash: kept
  uint32_t ctrl = 0;      // a register: back to its reset value
};

TEST(MachineReset, SoftwareResetKeepsRamPowerCycleClearsItNonVolatileAlwaysKept) {
  NvModel nv;
  machine().clear_hooks();
  machine().on_reset([&](ResetKind) { nv.ctrl = 0; });
  machine().set_ram(0x20000000u, 0x1000u);
  nv.cell = 0x5A;
  nv.ctrl = 3;
  auto* record = fw::fixed_ram<uint32_t>(0x20000F00u);
  *record = 0xC0DE;
  NVIC_SetPriority(4, 2);

  machine().reset_hardware(ResetKind::software);
  EXPECT_EQ(*record, 0xC0DEu);
  EXPECT_EQ(nv.cell, 0x5A);
  EXPECT_EQ(nv.ctrl, 0u);
  EXPECT_EQ(NVIC_GetPriority(4), 0u) << "the interrupt controller restarts";

  machine().reset_hardware(ResetKind::power);
  EXPECT_EQ(*record, 0u);
  EXPECT_EQ(nv.cell, 0x5A);
  machine().clear_hooks();
}

TEST(MachineReset, SoftwareResetWithoutARunningBootIsRecorded) {
  const uint32_t before = system_reset_requests();
  NVIC_SystemReset();
  EXPECT_EQ(system_reset_requests(), before + 1);
}

}  // namespace
