// Expedited SDO server: answers by entry format, the download checks in their order, the
// values that would cut the tool off, and callbacks after the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canopen/co_od.h"
#include "canopen/tests/proto/proto_node.h"

namespace {

using namespace proto;

class SdoServer : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
};

struct Answer {
  uint32_t id = 0;
  uint8_t b[8] = {};
};
Answer one(const std::vector<fake_can::Frame>& frames) {
  EXPECT_EQ(frames.size(), 1u);
  Answer a;
  if (frames.empty()) return a;
  EXPECT_EQ(frames[0].slot, kSdoAnswerSlot);
  EXPECT_EQ(frames[0].len, 8u);
  a.id = frames[0].id;
  std::memcpy(a.b, frames[0].data, 8);
  return a;
}

// ---------------------------------------------------------------------------------------------
// Upload by entry format.

struct UploadRow {
  const char* name;
  uint16_t index;
  uint8_t sub;
  void (*set)();
  uint8_t cmd;
  uint8_t data[4];
};

const UploadRow kUploads[] = {
    {"record_count", 0x5000, 0, [] {}, 0x4F, {8, 0, 0, 0}},
    {"stack_record_count", 0x1018, 0, [] {}, 0x4F, {4, 0, 0, 0}},
    {"u16", 0x5000, 1, [] { proto_vars.u16a = 0xBEEF; }, 0x4B, {0xEF, 0xBE, 0, 0}},
    // Bits 4-6 of 0b1010'0000'0101'1111: the field is 0b101, the other bits stay out.
    {"bits_3_at_4", 0x5000, 2, [] { proto_vars.word = 0xA05F; }, 0x4F, {5, 0, 0, 0}},
    {"u32", 0x5000, 3, [] { proto_vars.u32a = 0x12345678; }, 0x43, {0x78, 0x56, 0x34, 0x12}},
    {"u8_low_byte_only", 0x5000, 4, [] { proto_vars.u8a = 0xAB12; }, 0x4F, {0x12, 0, 0, 0}},
    {"qi16", 0x5000, 5, [] { proto_vars.q16 = -2; }, 0x4B, {0xFE, 0xFF, 0, 0}},
    {"qi32", 0x5000, 6, [] { proto_vars.q32 = -2; }, 0x43, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"float", 0x5000, 7, [] { proto_vars.fpu = 1.0f; }, 0x43, {0x00, 0x00, 0x80, 0x3F}},
    {"i8", 0x5000, 8, [] { proto_vars.i8a = 0x00FF; }, 0x4F, {0xFF, 0, 0, 0}},
    {"read_only", 0x5001, 0, [] { proto_vars.ro16 = 0x0102; }, 0x4B, {0x02, 0x01, 0, 0}},
    {"node_id", 0x2000, 0, [] {}, 0x4B, {kNode, 0, 0, 0}},
};

TEST_F(SdoServer, UploadAnswersByEntryFormatWithZeroPadding) {
  for (const UploadRow& r : kUploads) {
    SCOPED_TRACE(r.name);
    start();
    r.set();
    const Answer a = one(sdo(upload(r.index, r.sub)));
    EXPECT_EQ(a.id, 0x580u + kNode);
    const uint8_t want[8] = {r.cmd, static_cast<uint8_t>(r.index), static_cast<uint8_t>(r.index >> 8), r.sub,
                             r.data[0], r.data[1], r.data[2], r.data[3]};
    EXPECT_EQ(std::vector<uint8_t>(a.b, a.b + 8), std::vector<uint8_t>(want, want + 8));
  }
}

