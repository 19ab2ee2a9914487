// PDO mapping resolution, packing and unpacking, RPDO callbacks, and the TPDO scheduler of each
// image, with its event and inhibit timing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canopen/tests/proto/proto_node.h"
#include "platform/host/preempt.h"

// RPDO callbacks of the test image: the last call of each.
namespace {
struct SRpdoCall {
  unsigned calls = 0;
  uint16_t node = 0;
  uint16_t tag = 0;
};
SRpdoCall g_rpdo[8];
}  // namespace

#define CO_TEST_RPDO_CALLBACK(n)                  \
  void co_RPDO##n##_Callback(CO_RPDO_CALLBACK_ARGS) { \
    ++g_rpdo[n - 1].calls;                        \
    g_rpdo[n - 1].node = nodeID;                  \
    g_rpdo[n - 1].tag = tag;                      \
    CO_TEST_RPDO_PPC;                             \
  }
#if FW_IMAGE_DIO
#define CO_TEST_RPDO_PPC (void)ppc
#else
#define CO_TEST_RPDO_PPC (void)0
#endif
CO_TEST_RPDO_CALLBACK(1)
CO_TEST_RPDO_CALLBACK(2)
CO_TEST_RPDO_CALLBACK(3)
CO_TEST_RPDO_CALLBACK(4)
CO_TEST_RPDO_CALLBACK(5)
CO_TEST_RPDO_CALLBACK(6)
CO_TEST_RPDO_CALLBACK(7)
CO_TEST_RPDO_CALLBACK(8)

namespace {

using namespace proto;

class Pdo : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    for (auto& c : g_rpdo) c = {};
  }
  static void mapTpdo(uint16_t n, std::initializer_list<uint32_t> words) {
    uint16_t m = 1;
    for (uint32_t w : words) *co_PDOmappingWord(&rec(), CO_PDO_KIND_TPDO, n, m++) = w;
    co_PDOmappingInit(&rec(), CO_PDO_KIND_TPDO, n, 4);
  }
  static void mapRpdo(uint16_t n, std::initializer_list<uint32_t> words) {
    uint16_t m = 1;
    for (uint32_t w : words) *co_PDOmappingWord(&rec(), CO_PDO_KIND_RPDO, n, m++) = w;
    co_PDOmappingInit(&rec(), CO_PDO_KIND_RPDO, n, 4);
  }
  // Packs TPDO n and returns its frame.
  static fake_can::Frame transmit(uint16_t n) {
    drain();
    co_PDOTransmit(&rec(), tpdo_slot(n), n);
    const auto f = sent();
    EXPECT_EQ(f.size(), 1u);
    return f.empty() ? fake_can::Frame{} : f[0];
  }
  static void rpdo(uint16_t n, uint32_t id, const Bytes& data, uint32_t len = 8) {
    constexpr uint16_t kObj[8] = {MBOX_RX_RPDO1, MBOX_RX_RPDO2, MBOX_RX_RPDO3, MBOX_RX_RPDO4,
                                  MBOX_RX_RPDO5, MBOX_RX_RPDO6, MBOX_RX_RPDO7, MBOX_RX_RPDO8};
    const uint16_t obj = kObj[n - 1];
    receive(obj, id, data, [n, obj](TCo_OdVars* p) { co_PDOWasReceived(p, obj, n); }, len);
  }
  static uint64_t frame64(const fake_can::Frame& f) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | f.data[i];
    return v;
  }
};

// ---------------------------------------------------------------------------------------------
// 64-bit shifts.

TEST(PdoShift, ShiftsByZeroOneThirtyOneAndThirtyTwoMatchA64BitShift) {
  const uint64_t value = 0x8123456789ABCDEFull;
  for (uint16_t count : {0, 1, 31, 32}) {
    SCOPED_TRACE(count);
    uint32_t lo = static_cast<uint32_t>(value), hi = static_cast<uint32_t>(value >> 32);
    RightShifting_64bit(nullptr, &lo, &hi, count);
    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, value >> count);
    lo = static_cast<uint32_t>(value);
    hi = static_cast<uint32_t>(value >> 32);
    LeftShifting_64bit(nullptr, &lo, &hi, count);
    EXPECT_EQ((static_cast<uint64_t>(hi) << 32) | lo, value << count);
  }
}

