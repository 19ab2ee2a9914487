// Run-mode controllers of the drives and the auxiliary supply, and the command logic, stepped
// one millisecond per call on the image's objects.
#include <gtest/gtest.h>

#include "traction_master/board.h"
#include "traction_master/devices.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_cmd_logic.h"
#include "traction_master/sm_ctrl.h"
#include "traction_master/sm_protect.h"

namespace {

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override {
    iqParameters = IQ_PARAMETERS_DEFAULTS;
    drive1Params = DRIVE_STRUCT_DEFAULTS;
    ipsParams = IPS_STRUCT_DEFAULTS;
    smCtrlDrive1 = SM_CTRL_DRIVE_DEFAULTS;
    smCtrlIPS = SM_CTRL_IPS_DEFAULTS;
    smCtrlDrive1.init(&smCtrlDrive1, &drive1Params);
    smCtrlIPS.init(&smCtrlIPS, &ipsParams);
    drive1Params.trackTD.init(&drive1Params.trackTD, TD_TRACK_TYPE_DCDC_SIM);
    drive1Params.smProtState = PROT_ON_OK;
    ipsParams.smProtState = PROT_ON_OK;
    step();  // INIT to STOP
  }
  void step() {
    smCtrlDrive1.msCalc(&smCtrlDrive1);
    smCtrlIPS.msCalc(&smCtrlIPS);
  }
  void start(uint16_t mode) {
    smCtrlDrive1.runmode = mode;
    smCtrlDrive1.cmd.bit.start = 1;
  }
};

// t=1 the start is seen (STOP to RUN_MANUAL) · t=2 the mode arms its prepare phase ·
// t=3..203 prepare, 201 passes, the last one moving to RUN · t=204 the manual values apply.
TEST_F(Controllers, ManualModeAppliesTheManualRecordOnThe202ndMillisecond) {
  drive1Params.driveRefsManual.cmd.all = 0x1F;
  drive1Params.driveRefsManual.td1torqueRef = 1234;
  drive1Params.driveRefsManual.dcdcUdcRef = 777;
  start(DRIVE_RUNMODE_MANUAL);
  step();  // t=1: STOP sees the start, RUN_MANUAL entered
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_RUN_MANUAL);
  for (int t = 2; t <= 203; ++t) {
    step();
    ASSERT_EQ(drive1Params.driveRefs.cmd.all, 0u) << t;
  }
  step();  // t=204
  EXPECT_EQ(drive1Params.driveRefs.cmd.all, 0x1Fu);
  EXPECT_EQ(drive1Params.driveRefs.td1torqueRef, 1234);
  EXPECT_EQ(drive1Params.driveRefs.dcdcUdcRef, 777);
  drive1Params.useVoltageOfSpeed = 1;
  drive1Params.voltageBySpeed = 4242;
  step();
  EXPECT_EQ(drive1Params.driveRefs.dcdcUdcRef, 4242);
  smCtrlDrive1.cmd.bit.stop = 1;
  step();
  step();
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  EXPECT_EQ(drive1Params.driveRefs.cmd.all & 0x1Fu, 0u);
  EXPECT_EQ(drive1Params.driveRefs.td1torqueRef, 1234);  // references keep their last values
}

struct ModeRow {
  uint16_t runmode;
  uint16_t state;
};
class RunModes : public Controllers, public ::testing::WithParamInterface<ModeRow> {};
TEST_P(RunModes, StartSelectsTheStateOfTheRunMode) {
  start(GetParam().runmode);
  step();
  EXPECT_EQ(smCtrlDrive1.state, GetParam().state) << "run mode " << GetParam().runmode;
}
INSTANTIATE_TEST_SUITE_P(Table, RunModes,
                         ::testing::Values(ModeRow{0, SM_CTRL_DR_STOP}, ModeRow{9, SM_CTRL_DR_STOP},
                                           ModeRow{1, SM_CTRL_DR_RUN_NORMAL}, ModeRow{2, SM_CTRL_DR_RUN_CHARGE},
                                           ModeRow{4, SM_CTRL_DR_RUN_SIM_DCDC}, ModeRow{6, SM_CTRL_DR_RUN_MANUAL},
                                           ModeRow{7, SM_CTRL_DR_RUN_FULL_TEST_TRACTION},
                                           ModeRow{8, SM_CTRL_DR_RUN_FULL_TEST_LOAD}));