TEST_F(SdoServer, UploadOfAbsentEntriesAbortsWithoutCallback) {
  struct Row {
    uint16_t index;
    uint8_t sub;
    uint32_t abort;
  };
  const Row rows[] = {{0x5010, 0, CO_SDO_ABORT_NO_OBJECT}, {0x0FFF, 0, CO_SDO_ABORT_NO_OBJECT},
                      {0xFFFF, 0, CO_SDO_ABORT_NO_OBJECT}, {0x5000, 9, CO_SDO_ABORT_NO_SUBINDEX},
                      {0x5006, 1, CO_SDO_ABORT_NO_SUBINDEX}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.index << "." << int(r.sub));
    const Answer a = one(sdo(upload(r.index, r.sub)));
    EXPECT_EQ(a.b[0], 0x80);
    EXPECT_EQ(a.b[1] | (a.b[2] << 8), r.index);
    EXPECT_EQ(a.b[3], r.sub);
    EXPECT_EQ(le32(a.b + 4), r.abort);
  }
  EXPECT_EQ(proto_callback_log.calls, 0u);
}

TEST_F(SdoServer, ReadCallbackRunsWithParZeroAfterTheAnswer) {
  // The probe sees whether the answer had been handed over when the callback ran.
  proto_callback_probe = [] { return static_cast<uint32_t>(fake_can::log().size() + (
#if FW_IMAGE_K1921
                                                                                        0
#else
                                                                                        fake_can::tx_busy(CO_CAN1_REGS, MBOX_TX_OTHER) ? 1 : 0
#endif
                                                                                        )); };
  one(sdo(upload(0x5000, 1)));
  EXPECT_EQ(proto_callback_log.calls, 1u);
  EXPECT_EQ(proto_callback_log.par, CO_CALLBACK_SDO_READ);
  EXPECT_EQ(proto_callback_log.tag, kTag);
  EXPECT_EQ(proto_callback_log.probe, 1u);
}

// ---------------------------------------------------------------------------------------------
// Download: the checks in their order. A refused write changes nothing, requests nothing and
// calls no callback.

struct DownloadRow {
  const char* name;
  void (*setup)();
  Bytes request;
  uint32_t abort;  // 0: accepted
};

void protect() { rec().co_protectBit = 1; }
void secret() { rec().co_secretProtectBit = 1; }
void both() {
  protect();
  secret();
}
void none() {}