// ---------------------------------------------------------------------------------------------
// Resolution.

TEST_F(Pdo, GapWordIsNormalisedAndShiftsTheFollowingEntries) {
  proto_vars.u16a = 0xABCD;
  mapTpdo(1, {map(0x0008, 0), map(0x5000, 1)});
  EXPECT_EQ(rec().co_TPDO1_1Mapping, map(0x0008, 0, 8));  // index 8, sub 0, length 8
  EXPECT_EQ(rec().co_TPDO1_2Mapping, map(0x5000, 1, 16));
  EXPECT_TRUE(rec().co_PDOMappingFlags & 0x0001);
  EXPECT_EQ(frame64(transmit(1)), 0xABCD00ull);
}

TEST_F(Pdo, OverlongMappingIsInvalidWithLength255OnTheLastEntry) {
  mapTpdo(2, {map(0x5000, 3), map(0x5004, 0), map(0x5000, 4)});  // 32 + 32 + 8
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0002);
  EXPECT_EQ(rec().co_TPDO2_4Mapping & 0xFFu, 0xFFu);
}

TEST_F(Pdo, AllZeroMappingIsInvalid) {
  mapTpdo(3, {0, 0, 0, 0});
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0004);
}

TEST_F(Pdo, RpdoOnAReadOnlyEntryIsInvalidAndIgnored) {
  mapRpdo(1, {map(0x5001, 0)});
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0100);
  EXPECT_EQ(rec().co_RPDO1_1Mapping, 0u);
  rpdo(1, 0x183, Bytes{0x11, 0x22});
  EXPECT_EQ(proto_vars.ro16, 0);
  EXPECT_EQ(g_rpdo[0].calls, 0u);
}

// ---------------------------------------------------------------------------------------------
// Packing and unpacking.

TEST_F(Pdo, PacksSixteenBitsAThreeBitFieldAtBitFourAndThirtyTwoBits) {
  proto_vars.u16a = 0x1234;
  proto_vars.word = 0xFF5F;  // field (bits 4-6) = 5; the other bits must not leak in
  proto_vars.u32a = 0xDEADBEEF;
  mapTpdo(1, {map(0x5000, 1), map(0x5000, 2), map(0x5000, 3)});
  ASSERT_TRUE(rec().co_PDOMappingFlags & 0x0001);
  const fake_can::Frame f = transmit(1);
  EXPECT_EQ(f.id, 0x180u + kNode);
  EXPECT_EQ(f.len, 8u);
  EXPECT_EQ(f.slot, tpdo_slot(1));
  // bits 0-15 the 16-bit value, 16-18 the field, 19-50 the 32-bit value.
  const uint64_t want = 0x1234ull | (5ull << 16) | (0xDEADBEEFull << 19);
  EXPECT_EQ(frame64(f), want);
}

TEST_F(Pdo, PackingReadsASixteenBitVariableAsSixteenBits) {
  // 0x5007 is a 16-bit global of its own: a 32-bit read would leave it (ASan) and would put
  // its neighbour's bytes into bits 16-31.
  proto_edge16 = 0x1234;
  proto_vars.u16a = 0x5678;
  mapTpdo(4, {map(0x5007, 0), map(0x5000, 1)});
  EXPECT_EQ(frame64(transmit(4)), 0x56781234ull);
}