TEST_F(Controllers, EveryFullTestRunsWithItsOwnProfileSet) {
  // After power-up the generator holds the simulation set; the load-side test must not run it.
  start(DRIVE_RUNMODE_FULL_LOAD);
  for (int t = 0; t < 210; ++t) step();
  ASSERT_EQ(smCtrlDrive1.runmodeState, RUNMODE_STATE_RUN);
  // Load-side set: stage 0 of the speed line is flat at 0, torque 1.0.
  EXPECT_EQ(drive1Params.driveRefs.td1spdLim, 0);
  EXPECT_EQ(drive1Params.driveRefs.td1torqueRef, IQ24_ONE);
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.td1En, 1u);
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.td2En, 0u);
  // The DC-link voltage (filtered) is 0, below the on level: the DC/DC is switched on.
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.dcdcEn, 1u);
  drive1Params.driveParamsFiltered.Udc.output = smCtrlDrive1.testParams.dcdcOffLevel + 1;
  step();
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.dcdcEn, 0u);
  drive1Params.driveParamsFiltered.Udc.output = smCtrlDrive1.testParams.dcdcOnLevel + 1;  // inside the band
  step();
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.dcdcEn, 0u);
}

TEST_F(Controllers, StopDuringPrepareAndANewStartPreparesTheFull200msAgain) {
  start(DRIVE_RUNMODE_FULL_TRACTION);
  for (int t = 0; t < 100; ++t) step();
  smCtrlDrive1.cmd.bit.stop = 1;
  step();
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  step();
  start(DRIVE_RUNMODE_FULL_TRACTION);
  step();
  int prepare = 0;
  while (smCtrlDrive1.runmodeState != RUNMODE_STATE_RUN && prepare < 500) {
    step();
    ++prepare;
  }
  EXPECT_EQ(prepare, 201);
}

TEST_F(Controllers, ProtectionFaultInTheDcdcSimulationStopsTheDriveAndThePumpSimulation) {
  start(DRIVE_RUNMODE_SIM_DCDC);
  step();
  step();  // the mode's entry starts the pump simulation, whose controller runs next
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_SIM_PUMP_DCDC);
  for (int t = 0; t < 300; ++t) step();
  ASSERT_EQ(drive1Params.driveRefs.cmd.bit.dcdcEn, 1u);
  drive1Params.smProtState = PROT_FAIL;
  smCtrlDrive1.msCalc(&smCtrlDrive1);
  EXPECT_EQ(drive1Params.driveRefs.cmd.bit.dcdcEn, 0u);  // in the same millisecond
  EXPECT_EQ(drive1Params.driveRefs.dcdcUdcRef, 0);
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  smCtrlIPS.msCalc(&smCtrlIPS);
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_STOP);
}

// The DC/DC simulation borrows the auxiliary supply only while it is idle, hands its stored
// run mode back and stops only the simulation it started.
TEST_F(Controllers, TheDcdcSimulationLeavesAnAutomaticallyCoolingSupplyAlone) {
  smCtrlIPS.runmode = IPS_RUNMODE_AUTO;
  smCtrlIPS.cmd.bit.start = 1;
  step();
  ASSERT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_AUTO);
  start(DRIVE_RUNMODE_SIM_DCDC);
  for (int t = 0; t < 300; ++t) step();
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_RUN_SIM_DCDC);
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_AUTO);
  EXPECT_EQ(smCtrlIPS.runmode, IPS_RUNMODE_AUTO);
  smCtrlDrive1.cmd.bit.stop = 1;
  step();
  step();
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_AUTO);  // still cooling
}

TEST_F(Controllers, TheSupplyGetsItsStoredRunModeBackAfterTheDcdcSimulation) {
  smCtrlIPS.runmode = IPS_RUNMODE_AUTO;  // stored, but not started
  start(DRIVE_RUNMODE_SIM_DCDC);
  step();
  step();
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_SIM_PUMP_DCDC);
  smCtrlDrive1.cmd.bit.stop = 1;
  step();
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_STOP);
  EXPECT_EQ(smCtrlIPS.runmode, IPS_RUNMODE_AUTO);
}

TEST_F(Controllers, TheSupplyIsNotTakenWhileItsProtectionIsNotReady) {
  ipsParams.smProtState = PROT_OFF;
  smCtrlIPS.runmode = IPS_RUNMODE_MANUAL;
  start(DRIVE_RUNMODE_SIM_DCDC);
  step();
  step();  // the mode's entry asks for the pump simulation: the supply refuses the start
  step();  // and gets its stored mode back at once
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_STOP);
  EXPECT_EQ(smCtrlIPS.runmode, IPS_RUNMODE_MANUAL);
}