const DownloadRow kDownloads[] = {
    {"missing_index", none, download(0x5010, 0, 1), CO_SDO_ABORT_NO_OBJECT},
    {"below_first_index", none, download(0x0FFF, 0, 1), CO_SDO_ABORT_NO_OBJECT},
    {"missing_sub", none, download(0x5000, 9, 1), CO_SDO_ABORT_NO_SUBINDEX},
    {"sub_of_simple_entry", none, download(0x5006, 1, 1), CO_SDO_ABORT_NO_SUBINDEX},
    {"read_only", none, download(0x5001, 0, 1), CO_SDO_ABORT_READ_ONLY},
    {"record_head", none, download(0x5000, 0, 1), CO_SDO_ABORT_READ_ONLY},
    {"read_only_before_protection", both, download(0x5001, 0, 1), CO_SDO_ABORT_READ_ONLY},
    {"wp_protected", protect, download(0x5002, 0, 1), CO_SDO_ABORT_PROTECTED},
    {"wp_secret_only", secret, download(0x5002, 0, 1), 0},
    {"swp_protected", protect, download(0x5003, 0, 1), CO_SDO_ABORT_PROTECTED},
    {"swp_both_protect_first", both, download(0x5003, 0, 1), CO_SDO_ABORT_PROTECTED},
    {"swp_secret", secret, download(0x5003, 0, 1), CO_SDO_ABORT_SECRET},
    {"rw_under_both", both, download(0x5006, 0, 1), 0},
    {"wp_free", none, download(0x5002, 0, 1), 0},
    // Node IDs outside 1..127 would put the node's answers on other identifiers.
    {"node_id_0", none, download(0x2000, 0, 0), CO_SDO_ABORT_VALUE_RANGE},
    {"node_id_128", none, download(0x2000, 0, 128), CO_SDO_ABORT_VALUE_RANGE},
    {"node_id_protected_first", protect, download(0x2000, 0, 0), CO_SDO_ABORT_PROTECTED},
    // RPDO COB-IDs whose function code would swallow NMT or the node's SDO requests.
    {"rpdo_cobid_nmt", none, download(0x1400, 1, 0x000), CO_SDO_ABORT_VALUE_RANGE},
    {"rpdo_cobid_nmt_range", none, download(0x1401, 1, 0x07F), CO_SDO_ABORT_VALUE_RANGE},
    {"rpdo_cobid_own_sdo", none, download(0x1402, 1, 0x600 + kNode), CO_SDO_ABORT_VALUE_RANGE},
    {"rpdo_cobid_sdo_range", none, download(0x1407, 1, 0x67F), CO_SDO_ABORT_VALUE_RANGE},
    {"rpdo_cobid_master_set", none, download(0x1400, 1, 0x181), 0},
    {"rpdo_cobid_converter_set", none, download(0x1402, 1, 0x18A), 0},
    {"rpdo_cobid_default_7", none, download(0x1406, 1, 0x401), 0},
    // Mapping words.
    {"map_missing_sub", none, download(0x1A00, 1, map(0x5000, 9)), CO_SDO_ABORT_NOT_MAPPABLE},
    {"map_missing_index", none, download(0x1A00, 1, map(0x5010, 0)), CO_SDO_ABORT_NOT_MAPPABLE},
    {"map_record_head", none, download(0x1A00, 1, map(0x5000, 0)), CO_SDO_ABORT_NOT_MAPPABLE},
    {"rpdo_map_read_only", none, download(0x1600, 1, map(0x5001, 0)), CO_SDO_ABORT_NOT_MAPPABLE},
    {"rpdo_map_wp", none, download(0x1600, 1, map(0x5002, 0)), CO_SDO_ABORT_NOT_MAPPABLE},
    {"tpdo_map_read_only", none, download(0x1A00, 1, map(0x5001, 0)), 0},
    {"map_gap_16", none, download(0x1A00, 1, map(0x0010, 0)), 0},
    {"map_gap_counts_own_number", none, download(0x1A00, 1, map(0x0041, 0)), CO_SDO_ABORT_PDO_LENGTH},
    // Command specifiers.
    {"cs_0", none, Bytes{0x00, 0x00, 0x50, 1}, CO_SDO_ABORT_COMMAND},
    {"cs_3", none, Bytes{0x60, 0x00, 0x50, 1}, CO_SDO_ABORT_COMMAND},
    {"cs_5", none, Bytes{0xA0, 0x00, 0x50, 1}, CO_SDO_ABORT_COMMAND},
    {"cs_6", none, Bytes{0xC0, 0x00, 0x50, 1}, CO_SDO_ABORT_COMMAND},
    {"cs_7", none, Bytes{0xE0, 0x00, 0x50, 1}, CO_SDO_ABORT_COMMAND},
    // A segmented initiate carries a byte count, not a value.
    {"segmented_initiate", none, download(0x5006, 0, 4, 0x21), CO_SDO_ABORT_COMMAND},
    {"segmented_initiate_no_size", none, download(0x5006, 0, 4, 0x20), CO_SDO_ABORT_COMMAND},
    // Every expedited request is taken as 4 bytes whatever its n (the stack's client sends 0x23).
    {"expedited_n3", none, download(0x5006, 0, 4, 0x2F), 0},
    {"expedited_no_size", none, download(0x5006, 0, 4, 0x22), 0},
};

// Every variable a download could touch, as one snapshot.
std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> s(sizeof(proto_vars) + sizeof(TCo_OdVars));
  std::memcpy(s.data(), &proto_vars, sizeof(proto_vars));
  std::memcpy(s.data() + sizeof(proto_vars), &rec(), sizeof(TCo_OdVars));
  return s;
}

bool reinitRequested() {
#if FW_IMAGE_K1921
  return rec().co_requestCANInit == 1;
#else
  return rec().co_requestReInit == 1;
#endif
}