TEST_F(Pdo, UnpacksTheMirrorLayoutWithGapsKeepingOtherBits) {
  // RPDO2: u16 (0x5006), 8-bit gap, 4-bit field at bit 12 (0x5005), u32 (0x5004).
  mapRpdo(2, {map(0x5006, 0), map(0x0008, 0), map(0x5005, 0), map(0x5004, 0)});
  ASSERT_TRUE(rec().co_PDOMappingFlags & 0x0200);
  proto_vars.word = 0x0ABC;
  // bits 0-15 = 0xBEEF, 16-23 gap (0xFF, ignored), 24-27 = 0x9, 28-59 = 0x12345678.
  const uint64_t v = 0xBEEFull | (0xFFull << 16) | (0x9ull << 24) | (0x12345678ull << 28);
  Bytes b;
  for (int i = 0; i < 8; ++i) b.b[i] = static_cast<uint8_t>(v >> (8 * i));
  rpdo(2, 0x280 + 10, b);
  EXPECT_EQ(proto_vars.u16b, 0xBEEF);
  EXPECT_EQ(proto_vars.word, 0x9ABC);
  EXPECT_EQ(proto_vars.u32b, 0x12345678u);
  EXPECT_EQ(g_rpdo[1].calls, 1u);
  EXPECT_EQ(g_rpdo[1].node, 10);
  EXPECT_EQ(g_rpdo[1].tag, kTag);
}

TEST_F(Pdo, RpdoInPreOperationalIsUnpackedAndCalledBack) {
  ASSERT_EQ(rec().co_nodeState, PREOPERATIONAL);
  mapRpdo(5, {map(0x5000, 3)});
  rpdo(5, 0x200 + 1, Bytes{0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(proto_vars.u32a, 0x04030201u);
  EXPECT_EQ(g_rpdo[4].calls, 1u);
  EXPECT_EQ(g_rpdo[4].node, 1);
}

#if FW_IMAGE_K1921
TEST_F(Pdo, RpdoCallbackOnlyWhenTheAdapterEnablesIt) {
  rec().settings.RX_PDO_Callback_ena = 0;
  mapRpdo(1, {map(0x5000, 1)});
  rpdo(1, 0x181, Bytes{0x34, 0x12});
  EXPECT_EQ(proto_vars.u16a, 0x1234);
  EXPECT_EQ(g_rpdo[0].calls, 0u);
}
#endif

// ---------------------------------------------------------------------------------------------
// Re-resolution in the background while the CAN interrupt unpacks the same RPDO.

TEST_F(Pdo, RpdoArrivingDuringReResolutionUsesOneConsistentTable) {
  mapRpdo(1, {map(0x5004, 0)});  // 32 bits into u32b
  // A restore replaces the mapping word by a 16-bit entry; co_PDOInit re-resolves it in the
  // background and the interrupt delivers an RPDO just after entry 1 was looked up.
  rec().co_RPDO1_1Mapping = map(0x5007, 0);
  unsigned delivered = 0;
  fw::host::arm_preempt_action(
      "co_PDOmappingInit.entry",
      [&] {
        rpdo(1, 0x182, Bytes{0x11, 0x22, 0x33, 0x44});
        ++delivered;
      },
      2);
  co_PDOInit(&rec());
  ASSERT_EQ(delivered, 1u);
  // The frame went by the old mapping as a whole, not to the new address with the old width.
  EXPECT_EQ(proto_vars.u32b, 0x44332211u);
  EXPECT_EQ(proto_edge16, 0);
  // After the resolution the next frame goes to the new entry with its own width.
  rpdo(1, 0x182, Bytes{0x55, 0x66, 0x77, 0x88});
  EXPECT_EQ(proto_edge16, 0x6655);
  EXPECT_EQ(proto_vars.u32b, 0x44332211u);
}

TEST_F(Pdo, ResolutionOvertakenByAMappingWriteKeepsTheNewerOne) {
  mapRpdo(1, {map(0x5004, 0)});
  // co_PDOInit resolves RPDO1 from the stored word; before it publishes, an SDO write in the
  // interrupt maps the PDO to 0x5006 and resolves it itself.
  fw::host::arm_preempt_action("co_PDOmappingInit.publish", [&] {
    const auto answer = sdo(download(0x1600, 1, map(0x5006, 0)));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].data[0], 0x60);
  });
  co_PDOInit(&rec());
  EXPECT_EQ(rec().co_RPDO1_1Mapping, map(0x5006, 0, 16));
  EXPECT_EQ(rec().co_RPDO1_addr[0], &proto_vars.u16b);
  EXPECT_EQ(rec().co_RPDO1_numOfBits[0], 16);
  EXPECT_TRUE(rec().co_PDOMappingFlags & 0x0100);
}

