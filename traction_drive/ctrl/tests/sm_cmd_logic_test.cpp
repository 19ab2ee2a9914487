// Command logic in virtual milliseconds: the start-up hold and the re-run interval, local
// start and stop, the master's run bit with its fault reset, the network references per node,
// the torque inversion and the loss of the master.
#include "traction_drive/ctrl/sm_cmd_logic.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/iq_math.h"
#include "platform/host/preempt.h"
#include "traction_drive/ctrl/drive_params.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/tests/support/ports_fake.h"

namespace {

// The command-logic instance is new for each test, but the switches, references, control state,
// status word and port fakes it works with are globals. SetUp resets those it lists, so that one
// test's trip or reference does not reach the next, and calls init after that.
struct CmdTest : ::testing::Test {
  TSM_CmdLogic c = SM_CMD_LOGIC_DEFAULTS;
  // Counts the ms_calc calls made through ms, so the tests can name absolute milliseconds.
  int calls = 0;
  void SetUp() override {
    sw = TSysSwitches{};
    refs = TRefs{};
    refs_can = TRefs{};
    sm_ctrl.state = CTRL_STOP;
    drv_status.all = 0;
    td_fake::protection_ok = true;
    td_fake::protection_fail = false;
    td_fake::net = {};
    td_fake::net.online = true;
    td_fake::net.node_id = 4;
    // 1.0 in IQ24, so the speed reference is not rescaled unless a test changes it.
    td_fake::net.one_over_speed_scale = 1 << 24;
    td_fake::run_word_clears = td_fake::systickers_resets = td_fake::dlog_inversions = 0;
    c.init(&c);
  }
  void ms(int n = 1) {
    for (int i = 0; i < n; ++i) {
      c.ms_calc(&c);
      ++calls;
    }
  }
  // Takes an absolute call number, not a duration: after 2100 calls, run_until(2101) makes one
  // more. A number already passed makes none.
  void run_until(int call) { ms(call - calls); }
  void remote_bit(bool on) {
    // The run word carries one bit per node; bit 4 matches the node_id 4 set in SetUp, and the two
    // have to change together.
    td_fake::net.run_word = on ? (1u << 4) : 0u;
  }
};

TEST_F(CmdTest, StartAfterPowerOnWaitsForTheReRunInterval) {
  // call 500: start · calls 1-100 hold · ReRunCounter exceeds 2000 in call 2101: turned on ·
  // call 2102: the control gets CTRL_RUN.
  run_until(499);
  cmd.bit.start = 1;
  run_until(2100);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF_WAIT_RUN);
  EXPECT_EQ(sm_ctrl.state, CTRL_STOP);
  run_until(2101);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_ON);
  EXPECT_EQ(sm_ctrl.state, CTRL_STOP);
  run_until(2102);
  EXPECT_EQ(sm_ctrl.state, CTRL_RUN);
  EXPECT_EQ(drv_status.bit.running, 1);
  EXPECT_EQ(cmd.bit.start, 0);
  EXPECT_EQ(td_fake::systickers_resets, 1);
}

// The interval counts from the turn-on, not from the stop. With turn-on at 2102 and the stop given
// after call 2103, the second start still waits at 4102 and turns on at 4103.
TEST_F(CmdTest, SecondStartWaitsTwoSecondsAfterTheFirstTurnOn) {
  run_until(2100);
  cmd.bit.start = 1;
  run_until(2103);  // wait state, then on at 2102, CTRL_RUN at 2103
  ASSERT_EQ(sm_ctrl.state, CTRL_RUN);
  const int on_at = 2102;
  cmd.bit.stop = 1;
  ms(2);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(sm_ctrl.state, CTRL_STOP);
  run_until(on_at + 500);
  cmd.bit.start = 1;
  run_until(on_at + 2000);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF_WAIT_RUN);
  run_until(on_at + 2001);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_ON);
}

// The start is discarded when the interval ends without protection ready, instead of staying
// pending until it is.
TEST_F(CmdTest, ProtectionNotReadyDropsTheStart) {
  td_fake::protection_ok = false;
  run_until(200);
  cmd.bit.start = 1;
  run_until(2102);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(sm_ctrl.state, CTRL_STOP);
}

TEST_F(CmdTest, RemoteRunBitThroughATripNeedsAFallAndARise) {
  sw.ControlType = CMD_LOGIC_REMOTE_CONTROL;
  run_until(200);
  remote_bit(true);
  run_until(2200);
  ASSERT_EQ(sm_ctrl.state, CTRL_RUN);
  // The rising edge that started the drive also requested a reset, so the flag is cleared here to
  // make later requests visible.
  cmd.bit.trip_reset = 0;
  td_fake::protection_fail = true;  // a trip while the bit stays high
  ms();
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  td_fake::protection_fail = false;
  // Longer than the re-run interval, so only the missing edge can be what keeps the drive off.
  ms(3000);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(cmd.bit.trip_reset, 0);
  remote_bit(false);
  ms();
  EXPECT_EQ(cmd.bit.trip_reset, 1);  // either edge resets with cmd_by_level_Type 0
  cmd.bit.trip_reset = 0;
  remote_bit(true);
  ms();
  EXPECT_EQ(cmd.bit.trip_reset, 1);
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF_WAIT_RUN);
  // The interval ran out long ago: one call turns on, the next passes CTRL_RUN.
  ms(2);
  EXPECT_EQ(sm_ctrl.state, CTRL_RUN);
}