TEST_F(Controllers, TheEndOfOneDrivesDcdcSimulationDoesNotStopTheOthersPumpSimulation) {
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  smCtrlDrive2 = SM_CTRL_DRIVE_DEFAULTS;
  smCtrlDrive2.init(&smCtrlDrive2, &drive2Params);
  drive2Params.trackTD.init(&drive2Params.trackTD, TD_TRACK_TYPE_DCDC_SIM);
  drive2Params.smProtState = PROT_ON_OK;
  auto both = [this] {
    smCtrlDrive2.msCalc(&smCtrlDrive2);
    step();
  };
  both();
  start(DRIVE_RUNMODE_SIM_DCDC);  // drive 1 first: it starts the pump simulation
  both();
  both();
  ASSERT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_SIM_PUMP_DCDC);
  smCtrlDrive2.runmode = DRIVE_RUNMODE_SIM_DCDC;
  smCtrlDrive2.cmd.bit.start = 1;
  for (int t = 0; t < 50; ++t) both();
  smCtrlDrive2.cmd.bit.stop = 1;
  both();
  both();
  EXPECT_EQ(smCtrlDrive2.state, SM_CTRL_DR_STOP);
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_RUN_SIM_PUMP_DCDC);  // drive 1 still simulates
  smCtrlDrive1.cmd.bit.stop = 1;
  both();
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_STOP);
  smCtrlDrive2 = SM_CTRL_DRIVE_DEFAULTS;
}

// Charge and discharge end by themselves once the filtered DC-link voltage is within their
// margin (10 V at the default base) of the converter unit's reference; the charge enables the
// DC/DC and the input converter while it runs, the discharge enables nothing.
struct CompletionRow {
  uint16_t runmode;
  uint32_t runEnables;  // of driveRefs.cmd while the mode runs
};
class Completion : public Controllers, public ::testing::WithParamInterface<CompletionRow> {};
TEST_P(Completion, EndsWithinTheMarginOfTheReference) {
  const int32_t ref = IQ24_ONE;  // 825 V
  drive1Params.driveRefsManual.icbrUdcRef = ref;
  drive1Params.driveRefsManual.dcdcUdcRef = ref;
  drive1Params.driveParamsFiltered.Udc.output = 0;
  start(GetParam().runmode);
  for (int t = 0; t < 205; ++t) step();
  ASSERT_EQ(smCtrlDrive1.runmodeState, RUNMODE_STATE_RUN);
  EXPECT_EQ(drive1Params.driveRefs.cmd.all & 0x1Fu, GetParam().runEnables);
  EXPECT_EQ(drive1Params.driveRefs.icbrUdcRef, ref);
  drive1Params.driveParamsFiltered.Udc.output = ref - smCtrlDrive1.deltaUchargeMin;  // exactly on the margin
  step();
  EXPECT_NE(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  drive1Params.driveParamsFiltered.Udc.output = ref - smCtrlDrive1.deltaUchargeMin + 1;
  step();
  EXPECT_EQ(smCtrlDrive1.state, SM_CTRL_DR_STOP);
  EXPECT_EQ(drive1Params.driveRefs.cmd.all & 0x1Fu, 0u);
  EXPECT_EQ(smCtrlDrive1.runModeFinished, 1u);
}
INSTANTIATE_TEST_SUITE_P(Table, Completion,
                         ::testing::Values(CompletionRow{DRIVE_RUNMODE_CHARGE, 0x14u},  // dcdcEn, icEn
                                           CompletionRow{DRIVE_RUNMODE_DISCHARGE, 0u}));

TEST_F(Controllers, AutomaticCoolingFollowsTheHottestModuleAndTheBrakeResistor) {
  smCtrlIPS.runmode = IPS_RUNMODE_AUTO;
  smCtrlIPS.cmd.bit.start = 1;
  step();  // STOP to RUN_AUTO
  step();  // the mode's STOP sub-state moves on to RUN (no prepare phase)
  step();  // RUN: all enables, the curves
  // Everything cold: the curves' first point, 0.2.
  EXPECT_EQ(ipsParams.ipsRefs.coolerFanSpdRef, 3355443);
  EXPECT_EQ(ipsParams.ipsRefs.brFanSpdRef, 3355443);
  EXPECT_EQ(ipsParams.ipsRefs.cmd.all & 0xFu, 0xFu);
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  drive2Params.driveParams.td2TempModHottest = 75 * IQ24_ONE / 20;  // 75 °C
  drive2Params.driveParams.brOverheat = static_cast<int32_t>(1.2 * IQ24_ONE);
  drive1Params.driveParams.brOverheat = static_cast<int32_t>(0.1 * IQ24_ONE);
  step();
  EXPECT_NEAR(ipsParams.ipsRefs.coolerFanSpdRef, 0.7 * IQ24_ONE, 20);
  EXPECT_EQ(ipsParams.ipsRefs.coolerPumpSpdRef, ipsParams.ipsRefs.coolerFanSpdRef);
  EXPECT_NEAR(ipsParams.ipsRefs.brFanSpdRef, 0.22 * IQ24_ONE, 20);
  drive2Params = DRIVE_STRUCT_DEFAULTS;
}

TEST_F(Controllers, PumpSimulationDisablesThePumpWheneverItsReferenceIsZero) {
  smCtrlIPS.runmode = IPS_RUNMODE_SIM_PUMP_DCDC;
  smCtrlIPS.cmd.bit.start = 1;
  for (int t = 0; t < 205; ++t) step();
  ASSERT_EQ(smCtrlIPS.runmodeState, RUNMODE_STATE_RUN);
  // The converter-simulation profile starts at level 0: pump off though the mode runs.
  EXPECT_EQ(ipsParams.ipsRefs.coolerPumpSpdRef, 0);
  EXPECT_EQ(ipsParams.ipsRefs.cmd.bit.coolerPumpEn, 0u);
  EXPECT_EQ(ipsParams.ipsRefs.cmd.bit.dcdcEn, 1u);
  for (int t = 0; t < 16001; ++t) step();  // into stage 1 (31.25 Hz)
  EXPECT_EQ(ipsParams.ipsRefs.coolerPumpSpdRef, 5 * 2097152);
  EXPECT_EQ(ipsParams.ipsRefs.cmd.bit.coolerPumpEn, 1u);
}

TEST_F(Controllers, AuxiliarySupplyStartIsIgnoredWithoutProtection) {
  ipsParams.smProtState = PROT_OFF;
  smCtrlIPS.runmode = IPS_RUNMODE_MANUAL;
  smCtrlIPS.cmd.bit.start = 1;
  step();
  EXPECT_EQ(smCtrlIPS.state, SM_CTRL_IPS_STOP);
}

class CommandLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    cmdLogic = SM_CMD_LOGIC_DEFAULTS;
    cmdLogic.init(&cmdLogic);
    sw.all = 0;
    faultReset = FAULTRESET_DEFAULT;
    smCtrlDrive1.cmd.all = smCtrlDrive2.cmd.all = smCtrlIPS.cmd.all = 0;
    smProtDrive1.resetFaultCmd = smProtDrive2.resetFaultCmd = smProtIPS.resetFaultCmd = 0;
  }
};