// ---------------------------------------------------------------------------------------------
// Scheduling.

class PdoSchedule : public Pdo {
 protected:
  void SetUp() override {
    Pdo::SetUp();
    for (uint16_t n = 1; n <= 8; ++n) {
      mapTpdo(n, {map(0x5000, 1)});
      setTimer(n, 0, 0);
    }
    rec().co_nodeState = OPERATIONAL;
    drain();
  }
  static void setTimer(uint16_t n, uint16_t eventMs, uint16_t inhibit100us) {
    uint16_t* et[8] = {&rec().co_TPDO1EventTimer, &rec().co_TPDO2EventTimer, &rec().co_TPDO3EventTimer,
                       &rec().co_TPDO4EventTimer, &rec().co_TPDO5EventTimer, &rec().co_TPDO6EventTimer,
                       &rec().co_TPDO7EventTimer, &rec().co_TPDO8EventTimer};
    uint16_t* it[8] = {&rec().co_TPDO1ITime, &rec().co_TPDO2ITime, &rec().co_TPDO3ITime, &rec().co_TPDO4ITime,
                       &rec().co_TPDO5ITime, &rec().co_TPDO6ITime, &rec().co_TPDO7ITime, &rec().co_TPDO8ITime};
    *et[n - 1] = eventMs;
    *it[n - 1] = inhibit100us;
  }
  // Runs `count` milliseconds; the TPDO number of every frame with the millisecond it went out.
  static std::vector<std::pair<unsigned, uint16_t>> run(unsigned from, unsigned count) {
    std::vector<std::pair<unsigned, uint16_t>> out;
    for (unsigned t = from; t < from + count; ++t) {
      for (const auto& f : ms()) {
        for (uint16_t n = 1; n <= 8; ++n) {
          if (f.id == static_cast<uint32_t>(co_TPDOBase(n) + kNode)) out.emplace_back(t, n);
        }
      }
    }
    return out;
  }
};

using Sends = std::vector<std::pair<unsigned, uint16_t>>;

TEST_F(PdoSchedule, EventTimersSendAtMostOneTpduPerMillisecondLowerFirst) {
  // TPDO1 and TPDO2 every 20 ms, inhibit 10 ms (100 x 100 us).
  //   ms 20: both due, TPDO1 sent          ms 21: TPDO2 sent
  //   ms 40: TPDO1 due again (20 since 20)  ms 41: TPDO2 due (20 since 21)
  setTimer(1, 20, 100);
  setTimer(2, 20, 100);
  EXPECT_EQ(run(1, 45), (Sends{{20, 1}, {21, 2}, {40, 1}, {41, 2}}));
}

TEST_F(PdoSchedule, InhibitTimeDelaysAFlaggedTpdo) {
  // TPDO3 without event timer, inhibit 5 ms (50 x 100 us), flagged by hand.
  //   ms 1 flag (counter 1 < 5): held   ms 5 counter 5: sent, counter 0
  //   ms 6 flag again: held until ms 10
  setTimer(3, 0, 50);
  rec().co_PDOTransmitFlags = 0x04;
  Sends s = run(1, 5);
  rec().co_PDOTransmitFlags |= 0x04;
  const Sends more = run(6, 10);
  s.insert(s.end(), more.begin(), more.end());
  EXPECT_EQ(s, (Sends{{5, 3}, {10, 3}}));
}

TEST_F(PdoSchedule, WithoutEventTimerOrFlagNothingIsSent) {
  EXPECT_TRUE(run(1, 300).empty());
}

TEST_F(PdoSchedule, DisabledOrInvalidTpdoIsNotSent) {
  setTimer(1, 10, 0);
  setTimer(2, 10, 0);
  rec().co_PDOTransmitEna = 0xFE;  // TPDO1 not allowed
  mapTpdo(2, {0});                 // TPDO2 invalid
  EXPECT_TRUE(run(1, 30).empty());
}

TEST_F(PdoSchedule, NothingOutsideOperational) {
  setTimer(1, 10, 0);
  rec().co_nodeState = PREOPERATIONAL;
  EXPECT_TRUE(run(1, 30).empty());
  rec().co_nodeState = STOPPED;
  EXPECT_TRUE(run(31, 30).empty());
}

