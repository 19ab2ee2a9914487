// The hand-over to the flash-programming agent: the settings record and the agent at their RAM
// addresses, the jump target, the wait for pending frames and the peripherals reset.
#include "dio_module/flash_prog.h"

#include <gtest/gtest.h>

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "images/flash_agent.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/system_model.h"
#include "platform/gd32/timer.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

// This program has no card manager: the block-transfer interface's command 4 finds nothing.
void CanBT_SdDataBuffer(const uint16_t** data, uint16_t* length) {
  *data = nullptr;
  *length = 0;
}

namespace {

fw::host::VClock& vclk() { return fw::host::clock(); }

// Each test starts from a request that would be accepted: CAN1, a running stopwatch and interrupts
// unmasked. The tests then change one condition and see whether the jump still happens.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    fw::host::nvic().reset();
    // The record is a global that outlives a test. Without this reset, a test that leaves it armed
    // would start a hand-over in the next one.
    FPsettings = {};
    FPsettings.sectorMask = FP_SECTOR_MASK;
    // Wipes the agent that an earlier test copied to 0x20000400, so a match afterwards proves a
    // fresh copy.
    fw::host::clear_chip_memory(0x20000000u, 0x8000u);
    // The stopwatch as the network start-up runs it: counting down from the top.
    gd32::timer_regs(TIMER4).CNT = 0xFFFFFFFFu;
    gd32::timer_regs(TIMER4).CTL0 = gd32::TIMER_CTL0_CEN::mask | gd32::TIMER_CTL0_DIR::mask;
    co1_vars = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
    co1_vars.CANRegs = CO_CAN1_REGS;
    co1_vars.NetworkInterface = NET_INTERFACE_CAN;
    co1_vars.co_callbackTag = 2;
    co1_vars.co_nodeID = 0x21;
    co1_vars.co_bitRate = 4;
    // SetUp does not reset the machine's last jump, so "no jump" is checked against this saved
    // value, not against zero.
    jumps_before = fw::host::machine().last_jump();
  }
  // A completed hand-over leaves PRIMASK at 1, which must not leak into later tests.
  void TearDown() override { fw::host::nvic().set_primask(0); }

  gd32::model::System sys;
  uint32_t jumps_before = 0;
};

TEST_F(HandOver, SettingsAndAgentAtTheirAddressesAndTheJumpIntoItsResetEntry) {
  co1_vars.co_blockTransferCommand = CANBT_INTERFACE_FLASH_PROG;
  CanBTInterface_callback(&co1_vars, 1);  // the 0x2700 write of 1, after the SDO answer
  ASSERT_EQ(FPsettings.isSettingsInitialized, 1u);
  // Gives both registers values other than those expected at the end, so the final checks can only
  // pass if the hand-over reset them.
  gd32::gpio_regs(GPIOB).CTL = 0x12345678u;
  gd32::dma_regs(DMA1).CH[7].CHCTL = 1u;

  const uint64_t t0 = vclk().now();
  StartFlashProgrammer();
  // t=0 call · t>=1 ms (200000 stopwatch ticks) settings copied, agent copied, jump.
  EXPECT_GE(vclk().now() - t0, vclk().ms_to_ticks(1));
  EXPECT_LT(vclk().now() - t0, vclk().ms_to_ticks(2));

  // Little-endian image of the record. Tag 2, node 0x21 and bit rate 4 from SetUp appear at
  // offsets 8, 10 and 12. The comparison is by byte, so a moved or resized field fails here.
  const uint8_t expected[36] = {1, 0, 0x34, 0x12, 0xFC, 0xFF, 0, 0, 2, 0, 0x21, 0, 4, 0, 0, 0,
                                0x00, 0x68, 0x00, 0x40,  // CAN1 0x40006800
                                5, 0, 0, 0, 0x00, 0x04, 0x02, 0x40,  // GPIOB 0x40020400
                                6, 0, 0, 0, 0x00, 0x04, 0x02, 0x40};
  EXPECT_EQ(std::memcmp(fw::host::chip_memory(FPSETTINGS_TARGET_ADDRESS), expected, 36), 0);
  ASSERT_EQ(FPNumOfAddrs, 1u);
  EXPECT_EQ(FPAddrs[0], 0x20000400u);
  // The length counts 16-bit units: 0x3322 is 13090, so 26180 bytes are compared, ending below the
  // 0x8000 bytes cleared in SetUp.
  EXPECT_EQ(FPPartsLength[0], 0x3322u);
  EXPECT_EQ(std::memcmp(fw::host::chip_memory(FPAddrs[0]), FPData, 2u * FPPartsLength[0]), 0);
  const uint32_t entry = fw::host::peek32(FP_RESET_HANDLER_ADDRESS);
  EXPECT_EQ(entry, 0x20000409u) << "the stand-in agent's reset entry, Thumb bit set";
  EXPECT_EQ(fw::host::machine().last_jump(), entry);
  EXPECT_EQ(fw::host::nvic().primask(), 1u) << "interrupts stay masked";
  EXPECT_EQ(gd32::gpio_regs(GPIOB).CTL, gd32::gpio_reset_values(GPIOB).CTL);
  EXPECT_EQ(gd32::dma_regs(DMA1).CH[7].CHCTL, 0u);
}

TEST_F(HandOver, WithoutTheCommandEveryPassReturnsAtOnce) {
  // The clock is virtual, so exact equality shows that an unarmed pass spends no time waiting.
  const uint64_t t0 = vclk().now();
  for (int i = 0; i < 3; ++i) StartFlashProgrammer();
  EXPECT_EQ(vclk().now(), t0);
  EXPECT_EQ(fw::host::machine().last_jump(), jumps_before);
  EXPECT_EQ(fw::host::nvic().primask(), 0u);
}

TEST_F(HandOver, RequestFromAControllerWithoutAgentPinsIsDropped) {
  co1_vars.CANRegs = CO_CAN0_REGS;
  FlashProg_Arm(&co1_vars);
  StartFlashProgrammer();
  // Checked after both calls: the request is gone, so a later pass does not retry it.
  EXPECT_EQ(FPsettings.isSettingsInitialized, 0u);
  EXPECT_EQ(fw::host::machine().last_jump(), jumps_before);
  EXPECT_EQ(fw::host::nvic().primask(), 0u) << "the board runs on";
  EXPECT_EQ(fw::host::peek32(FPSETTINGS_TARGET_ADDRESS), 0u);
}

TEST_F(HandOver, StoppedStopwatchDoesNotHoldTheHandOverForEver) {
  // With the counter disabled CNT stays at its start value, so a wait ended only by elapsed
  // stopwatch ticks would never return.
  gd32::timer_regs(TIMER4).CTL0 = 0;
  FlashProg_Arm(&co1_vars);
  const uint64_t t0 = vclk().now();
  StartFlashProgrammer();
  // Read as one little-endian word, this is the record's first four bytes, 01 00 34 12.
  EXPECT_EQ(fw::host::peek32(FPSETTINGS_TARGET_ADDRESS), 0x12340001u) << "armed and handed over";
  EXPECT_EQ(fw::host::machine().last_jump(), 0x20000409u);
  EXPECT_GT(vclk().now() - t0, 0u);
}

}  // namespace
