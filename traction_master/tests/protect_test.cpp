// Drive and auxiliary-supply protections, the automatic fault reset and the alarm window, in
// virtual milliseconds (one call = one millisecond).
#include <gtest/gtest.h>

#include <vector>

#include "traction_master/devices.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_alarm.h"
#include "traction_master/sm_ctrl.h"
#include "traction_master/sm_protect.h"

namespace {

class DriveProtection : public ::testing::Test {
 protected:
  SdriveStruct d = DRIVE_STRUCT_DEFAULTS;
  SSM_ProtectDrive p = SM_PROTECT_DRIVES_DEFAULTS;
  void SetUp() override {
    p.init(&p, &d);
    all_online();
  }
  void all_online() { d.onlineStatus.all = 0x1F; }
  void steps(int n) {
    for (int k = 0; k < n; ++k) p.msCalc(&p);
  }
};

TEST_F(DriveProtection, HealthyUnitsReachOnOkOnThe2001stMillisecond) {
  steps(2000);
  EXPECT_EQ(p.state, PROT_OFF);
  steps(1);
  EXPECT_EQ(p.state, PROT_ON_OK);
  EXPECT_EQ(d.smProtState, PROT_ON_OK);
}

// t=0 DC/DC offline → PROT_FAIL at once · t=1000 back online · t=3000 after entering FAIL → ON_OK.
TEST_F(DriveProtection, OfflineDcdcFailsAtOnceAndRecovers3000msAfterEnteringFail) {
  steps(2001);
  d.onlineStatus.bit.dcdcOnline = 0;
  steps(1);
  EXPECT_NE(p.bitFault & F_DR_DCDC_OFFLINE, 0u);
  EXPECT_EQ(p.state, PROT_FAIL);
  steps(1000);
  d.onlineStatus.bit.dcdcOnline = 1;
  steps(1999);
  EXPECT_EQ(p.state, PROT_FAIL);
  steps(1);
  EXPECT_EQ(p.state, PROT_ON_OK);
}

TEST_F(DriveProtection, OneFaultedInverterBesideAHealthyOneIsNoDriveFault) {
  steps(2001);
  d.td1Status.all = 0x02;
  steps(10);
  EXPECT_EQ(p.bitFault, 0u);
  EXPECT_EQ(p.state, PROT_ON_OK);
  d.td2Status.all = 0x02;  // both faulted
  steps(1);
  EXPECT_NE(p.bitFault & F_DR_TD_BOTH_FAULT, 0u);
  EXPECT_EQ(p.state, PROT_FAIL);
}

// t=0 reset with the DC/DC fault still reported · 650 ms suppressed · t=651 ms FAIL again.
TEST_F(DriveProtection, ResetSuppressesThePresentFaultFor650ms) {
  steps(2001);
  d.dcdcStatus.all = 0x04;  // DC/DC fault
  steps(1);
  ASSERT_EQ(p.state, PROT_FAIL);
  steps(10);
  p.resetFaultCmd = 1;
  steps(1);
  EXPECT_EQ(p.state, PROT_ON_OK);
  steps(650);
  EXPECT_EQ(p.state, PROT_ON_OK);
  EXPECT_EQ(p.bitFaultMasked, 0u);
  steps(1);
  EXPECT_EQ(p.state, PROT_FAIL);
}

TEST_F(DriveProtection, AnOfflineUnitDuringTheIgnoreWindowFailsAtOnce) {
  steps(2001);
  d.dcdcStatus.all = 0x04;
  steps(2);
  p.resetFaultCmd = 1;
  steps(10);
  ASSERT_EQ(p.state, PROT_ON_OK);
  d.onlineStatus.bit.icbrOnline = 0;  // a new offline unit while the DC/DC fault is ignored
  steps(1);
  EXPECT_EQ(p.state, PROT_FAIL);
}

TEST_F(DriveProtection, AResetRequestMadeWhileHealthyDoesNotWaitForTheNextFault) {
  steps(2001);
  p.resetFaultCmd = 1;  // every start of the drive asks for one
  steps(100);
  d.dcdcStatus.all = 0x04;
  steps(1);
  ASSERT_EQ(p.state, PROT_FAIL);
  steps(5);
  EXPECT_EQ(p.state, PROT_FAIL);  // the stale request did not clear it
}

TEST_F(DriveProtection, ZeroMaskKeepsOnOkWhateverHappens) {
  p.faultMask = 0;
  steps(2001);
  d.onlineStatus.all = 0;
  d.dcdcStatus.all = 0x04;
  p.bitFault |= F_1KHZ_OVERRUN;
  steps(50);
  EXPECT_EQ(p.state, PROT_ON_OK);
}

TEST(IpsProtection, LatchedPumpFaultClearsByResetOnceItIsGone) {
  SipsStruct s = IPS_STRUCT_DEFAULTS;
  SSM_ProtectIPS p = SM_PROTECT_IPS_DEFAULTS;
  p.init(&p, &s);
  s.onlineStatus.all = 3;
  for (int k = 0; k < 2001; ++k) p.msCalc(&p);
  s.coolerPumpStatus.all = 0x02;
  p.msCalc(&p);
  EXPECT_EQ(p.state, PROT_FAIL);
  s.coolerPumpStatus.all = 0;
  for (int k = 0; k < 4000; ++k) p.msCalc(&p);
  EXPECT_EQ(p.state, PROT_FAIL);  // latched
  p.resetFaultCmd = 1;
  p.msCalc(&p);
  p.msCalc(&p);
  EXPECT_EQ(p.state, PROT_ON_OK);
  EXPECT_EQ(p.bitFault, 0u);
}

// Automatic fault reset of drive 1, stepped one millisecond per call. By default the drive's
// controller stands in STOP (its protection has failed), where a restart reaches the units.
class FaultResetDrive1 : public ::testing::Test {
 protected:
  SrfDrive& r = faultReset.drive1;
  void SetUp() override {
    faultReset = FAULTRESET_DEFAULT;
    drive1Params = DRIVE_STRUCT_DEFAULTS;
    faultReset.init(&faultReset);
    drive1Params.smCtrlState = SM_CTRL_DR_STOP;
    r.enable = 1;
  }
  void TearDown() override {
    faultReset = FAULTRESET_DEFAULT;
    drive1Params = DRIVE_STRUCT_DEFAULTS;
  }
  // Runs n steps; returns the step numbers (1-based) at which a reset was requested.
  std::vector<int> run(int n) {
    std::vector<int> at;
    for (int t = 1; t <= n; ++t) {
      r.calc(&r);
      if (r.resetDrive) at.push_back(t);
      r.resetDrive = 0;
    }
    return at;
  }
};

// t=0 fault · t=2999 nothing · t=3000 reset request for one step; three resets, then BLOCK.
TEST_F(FaultResetDrive1, ResetAfter3000msOfFaultAtMostThreeTimes) {
  drive1Params.dcdcFaults.w.word2 = 0x1;  // only in bits 32-63
  const std::vector<int> at = run(20000);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(at[0], 3001);  // one step to leave NO_FAULT, then 3000 ms
  EXPECT_EQ(r.dcdc.state, FAULTRESET_STATE_BLOCK);
  EXPECT_EQ(r.dcdc.faultsCounter, 3u);
  r.enable = 0;  // a stop clears the counters, the block remains
  r.calc(&r);
  EXPECT_EQ(r.dcdc.faultsCounter, 0u);
  EXPECT_EQ(r.dcdc.state, FAULTRESET_STATE_BLOCK);
}

// A fault present for 2999 ms and then gone gives no reset, however long the drive runs on.
TEST_F(FaultResetDrive1, AFaultGoneBefore3000msIsNotReset) {
  drive1Params.dcdcFaults.w.word1 = 0x10;
  EXPECT_TRUE(run(2999).empty());
  drive1Params.dcdcFaults = {};
  EXPECT_TRUE(run(10000).empty());
  EXPECT_EQ(r.dcdc.state, FAULTRESET_STATE_NO_FAULT);
  EXPECT_EQ(r.dcdc.faultsCounter, 0u);
}

// A stop while a reset is pending ends the wait; after a new start the unit is watched afresh.
TEST_F(FaultResetDrive1, AStopLeavesTheWait) {
  drive1Params.td2Faults.w.word1 = 0x4;
  EXPECT_TRUE(run(1000).empty());
  EXPECT_EQ(r.td2.state, FAULTRESET_STATE_WAIT_TIMEOUT);
  r.enable = 0;
  r.calc(&r);
  EXPECT_EQ(r.td2.state, FAULTRESET_STATE_NO_FAULT);
  r.enable = 1;
  const std::vector<int> at = run(4000);
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(at[0], 3001);  // the full 3000 ms again, counted from the new start
}

// Inverter 3 faulted while inverter 4 keeps the drive running: no restart happens, so no reset
// is requested or counted; once the drive has stopped, the held reset goes out at once.
TEST_F(FaultResetDrive1, ALoneFaultedInverterIsResetOnlyWhenTheResetReachesIt) {
  drive1Params.smCtrlState = SM_CTRL_DR_RUN_SIM_TD;
  drive1Params.td1Faults.w.word1 = 0x2;
  EXPECT_TRUE(run(10000).empty());
  EXPECT_EQ(r.td1.faultsCounter, 0u);
  drive1Params.smCtrlState = SM_CTRL_DR_STOP;
  const std::vector<int> at = run(1);
  EXPECT_EQ(at.size(), 1u);
  EXPECT_EQ(r.td1.faultsCounter, 1u);
}

// Alarm window of 2001 steps: a unit offline for one millisecond stays visible to the end.
TEST(Alarms, ShortLossStaysVisibleUntilTheWindowEnds) {
  TSmAlarm a = SM_ALARM_DEFAULTS;
  connectionManager.devicesStatus.all = 0xFFFFFFFFu;
  for (int t = 0; t < 100; ++t) a.ms_calc(&a);
  connectionManager.devicesStatus.bit.td3 = 0;
  a.ms_calc(&a);
  EXPECT_NE(a.bit_alarm[0] & A1_OFFLINE_TD_3, 0u);
  connectionManager.devicesStatus.bit.td3 = 1;
  for (int t = 101; t < 2000; ++t) a.ms_calc(&a);
  EXPECT_NE(a.masked_bit_alarm[0] & A1_OFFLINE_TD_3, 0u);
  a.ms_calc(&a);  // step 2001 ends the window
  EXPECT_EQ(a.bit_alarm[0] & A1_OFFLINE_TD_3, 0u);
  a.mask_alarm[0] = 0xFF00;
  connectionManager.devicesStatus.bit.icbr1 = 0;
  a.ms_calc(&a);
  EXPECT_NE(a.bit_alarm[0] & A1_OFFLINE_ICBR_1, 0u);
  EXPECT_EQ(a.masked_bit_alarm[0] & A1_OFFLINE_ICBR_1, 0u);
  connectionManager = CONNECTIONMANAGER_DEFAULTS;
}

}  // namespace
