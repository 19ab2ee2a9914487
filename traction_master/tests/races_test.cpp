// Words that the tool writes by SDO from the CAN interrupt while the 1 ms step or the background
// takes them: the interrupt is injected between the copy and the clear, and the tool's write
// must survive for the next pass.
#include <gtest/gtest.h>

#include "platform/core/cortex_m.h"
#include "platform/host/preempt.h"
#include "platform/k1921/can.h"
#include "traction_master/devices.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_cmd_logic.h"
#include "traction_master/sm_ctrl.h"
#include "traction_master/sm_protect.h"
#include "traction_master/sm_sys.h"
#include "traction_master/track.h"

namespace {

fw::Vector g_table[16 + 132];
void (*g_sdo_write)() = nullptr;
int g_writes = 0;
void can_interrupt() {
  ++g_writes;
  if (g_sdo_write != nullptr) g_sdo_write();
}

class MasterRaces : public ::testing::Test {
 protected:
  void SetUp() override {
    g_table[16 + k1921::CAN1_IRQn] = can_interrupt;
    fw::set_vector_table(g_table);
    NVIC_EnableIRQ(k1921::CAN1_IRQn);
    g_writes = 0;
    cmdLogic = SM_CMD_LOGIC_DEFAULTS;
    smCtrlDrive1 = SM_CTRL_DRIVE_DEFAULTS;
    smCtrlDrive2 = SM_CTRL_DRIVE_DEFAULTS;
    smCtrlIPS = SM_CTRL_IPS_DEFAULTS;
    sw.all = 0;
  }
  void TearDown() override {
    fw::host::disarm_preempts();
    g_sdo_write = nullptr;
    smCtrlDrive1 = SM_CTRL_DRIVE_DEFAULTS;
    smCtrlDrive2 = SM_CTRL_DRIVE_DEFAULTS;
    smCtrlIPS = SM_CTRL_IPS_DEFAULTS;
    sw.all = 0;
  }
};

// Per-unit command words in the order the step takes them: 1 the combined word, 2-4 drive 1,
// drive 2, auxiliary supply. A start written while the step takes the word is served next
// millisecond; the start taken in this step is served now.
TEST_F(MasterRaces, AToolCommandWrittenWhileItsWordIsTakenIsNotLost) {
  struct Case {
    unsigned nth;
    TCmd* word;
    TCmd* controller;
  } cases[] = {{2, &cmdLogic.cmdRavlonDrive1, &smCtrlDrive1.cmd},
               {3, &cmdLogic.cmdRavlonDrive2, &smCtrlDrive2.cmd},
               {4, &cmdLogic.cmdRavlonIPS, &smCtrlIPS.cmd}};
  static TCmd* s_word;
  for (const Case& c : cases) {
    SetUp();
    s_word = c.word;
    g_sdo_write = [] { s_word->bit.start = 1; };
    c.word->bit.stop = 1;  // the command of this step
    fw::host::arm_preempt("tm_cmd_taken", k1921::CAN1_IRQn, c.nth);
    cmdLogic.ms_calc(&cmdLogic);
    EXPECT_EQ(g_writes, 1);
    EXPECT_EQ(c.controller->bit.stop, 1u) << c.nth;
    EXPECT_EQ(c.controller->bit.start, 0u) << c.nth;
    EXPECT_EQ(c.word->bit.start, 1u) << c.nth;  // kept for the next step
    c.controller->all = 0;
    cmdLogic.ms_calc(&cmdLogic);
    EXPECT_EQ(c.controller->bit.start, 1u) << c.nth;
    EXPECT_EQ(c.word->all, 0u) << c.nth;
    fw::host::disarm_preempts();
  }
}

// The combined word of both drives: a stop written during its take reaches both drives later.
TEST_F(MasterRaces, TheCombinedCommandWordKeepsAWriteDuringItsTake) {
  g_sdo_write = [] { cmdLogic.cmdRavlon.bit.stop = 1; };
  fw::host::arm_preempt("tm_cmd_taken", k1921::CAN1_IRQn, 1);
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive1.cmd.bit.stop, 0u);
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive1.cmd.bit.stop, 1u);
  EXPECT_EQ(smCtrlDrive2.cmd.bit.stop, 1u);
}

// The background takes a reboot request (refused: drive 1 runs) while the tool switches the
// level commands on: the switch stays on.
TEST_F(MasterRaces, ASwitchWrittenWhileTheRebootRequestIsTakenStaysSet) {
  smCtrlDrive1.state = SM_CTRL_DR_RUN_NORMAL;
  sw.bit.reboot = 1;
  g_sdo_write = [] { sw.bit.cmdByLevelEn = 1; };
  fw::host::arm_preempt("tm_reboot_taken", k1921::CAN1_IRQn, 1);
  SM_Sys_RebootRequest();
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(sw.bit.cmdByLevelEn, 1u);
  EXPECT_EQ(sw.bit.reboot, 0u);
}

// The pump profile's levels are rounded to 6.25 Hz steps and written back; a level the tool
// writes while the step rounds the old one is kept (and rounded in the next step).
TEST_F(MasterRaces, APumpLevelWrittenWhileTheOldOneIsRoundedIsKept) {
  TtrackIPS& t = ipsParams.trackIPS;
  TLineSimStage* s = t.coolerPumpFreqTrack.stage;
  const int32_t before[4] = {s[0].firstPoint, s[1].firstPoint, s[2].firstPoint, s[3].firstPoint};
  s[1].firstPoint = 10066330;  // 0.6: 30 Hz, stepped to 31.25 Hz (0.625)
  g_sdo_write = [] { ipsParams.trackIPS.coolerPumpFreqTrack.stage[1].firstPoint = 4227858; };
  fw::host::arm_preempt("tm_pump_level_stepped", k1921::CAN1_IRQn, 2);
  t.msCalc(&t);
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(s[1].firstPoint, 4227858);  // the tool's 12.6 Hz, not the stepped 31.25 Hz
  t.msCalc(&t);
  EXPECT_EQ(s[1].firstPoint, 4194304);  // 12.5 Hz
  for (int k = 0; k < 4; ++k) s[k].firstPoint = before[k];
}

}  // namespace
