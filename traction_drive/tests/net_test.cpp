// Network object: byte packing and its limits, node ID from the inputs, the fixed PDO set,
// supervision of the master's command PDO, the emergency byte, the external DC-link voltage.
#include <gtest/gtest.h>

#include "canopen/co_odvars.h"
#include "canopen/co_pdo.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;
// 1.0 in IQ24. An int32_t then covers -128 to just under 128, so products such as 3 * kOne still
// fit.
constexpr int32_t kOne = 1 << 24;

struct Net : ::testing::Test {
  void SetUp() override { td_fake::reset_all(); }
};

// 1.0 is 128 counts, and the results follow floor(128 x + 0.5): 1/256 is half a count and gives 1,
// while -1/256 gives 0. The range is lopsided, since -128 fits in the byte and +128 does not.
TEST_F(Net, SignedBytesRoundAndLimit) {
  struct Row {
    int32_t q, scale;
    int8_t want;
  } rows[] = {
      {kOne, kOne, 127},        // 128 counts is one past the top
      {-kOne, kOne, -128},
      {kOne / 2, kOne, 64},
      {kOne / 256, kOne, 1},    // half a count rounds up
      {-kOne / 256, kOne, 0},   // and towards +inf below zero
      {3 * kOne, kOne / 2, 127},
      {0, kOne, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(td::net::pack_signed(r.q, r.scale), r.want) << r.q << " " << r.scale;
}

// Here 1.0 is 256 counts, so it is held at 255 and 0.5 gives 128. Half a count (1/512) rounds up
// to 1, and negative input gives 0 instead of wrapping.
TEST_F(Net, UnsignedBytesRoundAndLimit) {
  EXPECT_EQ(td::net::pack_unsigned(kOne, kOne), 255);
  EXPECT_EQ(td::net::pack_unsigned(kOne / 2, kOne), 128);
  EXPECT_EQ(td::net::pack_unsigned(-kOne, kOne), 0);
  EXPECT_EQ(td::net::pack_unsigned(kOne / 512, kOne), 1);
}

TEST_F(Net, TemperatureBytesAreWholeDegreesPlus40) {
  // IQ24 with 1.0 = 20 degC.
  auto deg = [](double c) { return static_cast<int32_t>(c / 20.0 * kOne); };
  EXPECT_EQ(td::net::pack_temperature(deg(-45)), 0);
  EXPECT_EQ(td::net::pack_temperature(deg(-40)), 0);
  EXPECT_EQ(td::net::pack_temperature(deg(20)), 60);
  // 65.5 becomes 65: temperatures drop the fraction, unlike the other two packers, which round a
  // half up.
  EXPECT_EQ(td::net::pack_temperature(deg(25.5)), 65);
  EXPECT_EQ(td::net::pack_temperature(deg(210)), 250);
  // 220 + 40 = 260 would not fit in a byte; the limit is 250, which 210 degC reaches exactly.
  EXPECT_EQ(td::net::pack_temperature(deg(220)), 250);
}

// Just the four combinations of 0 and 1 select a drive's node; an input outside that range, as in
// the last two rows, gives 123.
TEST_F(Net, NodeIdFromTheSelfIdentificationInputs) {
  struct Row {
    uint16_t a, b, node;
  } rows[] = {{0, 1, 3}, {1, 0, 4}, {0, 0, 8}, {1, 1, 9}, {2, 1, 123}, {0, 7, 123}};
  for (const Row& r : rows) {
    ext_dido.selfIdent1 = r.a;
    ext_dido.selfIdent2 = r.b;
    EXPECT_EQ(nodeIdFromSelfIdent(), r.node) << r.a << r.b;
  }
}

TEST_F(Net, FixedPdoSetAndTheDcDcConverterOfTheDrive) {
  struct Row {
    uint16_t node;
    uint32_t rpdo5;
  } rows[] = {{3, 0x18D}, {4, 0x18D}, {8, 0x197}, {9, 0x197}, {50, 0x1234}};
  for (const Row& r : rows) {
    co1_vars.co_nodeID = r.node;
    // Both entries are seeded again for each row because the call overwrites co_RPDO5COBID for
    // nodes 3, 4, 8 and 9. Without this, node 50 would show 0x197 left by the row before.
    co2_vars.co_RPDO5COBID = 0x1234;  // the stored value
    co2_vars.co_TPDO4_1Mapping = 0x511E0700;
    SM_Net_Set_PDO_Mapping(&sm_net, &co2_vars);
    EXPECT_EQ(co2_vars.co_RPDO5COBID, r.rpdo5) << r.node;
    EXPECT_EQ(co2_vars.co_TPDO4_1Mapping, 0x511E0700u);  // TPDO4 stays as stored
  }
  // These values come from the last row, node 50, so the fixed set applies even to a node whose
  // RPDO5 identifier is left as stored.
  EXPECT_EQ(co2_vars.co_TPDO1_1Mapping, 0x511E0100u);
  EXPECT_EQ(co2_vars.co_TPDO2EventTimer, 200);
  EXPECT_EQ(co2_vars.co_TPDO3EventTimer, 1000);
  EXPECT_EQ(co2_vars.co_TPDO1ITime, 100);
  EXPECT_EQ(co2_vars.co_RPDO1COBID, 0x181u);
  EXPECT_EQ(co2_vars.co_RPDO6COBID, 0x301u);
  EXPECT_EQ(co2_vars.co_RPDO6_2Mapping, 0x511F0C00u);
  EXPECT_EQ(sm_net.CANPDO1_DropCounter, ONLINE_TIMEOUT_MAX);  // every link starts offline
}

// ms after the master's command PDO: 0 (frame) ... 599 online | 600 offline ... 10000 held
TEST_F(Net, TheMastersCommandPdoCountsAsLostOnThe600thMillisecond) {
  sm_net.CANPDO1_DropCounter = ONLINE_TIMEOUT_MAX;
  co_RPDO1_Callback(1, 1);
  EXPECT_EQ(sm_net.CANPDO1_Counter, 1);
  for (int ms = 1; ms <= 599; ++ms) {
    SM_Net_ms_Calc(&sm_net);
    ASSERT_EQ(sm_net.CAN_PDO_Online, 1) << ms;
  }
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(sm_net.CAN_PDO_Online, 0);
  // Jumps to one below the cap instead of running thousands of passes. The first pass reaches the
  // cap and the second has to stay there; a counter that ran on and wrapped would make a dead link
  // look online.
  sm_net.CANPDO1_DropCounter = ONLINE_TIMEOUT_MAX - 1;
  SM_Net_ms_Calc(&sm_net);
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(sm_net.CANPDO1_DropCounter, ONLINE_TIMEOUT_MAX);
  co_RPDO1_Callback(1, 2);  // either line restores it at once
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(sm_net.CAN_PDO_Online, 1);
}

TEST_F(Net, AnEmergencyByteOfOneIsAFault) {
  // A non-zero byte other than 1 must not raise the fault.
  RPDO_pack1.bit.emergency = 2;
  co_RPDO1_Callback(1, 1);
  EXPECT_EQ(sm_prot.bit_fault2, 0);
  RPDO_pack1.bit.emergency = 1;
  co_RPDO1_Callback(1, 1);
  EXPECT_EQ(sm_prot.bit_fault2, F2_HIGH_LEVEL_FAULT);
}

TEST_F(Net, StatusPdoAndTheExternalDcLinkVoltage) {
  sm_net.PDO_Scales.Speed_Scale = kOne;
  sm_net.PDO_Scales._1_over_Ud_Scale = td::net::reciprocal_iq(kOne * 5 / 4);  // Udc_nom 1562.5 V
  ctrl.run.speed = kOne;
  drv_status.bit.running = 1;
  drv_status.bit.alarm = 1;
  // A negative voltage has to come out as 0, checked below.
  RPDO_pack5.bit.Udc = -5;
  SM_Net_ms_Calc(&sm_net);
  // Equality rather than a mask, so a stray status bit also fails the test.
  EXPECT_EQ(TPDO_pack1.bit.status, 1u | 4u);
  EXPECT_EQ(TPDO_pack1.bit.speed, 127u);
  EXPECT_EQ(ctrl.udc_extern, 0);
  // One count is 1250 V / 256. In per unit, 64 / 256 = 0.25, times the reciprocal scale 1 / 1.25 =
  // 0.8, gives 0.2.
  RPDO_pack5.bit.Udc = 64;  // 312.5 V = 0.2 of 1562.5 V
  SM_Net_ms_Calc(&sm_net);
  // 0.8 and 0.2 have no exact binary form, hence the tolerance of a few counts.
  EXPECT_NEAR(ctrl.udc_extern, kOne / 5, 4);
}

TEST_F(Net, StatusCodeLaterBitsOverrideEarlierOnes) {
  // reset_all does not touch drv_status_code, so the test sets its own starting value.
  drv_status_code = 0;
  drv_status.bit.ready = 1;
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(drv_status_code, DRV_STATUS_READY);
  // ready is still set from above, so three bits compete here and fault wins.
  drv_status.bit.running = 1;
  drv_status.bit.fault = 1;
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(drv_status_code, DRV_STATUS_FAULT);
  drv_status.all = 0;
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(drv_status_code, DRV_STATUS_FAULT);  // keeps its previous value
}

TEST_F(Net, ReciprocalScales) {
  // Zero has no reciprocal; the result is defined as 0.
  EXPECT_EQ(td::net::reciprocal_iq(0), 0);
  EXPECT_EQ(td::net::reciprocal_iq(kOne / 2), 2 * kOne);
  // The input is 2^-24, whose reciprocal 2^24 would need 2^48 in IQ24, far beyond an int32_t.
  EXPECT_EQ(td::net::reciprocal_iq(1), INT32_MAX);  // saturated, not wrapped
}

// Frame bytes as this drive reads them: run word, emergency byte 4, three 3-bit levels from
// bit 40, protocol byte from bit 50 (the master packs bits 32-63 differently, on purpose kept).
TEST_F(Net, CommandPdoLayoutOfThisDrive) {
  // The bit number is the node ID: 0x208 has bits 3 and 9 set.
  RPDO_pack1.u32.PDO11 = 0x00000208u;  // nodes 3 and 9
  // Shifts count from frame bit 32, so 8 is bit 40 and 18 is bit 50. The protocol byte therefore
  // straddles frame bytes 6 and 7. Neighbouring levels have different values, so a field shifted
  // by a bit shows up.
  RPDO_pack1.u32.PDO12 = 0x01u | (5u << 8) | (3u << 11) | (6u << 14) | (1u << 17) | (0xA5u << 18);
  EXPECT_EQ(RPDO_pack1.bit.cmd_by_level, 0x208u);
  EXPECT_EQ(RPDO_pack1.bit.emergency, 1u);
  EXPECT_EQ(RPDO_pack1.bit.coolingPumpSpeedRef, 5u);
  EXPECT_EQ(RPDO_pack1.bit.coolingFanSpeedRef, 3u);
  EXPECT_EQ(RPDO_pack1.bit.BR_FanSpeedRef, 6u);
  EXPECT_EQ(RPDO_pack1.bit.BR_inOperation, 1u);
  EXPECT_EQ(RPDO_pack1.bit.CANProtocolVersion, 0xA5u);
}

TEST_F(Net, FaultAndWarningPdosCarryTheWordsInOrder) {
  sm_prot.masked_bit_fault1 = 0x1111;
  sm_prot.masked_bit_fault2 = 0x2222;
  sm_prot.masked_bit_fault3 = 0x3333;
  sm_prot.masked_bit_fault4 = 0x8444;
  // As an int16_t this is negative. It has to be widened without its sign, or the upper half of
  // the first word would read 0xFFFF instead of the second alarm word's 0.
  sm_alarm.bit_alarm1 = static_cast<int16_t>(0x8001);
  sm_alarm.bit_alarm4 = 0x0004;
  SM_Net_ms_Calc(&sm_net);
  EXPECT_EQ(TPDO_pack2.u32.PDO11, 0x22221111u);
  EXPECT_EQ(TPDO_pack2.u32.PDO12, 0x84443333u);
  EXPECT_EQ(TPDO_pack3.u32.PDO11, 0x00008001u);
  // The fourth alarm word takes the upper half: 0x0004 << 16 = 0x00040000.
  EXPECT_EQ(TPDO_pack3.u32.PDO12, 0x00040000u);
}

}  // namespace
