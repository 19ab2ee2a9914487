// Drive and auxiliary-supply protections, the automatic fault reset and the alarm window, in
// virtual milliseconds (one call = one millisecond).
#include <gtest/gtest.h>

#include "traction_master/devices.h"
#include "traction_master/fault_reset.h"
#include "traction_master/sm_alarm.h"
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

// Automatic fault reset: t=0 fault · t=2999 nothing · t=3000 reset request for one step.
TEST(FaultReset, ResetAfter3000msOfFaultAtMostThreeTimes) {
  UfaultsFromPDO w{};
  SrfDrive r = FAULTRESET_DRIVE_DEFAULT;
  r.dcdc.currentFaults = &w;
  r.dcdc.faultMask.w = {0xFFFFFFFFu, 0xFFFFFFFFu};
  r.enable = 1;
  w.w.word2 = 0x1;  // only in bits 32-63
  int requests = 0;
  for (int t = 1; t <= 20000; ++t) {
    r.calc(&r);
    if (r.resetDrive) {
      ++requests;
      if (requests == 1) {
        EXPECT_EQ(t, 3001);  // one step to leave NO_FAULT, then 3000 ms
      }
      r.resetDrive = 0;
    }
  }
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(r.dcdc.state, FAULTRESET_STATE_BLOCK);
  EXPECT_EQ(r.dcdc.faultsCounter, 3u);
  r.enable = 0;  // a stop clears the counters, the block remains
  r.calc(&r);
  EXPECT_EQ(r.dcdc.faultsCounter, 0u);
  EXPECT_EQ(r.dcdc.state, FAULTRESET_STATE_BLOCK);
}

TEST(FaultReset, AFaultGoneBefore3000msIsNotReset) {
  UfaultsFromPDO w{};
  SrfDrive r = FAULTRESET_DRIVE_DEFAULT;
  r.dcdc.currentFaults = &w;
  r.dcdc.faultMask.w = {0xFFFFFFFFu, 0xFFFFFFFFu};
  r.enable = 1;
  w.w.word1 = 0x10;
  r.calc(&r);  // leaves NO_FAULT
  for (int t = 0; t < 2999; ++t) {
    r.calc(&r);
    ASSERT_EQ(r.resetDrive, 0u);
  }
  r.enable = 0;  // stopped before the timeout: counters cleared, no reset ever
  r.calc(&r);
  EXPECT_EQ(r.resetDrive, 0u);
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