TEST_F(CmdTest, RisingEdgeOnlyResetTypeAndTheRunBitTurnsOffAtOnce) {
  sw.ControlType = CMD_LOGIC_REMOTE_CONTROL;
  sw.cmd_by_level_Type = 1;
  run_until(200);
  remote_bit(true);
  run_until(2200);
  ASSERT_EQ(sm_ctrl.state, CTRL_RUN);
  cmd.bit.trip_reset = 0;
  remote_bit(false);
  ms();
  EXPECT_EQ(sm_ctrl.state, CTRL_STOP);  // within the millisecond
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  // One more call shows that the falling edge does not request a reset late either.
  ms();
  EXPECT_EQ(cmd.bit.trip_reset, 0);
}

TEST_F(CmdTest, NetworkReferencesOfThisNode) {
  sw.ControlType = CMD_LOGIC_REMOTE_CONTROL;
  td_fake::net.refs[1] = -64;
  td_fake::net.refs[5] = 32;
  td_fake::net.one_over_speed_scale = _IQ(2.0);
  // Call 101 is the first after the 100-call hold. A reference of 128 stands for 1.0: -64 gives
  // -0.5, or -8388608 in IQ24, and 32 gives 0.25, which the scale of 2.0 turns into 0.5.
  run_until(101);
  EXPECT_EQ(refs.torque_ref_percent, -8388608);
  EXPECT_EQ(refs.speed_ref, _IQ(0.5));
  EXPECT_EQ(refs_can.torque_ref_percent, -8388608);  // the dictionary shows them
  td_fake::net.online = false;
  ms();
  EXPECT_EQ(refs.torque_ref_percent, 0);
  EXPECT_EQ(refs.speed_ref, 0);
  EXPECT_EQ(cmd_by_level.bit.start, 0);
}

TEST_F(CmdTest, StartUpHoldClearsTheRunWord) {
  sw.ControlType = CMD_LOGIC_REMOTE_CONTROL;
  remote_bit(true);
  ms(100);
  EXPECT_EQ(td_fake::run_word_clears, 100);
  EXPECT_EQ(cmd_by_level.bit.start, 0);
}

TEST_F(CmdTest, TorqueInversionTwiceRestoresTheSign) {
  run_until(100);
  refs_can.torque_ref_percent = _IQ(0.3);
  cmd.bit.torq_inv = 1;
  ms();
  // The sign changes in the refs_can source itself, so the inversion lasts after the command bit
  // has cleared.
  EXPECT_EQ(refs_can.torque_ref_percent, -_IQ(0.3));
  EXPECT_EQ(cmd.bit.torq_inv, 0);
  cmd.bit.torq_inv = 1;
  ms();
  EXPECT_EQ(refs.torque_ref_percent, _IQ(0.3));
  EXPECT_EQ(td_fake::dlog_inversions, 2);
}

}  // namespace

namespace {

// A start the tool writes just after this millisecond took the command word is not lost: it is
// seen in the next millisecond.
TEST_F(CmdTest, AStartWrittenAfterTheCommandWasTakenStartsInTheNextMillisecond) {
  // Past the re-run interval and with no command pending, so the state can change only through the
  // start injected below.
  run_until(2500);
  ASSERT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  fw::host::disarm_preempts();
  // The action runs inside ms_calc, after the command word was taken; setting bit 0 there imitates
  // the tool writing start at that moment.
  fw::host::arm_preempt_action("cmd_logic.taken", [] { cmd.all = static_cast<uint16_t>(cmd.all | 1u); });
  ms();
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF);
  EXPECT_EQ(cmd.bit.start, 1);
  ms();
  EXPECT_EQ(c.state, CMD_LOGIC_TURNED_OFF_WAIT_RUN);
  EXPECT_EQ(cmd.bit.start, 0);
  fw::host::disarm_preempts();
}

// Negating INT32_MIN does not fit in 32 bits, so the result has to saturate at INT32_MAX; a
// wrapped negation would leave the torque at full negative.
TEST_F(CmdTest, InvertingTheMostNegativeTorqueGivesTheLargest) {
  sw.ControlType = CMD_LOGIC_LOCAL_CONTROL;
  run_until(200);
  refs_can.torque_ref_percent = INT32_MIN;
  cmd.bit.torq_inv = 1;
  ms();
  EXPECT_EQ(refs_can.torque_ref_percent, INT32_MAX);
  EXPECT_EQ(cmd.bit.torq_inv, 0);
}

}  // namespace