TEST_F(SdoServer, DownloadChecksInOrderAndRefusalsChangeNothing) {
  for (const DownloadRow& r : kDownloads) {
    SCOPED_TRACE(r.name);
    start();
    r.setup();
    const auto before = snapshot();
    const Answer a = one(sdo(r.request));
    EXPECT_EQ(a.id, 0x580u + kNode);
    EXPECT_EQ(a.b[1], r.request.b[1]);
    EXPECT_EQ(a.b[2], r.request.b[2]);
    EXPECT_EQ(a.b[3], r.request.b[3]);
    if (r.abort != 0) {
      EXPECT_EQ(a.b[0], 0x80);
      EXPECT_EQ(le32(a.b + 4), r.abort) << std::hex << le32(a.b + 4);
      // The server's cursor moves; nothing else may.
      auto after = snapshot();
      const std::size_t cur = sizeof(proto_vars) + offsetof(TCo_OdVars, co_SDOcurrentWordODTbl1);
      std::memcpy(after.data() + cur, before.data() + cur, 2 * sizeof(void*));
      EXPECT_TRUE(after == before);
      EXPECT_EQ(proto_callback_log.calls, 0u);
      EXPECT_FALSE(reinitRequested());
    } else {
      EXPECT_EQ(a.b[0], 0x60);
      EXPECT_EQ(le32(a.b + 4), 0u);
    }
  }
}

TEST_F(SdoServer, ClientAbortIsNotAnswered) {
  EXPECT_TRUE(sdo(Bytes{0x80, 0x00, 0x50, 1, 0x00, 0x00, 0x04, 0x05}).empty());
}

TEST_F(SdoServer, WriteCallbackRunsWithParOneAfterTheAnswer) {
  proto_callback_probe = [] {
#if FW_IMAGE_K1921
    return static_cast<uint32_t>(fake_can::log().size());
#else
    return static_cast<uint32_t>(fake_can::tx_busy(CO_CAN1_REGS, MBOX_TX_OTHER));
#endif
  };
  const Answer a = one(sdo(download(0x5000, 1, 0x1234)));
  EXPECT_EQ(a.b[0], 0x60);
  EXPECT_EQ(proto_vars.u16a, 0x1234);
  EXPECT_EQ(proto_callback_log.calls, 1u);
  EXPECT_EQ(proto_callback_log.par, CO_CALLBACK_SDO_WRITE);
  EXPECT_EQ(proto_callback_log.probe, 1u);
}

// ---------------------------------------------------------------------------------------------
// Stores by class.

TEST_F(SdoServer, StoresByClass) {
  proto_vars.word = 0xF00F;  // the field at 12-15 and bits outside both fields are kept
  one(sdo(download(0x5000, 2, 0xFFFFFFFA)));  // 0xFA masked to 3 bits: 2
  EXPECT_EQ(proto_vars.word, 0xF02F);
  one(sdo(download(0x5005, 0, 0x3)));
  EXPECT_EQ(proto_vars.word, 0x302F);

  proto_vars.u8a = 0xFFFF;
  one(sdo(download(0x5000, 4, 0xAABBCC81)));  // byte 4, zero-extended
  EXPECT_EQ(proto_vars.u8a, 0x0081);

  one(sdo(download(0x5000, 1, 0xAABBCCDD)));  // bytes 4-5
  EXPECT_EQ(proto_vars.u16a, 0xCCDD);

  one(sdo(download(0x5000, 3, 0xAABBCCDD)));
  EXPECT_EQ(proto_vars.u32a, 0xAABBCCDDu);

  one(sdo(download(0x5000, 7, 0x40490FDB)));  // pi as a float bit pattern
  EXPECT_FLOAT_EQ(proto_vars.fpu, 3.14159265f);
}

TEST_F(SdoServer, NodeIdWriteIsAnsweredOnTheOldIdentifierAndRequestsReinit) {
  const Answer a = one(sdo(download(0x2000, 0, 9)));
  EXPECT_EQ(a.id, 0x580u + kNode);
  EXPECT_EQ(a.b[0], 0x60);
  EXPECT_EQ(rec().co_nodeID, 9);
  EXPECT_TRUE(reinitRequested());
  // The next answer already goes out on the new identifier.
  EXPECT_EQ(one(sdo(upload(0x2000, 0))).id, 0x580u + 9);
}