TEST_F(CommandLogic, ToolStartOfDriveOneStartsItAndResetsItsProtection) {
  cmdLogic.cmdRavlonDrive1.bit.start = 1;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive1.cmd.bit.start, 1u);
  EXPECT_EQ(smProtDrive1.resetFaultCmd, 1u);
  EXPECT_EQ(faultReset.drive1.enable, 1u);
  EXPECT_EQ(smCtrlDrive2.cmd.all, 0u);
  EXPECT_EQ(cmdLogic.cmdRavlonDrive1.all, 0u);  // consumed
}

TEST_F(CommandLogic, StartAndStopInOneStepLeaveTheAutomaticResetDisabled) {
  cmdLogic.cmdRavlonDrive2.bit.start = 1;
  cmdLogic.cmdRavlonDrive2.bit.stop = 1;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive2.cmd.all & 3u, 3u);
  EXPECT_EQ(faultReset.drive2.enable, 0u);
}

TEST_F(CommandLogic, AutomaticResetRequestRestartsTheDrive) {
  faultReset.drive2.resetDrive = 1;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(faultReset.drive2.resetDrive, 0u);
  EXPECT_EQ(smProtDrive2.resetFaultCmd, 1u);
  EXPECT_EQ(smCtrlDrive2.cmd.bit.start, 1u);
  EXPECT_EQ(faultReset.drive2.enable, 1u);
}

TEST_F(CommandLogic, LevelInputStartsOnTheRisingEdgeAndStopsWhileLow) {
  cmdLogic.runByLevel = 1;
  cmdLogic.ms_calc(&cmdLogic);  // switch off: ignored and held at 0
  EXPECT_EQ(smCtrlDrive1.cmd.all, 0u);
  EXPECT_EQ(cmdLogic.runByLevel, 0u);
  sw.bit.cmdByLevelEn = 1;
  cmdLogic.runByLevel = 1;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive1.cmd.bit.start, 1u);
  EXPECT_EQ(smCtrlDrive2.cmd.bit.start, 1u);
  EXPECT_EQ(smProtIPS.resetFaultCmd, 1u);
  smCtrlDrive1.cmd.all = smCtrlDrive2.cmd.all = 0;
  cmdLogic.ms_calc(&cmdLogic);  // level still high: nothing new
  EXPECT_EQ(smCtrlDrive1.cmd.all, 0u);
  cmdLogic.runByLevel = 0;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smCtrlDrive1.cmd.bit.stop, 1u);
  sw.all = 0;
}

TEST_F(CommandLogic, PerUnitFaultResetResetsThatUnitsProtection) {
  cmdLogic.cmdRavlonIPS.bit.resetFault = 1;
  cmdLogic.ms_calc(&cmdLogic);
  EXPECT_EQ(smProtIPS.resetFaultCmd, 1u);
  EXPECT_EQ(smProtDrive1.resetFaultCmd, 0u);
}

}  // namespace
