// Connection manager, status decoders and the converter unit's fault split.
#include <gtest/gtest.h>

#include "canopen/co_pdo.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"
#include "k1921/rtc.h"
#include "traction_master/board.h"
#include "traction_master/devices.h"
#include "traction_master/sm_net.h"

namespace {

struct StatusRow {
  const char* name;
  uint16_t (*decode)(TDrvStatus);
  uint32_t byte;
  uint16_t code;
};
class StatusDecoders : public ::testing::TestWithParam<StatusRow> {};
TEST_P(StatusDecoders, GiveTheAgreedCode) {
  TDrvStatus s{};
  s.all = GetParam().byte;
  EXPECT_EQ(GetParam().decode(s), GetParam().code) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(
    Table, StatusDecoders,
    ::testing::Values(StatusRow{"inverter fault and alarm", decodeTDstatus, 0x06, 11},
                      StatusRow{"inverter fault", decodeTDstatus, 0x02, 3},
                      StatusRow{"inverter running with alarm", decodeTDstatus, 0x05, 10},
                      StatusRow{"inverter idle with alarm", decodeTDstatus, 0x04, 8},
                      StatusRow{"inverter idle", decodeTDstatus, 0x00, 1},
                      StatusRow{"brake chopper running with alarm", decodeBRstatus, 0x05, 5},
                      StatusRow{"brake chopper running, alarm, overheat", decodeBRstatus, 0x0D, 13},
                      StatusRow{"brake chopper active", decodeBRstatus, 0x11, 3},
                      StatusRow{"input converter shorted", decodeICstatus, 0x11, 3},
                      StatusRow{"input converter idle", decodeICstatus, 0x00, 0},
                      StatusRow{"input converter fault", decodeICstatus, 0x03, 2},
                      StatusRow{"DC/DC contactors only", decodeDCDCstatus, 0x60, 1},
                      StatusRow{"DC/DC waiting", decodeDCDCstatus, 0x02, 4},
                      StatusRow{"DC/DC fault beats work", decodeDCDCstatus, 0x05, 3},
                      StatusRow{"auxiliary unit running with alarm", decodeIpsAnyStatus, 0x05, 10},
                      StatusRow{"auxiliary unit fault", decodeIpsAnyStatus, 0x02, 3}));

TEST(DriveStruct, ContactorsAndTheConverterUnitFaultSplit) {
  SdriveStruct d = DRIVE_STRUCT_DEFAULTS;
  d.dcdcStatus.all = 0x60;
  d.icbrFaults.w.word1 = 0xBEEF1234u;
  d.icbrFaults.w.word2 = 0x55u;
  d.calc(&d);
  EXPECT_EQ(d.capContactorsState, 3u);
  EXPECT_EQ(d.dcdcStatusCode, 1u);
  EXPECT_EQ(d.icFaults.f.fault1, 0x1234u);
  EXPECT_EQ(d.brFaults.f.fault1, 0xBEEFu);
  EXPECT_EQ(d.icFaults.f.fault2 | d.brFaults.f.fault2 | d.brFaults.f.fault3, 0u);
}

// t=0 first step · every step online while frames come · after the last frame 2000 ms
// online, offline on the 2001st.
TEST(ConnectionManager, OnlineForTheGracePeriodAndOfflineOnThe2001stMillisecondWithoutFrames) {
  SdevOnlineInfo m{};
  for (int t = 1; t <= 2000; ++t) ASSERT_EQ(ConnectionManager_isDeviceOnline(&m), 1u) << t;
  EXPECT_EQ(ConnectionManager_isDeviceOnline(&m), 0u);
  ++m.rpdoCnt;  // a frame: back online at once
  EXPECT_EQ(ConnectionManager_isDeviceOnline(&m), 1u);
  for (int t = 2; t <= 2000; ++t) ConnectionManager_isDeviceOnline(&m);
  EXPECT_EQ(ConnectionManager_isDeviceOnline(&m), 0u);
}

TEST(ConnectionManager, CapacitorBankMonitorsFollowNode20WhileItIsOnline) {
  connectionManager = CONNECTIONMANAGER_DEFAULTS;
  RPDO1_CB_BMS.u32.word2 = 0x1;  // bit 32 set, bit 33 clear
  connectionManager.msCalc(&connectionManager);
  collectDeviceStatuses();
  EXPECT_EQ(connectionManager.devicesStatus.bit.bms1, 1u);
  EXPECT_EQ(connectionManager.devicesStatus.bit.bms2, 0u);
  EXPECT_EQ(drive1Params.onlineStatus.bit.bmsOnline, 1u);
  connectionManager.cbBmsOnlineMon.noRpdoTimer = 2000;  // node 20 silent
  connectionManager.msCalc(&connectionManager);
  EXPECT_EQ(connectionManager.devicesStatus.bit.bms1, 0u);
  RPDO1_CB_BMS.u32.word2 = 0;
  connectionManager = CONNECTIONMANAGER_DEFAULTS;
}

TEST(RpdoRouting, FramesLandInTheSendersBufferAndOthersAreDropped) {
  connectionManager = CONNECTIONMANAGER_DEFAULTS;
  RPDO1.word1 = 0x11223344u;
  RPDO1.word2 = 0x55667788u;
  co_RPDO1_Callback(4, 1);
  EXPECT_EQ(RPDO1_TD_2.u32.word1, 0x11223344u);
  EXPECT_EQ(RPDO1_TD_2.u32.word2, 0x55667788u);
  EXPECT_EQ(connectionManager.td2onlineMon.rpdoCnt, 1u);
  const RPDO1_PACK_TD before = RPDO1_TD_1;
  co_RPDO1_Callback(7, 1);  // not in the node plan
  EXPECT_EQ(RPDO1_TD_1.u32.word1, before.u32.word1);
  EXPECT_EQ(connectionManager.td1onlineMon.rpdoCnt + connectionManager.td2onlineMon.rpdoCnt, 1u);
  // The converter unit of drive 2 reports icReady from its own frame.
  RPDO1.word1 = 0;
  RPDO1.word2 = 1u << 16;  // bit 48
  co_RPDO1_Callback(11, 2);
  drive2Params.onlineStatus.bit.icbrOnline = 1;
  drive1Params.onlineStatus.bit.icbrOnline = 1;
  UnpackRpdo();
  EXPECT_EQ(drive2Params.driveParams.icReady, 1u);
  EXPECT_EQ(drive1Params.driveParams.icReady, 0u);
  drive1Params = DRIVE_STRUCT_DEFAULTS;
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  connectionManager = CONNECTIONMANAGER_DEFAULTS;
}

TEST(RpdoRouting, AnOfflineUnitReadsAsZerosAndItsLastFrameIsKept) {
  RPDO1.word1 = 0x00000502u;  // status 2 (fault), torque 5
  RPDO1.word2 = 0;
  co_RPDO1_Callback(3, 1);
  drive1Params.onlineStatus.bit.td1Online = 1;
  UnpackRpdo();
  EXPECT_EQ(drive1Params.td1Status.all, 2u);
  EXPECT_NE(drive1Params.driveParams.td1torque, 0);
  drive1Params.onlineStatus.bit.td1Online = 0;
  UnpackRpdo();
  EXPECT_EQ(drive1Params.td1Status.all, 0u);
  EXPECT_EQ(drive1Params.driveParams.td1torque, 0);
  EXPECT_EQ(RPDO1_TD_1.u32.word1, 0x00000502u);
  drive1Params = DRIVE_STRUCT_DEFAULTS;
}

}  // namespace

namespace {

// A frame of inverter 3 that arrives while the 1 ms step reads the previous one: the step must
// decode either frame whole, never the first word of one with the second of the other.
constexpr int kCanIrq = 6;
fw::Vector g_table[16 + 8];
void can_isr() {
  RPDO1.word1 = 0x0000'0A00u;  // torque 10
  RPDO1.word2 = 0x0000'0000u;  // Iexc 0
  co_RPDO1_Callback(3, 1);
}

TEST(RpdoRouting, AFrameArrivingDuringTheReadIsNotTornApart) {
  fw::host::nvic().reset();
  fw::host::disarm_preempts();
  for (auto& v : g_table) v = nullptr;
  g_table[16 + kCanIrq] = can_isr;
  fw::set_vector_table(g_table);
  NVIC_EnableIRQ(kCanIrq);
  RPDO1.word1 = 0x0000'0500u;  // torque 5
  RPDO1.word2 = 0x0000'2000u;  // Iexc 0x20 (byte 5)
  co_RPDO1_Callback(3, 1);
  drive1Params.onlineStatus.bit.td1Online = 1;
  // preempt here: between the two words of inverter 3's status frame (the first snapshot).
  fw::host::arm_preempt("tm_rpdo_snap", kCanIrq, 1);
  // Drive 1: DC/DC and converter unit are offline, so the first snapshot is inverter 3's PDO 1.
  UnpackRpdo();
  EXPECT_EQ(fw::host::preempt_passes("tm_rpdo_snap") >= 1, true);
  const int32_t torque = drive1Params.driveParams.td1torque;
  const int32_t iexc = drive1Params.driveParams.td1iExc;
  // The old frame whole (torque 5, Iexc 0x20) since the interrupt waited for the copy.
  EXPECT_GT(iexc, 0);
  EXPECT_EQ(torque, convert_8bit_bipolar_toIQ(5, 100, IQ16_RECIPROCAL_OF_100));
  UnpackRpdo();  // the next step sees the new frame whole
  EXPECT_EQ(drive1Params.driveParams.td1torque, convert_8bit_bipolar_toIQ(10, 100, IQ16_RECIPROCAL_OF_100));
  EXPECT_EQ(drive1Params.driveParams.td1iExc, 0);
  fw::host::disarm_preempts();
  drive1Params = DRIVE_STRUCT_DEFAULTS;
}

}  // namespace

namespace {

// The summary words from the protection and controller states: a failed protection wins,
// a stopped controller reads ready, anything else (also the first millisecond's INIT) running.
TEST(SummaryWords, FollowTheProtectionAndTheController) {
  struct Row {
    uint16_t prot, ctrl, alarm, word;
  } rows[] = {{PROT_FAIL, 2, 0, DEVICE_STATUS_FAULT},      {PROT_FAIL, 5, 1, DEVICE_STATUS_FAULT},
              {PROT_ON_OK, 2, 0, DEVICE_STATUS_READY_OK},  {PROT_OFF, 2, 1, DEVICE_STATUS_READY_ALRM},
              {PROT_ON_OK, 8, 0, DEVICE_STATUS_RUNNING_OK}, {PROT_ON_OK, 0, 0, DEVICE_STATUS_RUNNING_OK},
              {PROT_ON_OK, 4, 1, DEVICE_STATUS_RUNNING_ALRM}};
  for (const Row& r : rows) {
    drive2Params.smProtState = ipsParams.smProtState = r.prot;
    drive2Params.smCtrlState = ipsParams.smCtrlState = r.ctrl;
    drive2Params.smAlarmState = ipsParams.smAlarmState = r.alarm;
    collectDeviceStatuses();
    EXPECT_EQ(drive2StatusWord, r.word) << r.prot << " " << r.ctrl;
    EXPECT_EQ(ipsStatusWord, r.word) << r.prot << " " << r.ctrl;
  }
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  ipsParams = IPS_STRUCT_DEFAULTS;
}

// The command PDO: every enable at its unit's node bit, the three speed levels at bits 33-41
// and nothing else; the voltage PDO: the four references in bytes 0-3, bytes 4-7 zero.
TEST(TransmitPdos, RunWordLevelsAndVoltageBytesSitWhereThePeersReadThem) {
  iqParameters = IQ_PARAMETERS_DEFAULTS;
  struct Bit {
    UdriveCmd* cmd;
    unsigned field;  // bit of UdriveCmd
    unsigned runBit;
  } bits[] = {{&drive1Params.driveRefs.cmd, 0, 3},  {&drive1Params.driveRefs.cmd, 1, 4},
              {&drive1Params.driveRefs.cmd, 2, 5},  {&drive1Params.driveRefs.cmd, 4, 6},
              {&drive1Params.driveRefs.cmd, 3, 7},  {&drive2Params.driveRefs.cmd, 0, 8},
              {&drive2Params.driveRefs.cmd, 1, 9},  {&drive2Params.driveRefs.cmd, 2, 10},
              {&drive2Params.driveRefs.cmd, 4, 11}, {&drive2Params.driveRefs.cmd, 3, 12}};
  for (const Bit& b : bits) {
    drive1Params.driveRefs.cmd.all = drive2Params.driveRefs.cmd.all = 0;
    b.cmd->all = 1u << b.field;
    PackTpdo();
    EXPECT_EQ(TPDO1.u32.word1, 1u << b.runBit) << b.runBit;
  }
  drive1Params.driveRefs.cmd.all = drive2Params.driveRefs.cmd.all = 0;
  const unsigned ipsField[4] = {3, 2, 0, 1};  // dcdcEn, brFanEn, coolerPumpEn, coolerFanEn
  for (unsigned k = 0; k < 4; ++k) {
    ipsParams.ipsRefs.cmd.all = 1u << ipsField[k];
    PackTpdo();
    EXPECT_EQ(TPDO1.u32.word1, 1u << (16 + k)) << k;
  }
  ipsParams.ipsRefs.cmd.all = 0;
  ipsParams.ipsRefs.coolerPumpSpdRef = IQ24_ONE;           // level 7
  ipsParams.ipsRefs.coolerFanSpdRef = IQ24_ONE / 2;        // level 3
  ipsParams.ipsRefs.brFanSpdRef = IQ24_ONE / 5 + 1;        // level 1
  drive1Params.driveRefs.dcdcUdcRef = static_cast<int32_t>(750.0 / 825.0 * IQ24_ONE);  // 118
  drive1Params.driveRefs.icbrUdcRef = IQ24_ONE;                                       // 130
  drive2Params.driveRefs.dcdcUdcRef = 2 * IQ24_ONE;                                   // 255
  drive2Params.driveRefs.icbrUdcRef = -IQ24_ONE;                                      // 0
  PackTpdo();
  EXPECT_EQ(TPDO1.u32.word1, 0u);
  EXPECT_EQ(TPDO1.u32.word2, 7u << 1 | 3u << 4 | 1u << 7);
  EXPECT_EQ(TPDO3.u32.word1, 118u | 130u << 8 | 255u << 16 | 0u << 24);
  EXPECT_EQ(TPDO3.u32.word2, 0u);
  drive1Params = DRIVE_STRUCT_DEFAULTS;
  drive2Params = DRIVE_STRUCT_DEFAULTS;
  ipsParams = IPS_STRUCT_DEFAULTS;
  PackTpdo();
}

// A tool write of the packed time asks the clock to take it; a read does not.
TEST(RtcCallback, OnlyAWriteSetsTheClock) {
  spiclock.setTimeFlag = 0;
  spiclock.packed_time = 0x12345678u;
  callback_RTC(0, 1);
  EXPECT_EQ(spiclock.setTimeFlag, 0u);
  callback_RTC(1, 2);
  EXPECT_EQ(spiclock.setTimeFlag, 1u);
  EXPECT_EQ(spiclock.timeToSet, 0x12345678u);
  spiclock.setTimeFlag = 0;
}

}  // namespace