TEST_F(SdoServer, BitRateWriteRequestsReinitUnlessProtected) {
  protect();
  EXPECT_EQ(one(sdo(download(0x2001, 0, 4))).b[0], 0x80);
  EXPECT_FALSE(reinitRequested());
  EXPECT_EQ(rec().co_bitRate, 3);
  rec().co_protectBit = 0;
  EXPECT_EQ(one(sdo(download(0x2001, 0, 4))).b[0], 0x60);
  EXPECT_TRUE(reinitRequested());
  EXPECT_EQ(rec().co_bitRate, 4);
}

// ---------------------------------------------------------------------------------------------
// Mapping writes.

TEST_F(SdoServer, MappingLengthCountsTheOtherEntries) {
  // TPDO1 = 32 + 16 bits.
  ASSERT_EQ(one(sdo(download(0x1A00, 1, map(0x5000, 3)))).b[0], 0x60);
  ASSERT_EQ(one(sdo(download(0x1A00, 2, map(0x5000, 1)))).b[0], 0x60);
  // A third 32-bit entry makes 80 bits.
  const Answer a = one(sdo(download(0x1A00, 3, map(0x5004, 0))));
  EXPECT_EQ(a.b[0], 0x80);
  EXPECT_EQ(le32(a.b + 4), CO_SDO_ABORT_PDO_LENGTH);
  EXPECT_EQ(rec().co_TPDO1_3Mapping, 0u);
  // Replacing the first entry by another 32-bit one keeps 48 bits.
  EXPECT_EQ(one(sdo(download(0x1A00, 1, map(0x5004, 0)))).b[0], 0x60);
  // The PDO was re-resolved at once: entry 1 is now the other variable, with its width.
  EXPECT_EQ(rec().co_TPDO1_addr[0], &proto_vars.u32b);
  EXPECT_EQ(rec().co_TPDO1_numOfBits[0], 32);
  EXPECT_EQ(rec().co_TPDO1_1Mapping, map(0x5004, 0, 32));
  EXPECT_TRUE(rec().co_PDOMappingFlags & 0x0001);
}

TEST_F(SdoServer, GapOf64IsAcceptedButLeavesThePdoInvalid) {
  EXPECT_EQ(one(sdo(download(0x1A01, 1, map(0x0040, 0)))).b[0], 0x60);
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0002);
  EXPECT_EQ(rec().co_TPDO2_1Mapping, 0u);  // only indices up to 63 are gaps
}

// ---------------------------------------------------------------------------------------------
// Tables that the generator would not write: the server stays within its limits.

// A RAM copy of the fixture's entry records with one format word replaced.
struct PatchedTables {
  std::vector<uint16_t> tbl2;
  PatchedTables(uint16_t index, uint8_t sub, uint16_t fmt) {
    tbl2.assign(od_proto::CO1_OD_TBL2, od_proto::CO1_OD_TBL2 + std::size(od_proto::CO1_OD_TBL2));
    const uint16_t* t1;
    const uint16_t* t2;
    co_findODIndex(&rec(), index, &t1, &t2);
    co_findODSubIndex(&rec(), sub, t1, &t2);
    const std::size_t at = static_cast<std::size_t>(t2 - od_proto::CO1_OD_TBL2);
#if CO_OD_SCRAMBLED
    tbl2[at] = co_encodeFormatScrambled(fmt, index);
#else
    tbl2[at] = fmt;
#endif
    rec().OD_TBL2 = tbl2.data();
  }
  ~PatchedTables() { rec().OD_TBL2 = od_proto::CO1_OD_TBL2; }
};

TEST_F(SdoServer, WideBitFieldIsClampedToOneByte) {
  // 0x5005 as a 12-bit field at bit 4 (RW, class 2): only 8 bits travel.
  PatchedTables t(0x5005, 0, static_cast<uint16_t>(0x4000 | 0x2000 | (12u << 4) | 4u));
  proto_vars.word = 0xFFFF;
  const Answer up = one(sdo(upload(0x5005, 0)));
  EXPECT_EQ(up.b[0], 0x4F);
  EXPECT_EQ(up.b[4], 0xFF);
  one(sdo(download(0x5005, 0, 0x00)));
  EXPECT_EQ(proto_vars.word, 0xF00F);  // bits 4-11 cleared, 12-15 kept
}

