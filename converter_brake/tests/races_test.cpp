// Shared words between the contexts, with the interrupt injected at the chosen instant.
#include <gtest/gtest.h>

#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/alarm.h"
#include "converter_brake/protect.h"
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

}  // namespace