// The scan starts where the last one stopped. With TPDO1 due and the scan at TPDO 3:
//   dio_module, traction_drive, converter_brake: ms 1 looks at 3..8 and stops, ms 2 sends 1;
//   traction_master wraps around within ms 1 and sends 1 at once.
TEST_F(PdoSchedule, ScanFromTheNextTpduWrapsOnlyOnTheMaster) {
  setTimer(1, 1, 0);
  rec().co_NumOfNextPDO = 3;
#if FW_IMAGE_TRACTION_MASTER
  EXPECT_EQ(run(1, 1), (Sends{{1, 1}}));
  EXPECT_EQ(rec().co_NumOfNextPDO, 2);
#else
  EXPECT_EQ(run(1, 1), Sends{});
  EXPECT_EQ(rec().co_NumOfNextPDO, 1);
  EXPECT_EQ(run(2, 1), (Sends{{2, 1}}));
  EXPECT_EQ(rec().co_NumOfNextPDO, 2);
#endif
}

#if !FW_IMAGE_K1921
TEST_F(PdoSchedule, TpdoRefusedByABusyMailboxIsRetriedFirstNextMillisecond) {
  // ms 10: TPDO1 and TPDO2 due, mailbox 0 still busy: nothing, the scan stays at 1.
  // ms 11: mailbox free: TPDO1.  ms 12: TPDO2.
  setTimer(1, 10, 0);
  setTimer(2, 10, 0);
  Sends s = run(1, 9);
  const uint8_t junk[8] = {};
  sCANMsgObject other{0x123, 0, 0, 8, const_cast<uint8_t*>(junk)};
  ASSERT_EQ(co_SendMessageToInterface(&rec(), MBOX_TX_TPDOS, &other), 0);
  co_1ms_calc(&rec());  // ms 10, mailbox busy
  EXPECT_EQ(rec().co_NumOfNextPDO, 1);
  EXPECT_EQ(rec().co_PDOTransmitFlags & 0x3, 0x3);
  drain();  // the bus takes the other frame
  const Sends more = run(11, 2);
  s.insert(s.end(), more.begin(), more.end());
  EXPECT_EQ(s, (Sends{{11, 1}, {12, 2}}));
}
#endif

// An RPDO shorter than its mapping: its entries would be read from missing bytes, so the frame
// changes no variable, its callback does not run (a unit would count as heard), and it is
// counted. A frame as long as the mapping is enough; longer is fine.
TEST_F(Pdo, AnRpdoShorterThanItsMappingChangesNothingAndIsCounted) {
  // 16 + 3 + 8 bits: three bytes and three bits, so four bytes are needed.
  mapRpdo(2, {map(0x5000, 1), map(0x5000, 2), map(0x5000, 4)});
  ASSERT_EQ(co_PDOmappedBytes(&rec(), CO_PDO_KIND_RPDO, 2), 4u);
  proto_vars = {.u16a = 0x1111, .word = 0x0070, .u8a = 0x22};
  const Bytes frame{0xEF, 0xBE, 0xFD, 0x01, 0, 0, 0, 0};
  struct Row {
    uint32_t len;
    bool taken;
  } rows[] = {{0, false}, {1, false}, {3, false}, {4, true}, {8, true}};
  uint16_t counted = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.len);
    const unsigned calls = g_rpdo[1].calls;
    rpdo(2, 0x283, frame, row.len);
    if (row.taken) {
      EXPECT_EQ(proto_vars.u16a, 0xBEEF);
      EXPECT_EQ(g_rpdo[1].calls, calls + 1);
    } else {
      EXPECT_EQ(proto_vars.u16a, 0x1111);
      EXPECT_EQ(proto_vars.word, 0x0070);
      EXPECT_EQ(proto_vars.u8a, 0x22);
      EXPECT_EQ(g_rpdo[1].calls, calls);
      ++counted;
    }
    EXPECT_EQ(rec().co_shortFrames, counted);
  }
}

}  // namespace
