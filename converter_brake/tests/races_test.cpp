// Shared words between the contexts, with the interrupt injected at the chosen instant.
#include <gtest/gtest.h>

#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/alarm.h"
#include "converter_brake/protect.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/sm_sys.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

namespace {

fw::Vector g_table[16 + 128];
int g_step_interrupts = 0;

// The fast protection's step raising a fault bit (priority 4 over the 1 ms context).
void fast_context_raises() { prot_raise(&icSmProt.bit_fault, F1_IC_OVERCURRENT); }
// A second line step seen by the line-voltage interrupt.
void line_step_again() {
  ++g_step_interrupts;
  icSmCmd.UplStepFlag = 1;
}

class Races : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test may leave an interrupt pending (the line-voltage conversions of a PWM
    // it started): enabling it here would run it once before the race is set up.
    fw::host::nvic().reset();
    g_step_interrupts = 0;
    g_table[16 + TIM0_IRQn] = fast_context_raises;
    g_table[16 + 81] = line_step_again;
    fw::set_vector_table(g_table);
    NVIC_EnableIRQ(TIM0_IRQn);
    NVIC_EnableIRQ(81);
    icSmProt = IC_SM_PROT_DEFAULTS;
    icSmCmd = IC_CMD_LOGIC_DEFAULTS;
    smAlarm = SM_ALARM_DEFAULTS;
  }
  void TearDown() override { fw::host::disarm_preempts(); }
};

// The 1 ms temperature check sets its bit while the fast context sets another in between:
// neither bit is lost.
TEST_F(Races, FaultBitsOfTwoContextsSurviveEachOther) {
  fw::host::arm_preempt("cb_prot_raise", TIM0_IRQn);
  prot_raise(&icSmProt.bit_fault, F1_IC_OVERHEAT);
  EXPECT_EQ(icSmProt.bit_fault, F1_IC_OVERHEAT | F1_IC_OVERCURRENT);
}

// A second line step while the command logic takes the first: the interrupt runs after the
// masked section, so the new flag stays for the next pass.
TEST_F(Races, LineStepFlagSetDuringItsHandOverIsKept) {
  icSmCmd.UplStepFlag = 1;
  fw::host::arm_preempt("cb_upl_step_taken", 81);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(g_step_interrupts, 1);
  EXPECT_EQ(icSmCmd.UplStepFlag, 1);
  EXPECT_NE(smAlarm.bit_alarm_dropping[0] & A1_UPL_STEP, 0);
}

// The tool's SDO writes arrive in the CAN interrupt (priority 5) while the 1 ms step or the
// background takes or updates the word they land in. Each write must survive.
void (*g_sdo_write)() = nullptr;
int g_sdo_writes = 0;
void can_interrupt() {
  ++g_sdo_writes;
  if (g_sdo_write != nullptr) g_sdo_write();
}

class ToolWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    g_table[16 + 117] = can_interrupt;
    fw::set_vector_table(g_table);
    NVIC_EnableIRQ(117);
    g_sdo_writes = 0;
    icSmCmd = IC_CMD_LOGIC_DEFAULTS;
    brSmCmd = BR_CMD_LOGIC_DEFAULTS;
    icSmProt = IC_SM_PROT_DEFAULTS;
    brSmProt = BR_SM_PROT_DEFAULTS;
    generalSmProt = SM_PROTECT_DEFAULTS;
    simulator = SIMULATOR_DEFAUTLS;
    sw.all = 0;
  }
  void TearDown() override {
    fw::host::disarm_preempts();
    g_sdo_write = nullptr;
    sw.all = 0;
    simulator = SIMULATOR_DEFAUTLS;
  }
};

// A start written while the command logic takes the tool's word is served in the next pass.
TEST_F(ToolWrites, AStartWrittenWhileTheCommandWordIsTakenIsServedNextPass) {
  sm_sys.state = SYS_READY;
  icSmProt.state = PROT_ON_OK;
  brSmProt.state = PROT_ON_OK;
  g_sdo_write = [] { icSmCmd.cmdRavlon.all |= CMD_START; };
  fw::host::arm_preempt("cb_ic_cmd_taken", 117);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(g_sdo_writes, 1);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_OFF);
  icSmCmd.ms_calc(&icSmCmd);
  EXPECT_EQ(icSmCmd.state, CMD_LOGIC_TURNED_ON);
  g_sdo_write = [] { brSmCmd.cmdRavlon.all |= CMD_START; };
  fw::host::arm_preempt("cb_br_cmd_taken", 117);
  brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(g_sdo_writes, 2);
  EXPECT_EQ(brSmCmd.state, CMD_LOGIC_TURNED_OFF);
  brSmCmd.ms_calc(&brSmCmd);
  EXPECT_EQ(brSmCmd.state, CMD_LOGIC_TURNED_ON);
  sm_sys.state = SYS_INIT;
}

// The 1 ms network step writes the master's emergency-stop bit into the switch word every
// pass; the tool switching to level commands meanwhile keeps its switch.
TEST_F(ToolWrites, ASwitchWrittenWhileTheEmergencyBitIsUpdatedStays) {
  sw.bit.controlType = CONTROL_TYPE_DISTANT;
  g_sdo_write = [] { sw.bit.cmdByLevel = 1; };
  fw::host::arm_preempt("cb_sw_updated", 117);
  unpackRPDO();
  EXPECT_EQ(g_sdo_writes, 1);
  EXPECT_EQ(sw.bit.cmdByLevel, 1u);
  EXPECT_EQ(sw.bit.controlType, 1u);
}

// The simulator clears its step request while the tool asks for a DC-link rise: the rise is
// kept (and served next millisecond); the simulator's own change holds as well.
TEST_F(ToolWrites, ASimulatorSettingWrittenDuringItsStepIsKept) {
  simulator.settings.bit.simUpl = 1;
  simulator.settings.bit.simStep = 1;
  simulator.settings.bit.simStepPrev = 1;  // the second millisecond of a step: it is cleared
  g_sdo_write = [] { simulator.settings.bit.simUdcRise = 1; };
  fw::host::arm_preempt("cb_sim_settings", 117);
  simulator.ms(&simulator);
  EXPECT_EQ(g_sdo_writes, 1);
  EXPECT_EQ(simulator.settings.bit.simUdcRise, 1u);
  EXPECT_EQ(simulator.settings.bit.simStep, 0u);
  simulator.ms(&simulator);
  EXPECT_EQ(simulator.udcRiseTimer, 99u);
  EXPECT_EQ(simulator.settings.bit.simUdcRise, 0u);
}

}  // namespace