TEST_F(SdoServer, EntryWithoutDataIsNeitherUploadedNorMapped) {
  // 0x5000.8 as an RW integer of type 6 (size code 3: no data).
  PatchedTables t(0x5000, 8, static_cast<uint16_t>(0x4000 | 0x0800 | (6u << 8) | 0x80));
  const Answer up = one(sdo(upload(0x5000, 8)));
  EXPECT_EQ(up.b[0], 0x80);
  EXPECT_EQ(le32(up.b + 4), CO_SDO_ABORT_NO_DATA);
  // A mapping to it would leave the slot's previous variable in place.
  ASSERT_EQ(one(sdo(download(0x1A02, 1, map(0x5000, 1)))).b[0], 0x60);
  const Answer m = one(sdo(download(0x1A02, 1, map(0x5000, 8))));
  EXPECT_EQ(m.b[0], 0x80);
  EXPECT_EQ(le32(m.b + 4), CO_SDO_ABORT_NOT_MAPPABLE);
  EXPECT_EQ(rec().co_TPDO3_1Mapping, map(0x5000, 1, 16));
  // A stored mapping naming it leaves the PDO invalid rather than half resolved.
  rec().co_TPDO3_1Mapping = map(0x5000, 8);
  co_PDOmappingInit(&rec(), CO_PDO_KIND_TPDO, 3, 4);
  EXPECT_FALSE(rec().co_PDOMappingFlags & 0x0004);
  EXPECT_EQ(rec().co_TPDO3_1Mapping, 0u);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests shorter than eight bytes: the missing bytes are not zeros. With index and
// sub-index present the request is refused by name (0x06070010), else it is not answered;
// either way the entry keeps its value, no callback runs, and the frame is counted.

struct ShortRequestRow {
  const char* name;
  Bytes data;
  uint32_t len;
  bool abort;
};
const ShortRequestRow kShortRequests[] = {
    {"download_without_data", download(0x5000, 3, 0), 4, true},
    {"download_of_5", download(0x5000, 3, 0x11), 5, true},
    {"download_of_7", download(0x5000, 3, 0x11223344), 7, true},
    {"upload_without_subindex", upload(0x5000, 1), 3, false},
    {"upload_of_4", upload(0x5000, 1), 4, true},
    {"empty", Bytes{}, 0, false},
    {"abort_of_4", Bytes{0x80, 0x00, 0x50, 0x01}, 4, false},
};

TEST_F(SdoServer, ShortRequestsChangeNothingAndAreRefusedWhereTheyNameAnEntry) {
  proto_vars.u32a = 0xCAFEF00D;
  uint16_t counted = 0;
  for (const ShortRequestRow& row : kShortRequests) {
    SCOPED_TRACE(row.name);
    drain();
    receive(MBOX_RX_SDO_REQ, 0x600u + kNode, row.data, co_receiveSDOrequest, row.len);
    const auto out = sent();
    if (row.abort) {
      const Answer a = one(out);
      EXPECT_EQ(a.b[0], 0x80);
      EXPECT_EQ(a.b[1] | (a.b[2] << 8), row.data.b[1] | (row.data.b[2] << 8));
      EXPECT_EQ(a.b[3], row.data.b[3]);
      EXPECT_EQ(le32(a.b + 4), CO_SDO_ABORT_LENGTH);
    } else {
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(proto_vars.u32a, 0xCAFEF00Du);
    EXPECT_EQ(proto_callback_log.calls, 0u);
    EXPECT_EQ(rec().co_shortFrames, ++counted);
  }
  // The node answers complete requests as before.
  const Answer a = one(sdo(upload(0x5000, 3)));
  EXPECT_EQ(a.b[0], 0x43);
  EXPECT_EQ(le32(a.b + 4), 0xCAFEF00Du);
}
