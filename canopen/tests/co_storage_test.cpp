// Parameter blocks: save -> power cycle -> restore, the check word, the fall-back to defaults,
// a value changed by an interrupt in the middle of a save, and the dictionary command word.
//
// The channel runs on the protocol tests' dictionary (the stack's own indices plus the 0x5000
// entries of every kind) over the 64 KB in-memory parameter store of the shared services.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <ostream>
#include <vector>

#include "canopen/co_storage.h"
#include "canopen/tests/proto/proto_node.h"
#include "canopen/tests/support/channel_fixture.h"
#include "common/tests/support/fake_param_memory.h"  // the parameter memory of this test program
#include "platform/host/preempt.h"

namespace {

using namespace proto;
namespace mem = fake_param_memory;

// A fresh channel from its defaults, with the storage layout bound as the channel start does.
// The parameter memory keeps its contents: calling it again is a power cycle.
void power_cycle() {
  start();
  bind_layout(rec());
}

// The fifteen blocks in the start-up order, as the channel start restores them.
void restore_all() {
  rec().co_protectBit = 0;
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) co_ODexpositor_paramInstauration(&rec(), t, r);
  }
}
void save_all() {
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), t, r), 0);
  }
}

bool reinit_requested() {
#if FW_IMAGE_K1921
  return rec().co_requestCANInit == 1;
#else
  return rec().co_requestReInit == 1;
#endif
}

uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
uint16_t lo(uint32_t v) { return static_cast<uint16_t>(v); }
uint16_t hi(uint32_t v) { return static_cast<uint16_t>(v >> 16); }

// Every par the proto callback (0x5000, 0x5002, 0x5003) was called with, in order.
std::vector<uint16_t> g_pars;
void record_pars() {
  g_pars.clear();
  proto_callback_probe = [] {
    g_pars.push_back(proto_callback_log.par);
    return 0u;
  };
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::erase();
    power_cycle();
  }
  void TearDown() override { fw::host::disarm_preempts(); }
};

// Values of every entry kind of range 5 and a few stack entries of ranges 1 and 2.
void set_values() {
  proto_vars.u16a = 0xBEEF;
  proto_vars.word = 0xA153;  // bits 4-6 = 5 (0x5000.2), bits 12-15 = 0xA (0x5005), 0x0103 unowned
  proto_vars.u32a = 0x12345678;
  proto_vars.u8a = 0xAB12;  // a U8 whose variable holds more than its byte
  proto_vars.q16 = -300;
  proto_vars.q32 = -123456789;
  proto_vars.fpu = -2.5f;
  proto_vars.i8a = 0xFFF0;  // -16
  proto_vars.u32b = 0xCAFEF00D;
  proto_vars.u16b = 0x0102;
  proto_edge16 = 0x7F7F;
  proto_vars.wp16 = 0x1111;
  proto_vars.swp16 = 0x2222;
  TCo_OdVars& v = rec();
  v.co_compatEntry = 0x33;           // 0x1800.4, RW range 1
  v.co_TPDO1EventTimer = 77;         // WP range 1
  v.co_RPDO1_1Mapping = 0x50000110;  // WP range 1
  v.co_nodeID = 9;                   // WP range 2
  v.co_bitRate = 5;                  // WP bit field range 2
  v.co_defaultIndex1 = 0xDEADBEEF;   // RW range 2
  v.co_maskElement01 = 0x5AA5;       // two 8-bit fields, RW range 2
  v.co_scaleNum3Format = 0x1234;     // a 16-bit entry and four fields of the same word
}

// ---------------------------------------------------------------------------------------------
// Round trip.

TEST_F(Storage, RangeFiveBlockHoldsEveryKindPackedWithTheDocumentedCheckWord) {
  set_values();
  ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), 0);
  const uint32_t q32 = static_cast<uint32_t>(proto_vars.q32);
  const uint32_t f = bits_of(proto_vars.fpu);
  // Dictionary order: 0x5000.1-8, 0x5004, 0x5005, 0x5006, 0x5007.
  const std::vector<uint8_t> want = {0xEF, 0xBE,                                      // u16
                                     0x05,                                            // bits 4-6
                                     0x78, 0x56, 0x34, 0x12,                          // u32
                                     0x12,                                            // u8: its byte
                                     0xD4, 0xFE,                                      // qi16 -300
                                     uint8_t(q32), uint8_t(q32 >> 8), uint8_t(q32 >> 16), uint8_t(q32 >> 24),
                                     uint8_t(f), uint8_t(f >> 8), uint8_t(f >> 16), uint8_t(f >> 24),
                                     0xF0,                                            // i8 -16
                                     0x0D, 0xF0, 0xFE, 0xCA,                          // u32
                                     0x0A,                                            // bits 12-15
                                     0x02, 0x01, 0x7F, 0x7F};
  const uint16_t start = od_proto::co1_SPIrange5rw;
  ASSERT_EQ(od_proto::co1_SPIrange5rwCRC - start, static_cast<int>(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(mem::bytes() + start, mem::bytes() + start + want.size()), want);
  // Sum of what a restore rebuilds: the U8 as its byte, the I8 sign-extended.
  const uint32_t sum = 0xBEEF + 5 + lo(0x12345678) + hi(0x12345678) + 0x12 + 0xFED4 + lo(q32) + hi(q32) + lo(f) +
                       hi(f) + 0xFFF0 + lo(0xCAFEF00D) + hi(0xCAFEF00D) + 0x0A + 0x0102 + 0x7F7F;
  const uint16_t cw = static_cast<uint16_t>(~sum);
  const uint8_t* c = mem::bytes() + od_proto::co1_SPIrange5rwCRC;
  EXPECT_EQ(c[0] | (c[1] << 8), cw);
}

TEST_F(Storage, SavePowerCycleRestoreGivesBackEveryValue) {
  set_values();
  save_all();
  power_cycle();
  record_pars();
  restore_all();

  EXPECT_EQ(rec().ParamRestorationError, 0);
  EXPECT_EQ(rec().co_emergencyErrorCode, 0);
  EXPECT_EQ(proto_vars.u16a, 0xBEEF);
  EXPECT_EQ(proto_vars.word, 0xA050) << "both fields back; bits no entry owns are not stored";
  EXPECT_EQ(proto_vars.u32a, 0x12345678u);
  EXPECT_EQ(proto_vars.u8a, 0x0012);
  EXPECT_EQ(proto_vars.q16, -300);
  EXPECT_EQ(proto_vars.q32, -123456789);
  EXPECT_EQ(proto_vars.fpu, -2.5f);
  EXPECT_EQ(proto_vars.i8a, 0xFFF0) << "a negative I8 comes back sign-extended";
  EXPECT_EQ(proto_vars.u32b, 0xCAFEF00Du);
  EXPECT_EQ(proto_vars.u16b, 0x0102);
  EXPECT_EQ(proto_edge16, 0x7F7F);
  EXPECT_EQ(proto_vars.wp16, 0x1111);
  EXPECT_EQ(proto_vars.swp16, 0x2222);
  const TCo_OdVars& v = rec();
  EXPECT_EQ(v.co_compatEntry, 0x33);
  EXPECT_EQ(v.co_TPDO1EventTimer, 77);
  EXPECT_EQ(v.co_RPDO1_1Mapping, 0x50000110u);
  EXPECT_EQ(v.co_nodeID, 9);
  EXPECT_EQ(v.co_bitRate, 5);
  EXPECT_EQ(v.co_defaultIndex1, 0xDEADBEEFu);
  EXPECT_EQ(v.co_maskElement01, 0x5AA5);
  EXPECT_EQ(v.co_scaleNum3Format, 0x1234);
  EXPECT_TRUE(reinit_requested()) << "a restored node ID or bit rate re-initialises the channel";
  // Par 3 once per stored entry of the indices with the callback: 0x5000.1-8, 0x5002, 0x5003.
  EXPECT_EQ(g_pars, std::vector<uint16_t>(10, CO_CALLBACK_RESTORED));
}

TEST_F(Storage, U8Of0x7FNextToA16BitEntryOf0x1234ComesBackAndPasses) {
  proto_vars.u16b = 0x1234;
  proto_vars.u8a = 0x007F;
  ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), 0);
  power_cycle();
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(proto_vars.u16b, 0x1234);
  EXPECT_EQ(proto_vars.u8a, 0x007F);
  EXPECT_EQ(rec().ParamRestorationError, 0);
}

// ---------------------------------------------------------------------------------------------
// Blank memories and a corrupted byte.

struct BlankRow {
  const char* name;
  uint8_t fill;
  uint16_t failed_ranges;  // blocks with entries fail; empty ones pass only on 0xFF
};
// Ranges 1, 2 and 5 hold entries; 3 and 4 are empty (their check word alone).
const BlankRow kBlank[] = {
    {"erased", 0xFF, 0x13},
    {"zeroed", 0x00, 0x1F},
};

TEST_F(Storage, BlankMemoryGivesDefaultsWith6300AndTheRangesOfTheFailedBlocks) {
  for (const BlankRow& row : kBlank) {
    SCOPED_TRACE(row.name);
    std::memset(mem::bytes(), row.fill, mem::kSize);
    power_cycle();
    set_values();  // whatever is in RAM before the restore is overwritten
    record_pars();
    restore_all();
    const TCo_OdVars& v = rec();
    EXPECT_EQ(v.ParamRestorationError, row.failed_ranges);
    EXPECT_EQ(v.co_emergencyErrorCode, CO_EMCY_PARAM_RESTORE_FAILED);
    EXPECT_EQ(v.co_emergencyErrorCode, 0x189C);
    // The dictionary's defaults, not co_ppcInit's.
    EXPECT_EQ(v.co_TPDO1EventTimer, 50);
    EXPECT_EQ(v.co_TPDO2EventTimer, 1000);
    EXPECT_EQ(v.co_RPDO5COBID, 0x201u);
    EXPECT_EQ(v.co_nodeID, 1);
    EXPECT_EQ(v.co_bitRate, 3);
    EXPECT_EQ(v.co_RPDO1_1Mapping, 0u);
    EXPECT_EQ(proto_vars.u16a, 0);
    EXPECT_EQ(proto_vars.word & 0xF070, 0) << "fields to their default 0, other bits kept";
    EXPECT_EQ(proto_vars.word & 0x0F8F, 0xA153 & 0x0F8F);
    EXPECT_EQ(proto_vars.i8a, 0);
    EXPECT_EQ(g_pars, std::vector<uint16_t>(10, CO_CALLBACK_DEFAULT)) << "defaults only, no par 3";
  }
}

TEST_F(Storage, OneCorruptedByteCostsOnlyItsBlockAfterThreeAttempts) {
  set_values();
  save_all();
  mem::bytes()[od_proto::co1_SPIrange5rw + 5] ^= 0x10;  // inside 0x5000.3
  power_cycle();
  record_pars();
  // The earlier blocks restore normally.
  for (uint16_t r = 1; r <= 4; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) co_ODexpositor_paramInstauration(&rec(), t, r);
  }
  ASSERT_EQ(rec().ParamRestorationError, 0);
  const unsigned before = mem::reads();
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(mem::reads() - before, 3u * 2u) << "three attempts, each the block and its check word";
  co_ODexpositor_paramInstauration(&rec(), 2, 5);
  co_ODexpositor_paramInstauration(&rec(), 3, 5);

  EXPECT_EQ(rec().ParamRestorationError, 0x10);
  EXPECT_EQ(rec().co_emergencyErrorCode, CO_EMCY_PARAM_RESTORE_FAILED);
  // The failed block: defaults only, none of the values it read (not even the intact ones).
  EXPECT_EQ(proto_vars.u16a, 0);
  EXPECT_EQ(proto_vars.u32a, 0u);
  EXPECT_EQ(proto_vars.u32b, 0u);
  // The other blocks: intact, including WP and SWP of the same range.
  EXPECT_EQ(proto_vars.wp16, 0x1111);
  EXPECT_EQ(proto_vars.swp16, 0x2222);
  EXPECT_EQ(rec().co_nodeID, 9);
  EXPECT_EQ(rec().co_TPDO1EventTimer, 77);
  // 0x5000.1-8 took their defaults (par 2) and never saw par 3; 0x5002 and 0x5003 restored.
  std::vector<uint16_t> want(8, CO_CALLBACK_DEFAULT);
  want.push_back(CO_CALLBACK_RESTORED);
  want.push_back(CO_CALLBACK_RESTORED);
  EXPECT_EQ(g_pars, want);
}

// The attempts that fail only stage what they read: the variables keep their values until the
// block takes its defaults, and no par-3 callback runs on values that never passed.
TEST_F(Storage, FailedAttemptsWriteNothingIntoTheVariables) {
  set_values();
  save_all();
  mem::bytes()[od_proto::co1_SPIrange5rwCRC] ^= 0x01;  // only the check word is wrong
  power_cycle();
  proto_vars.u16a = 0x4444;
  proto_vars.u32a = 0x55555555;
  record_pars();
  static std::vector<uint32_t> seen;
  seen.clear();
  for (unsigned n = 1; n <= 3; ++n) {
    fw::host::arm_preempt_action("co_storage.restore_attempt_failed", [] {
      seen.push_back(proto_vars.u16a);
      seen.push_back(proto_vars.u32a);
    }, n);
  }
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x4444, 0x55555555, 0x4444, 0x55555555, 0x4444, 0x55555555}));
  EXPECT_EQ(proto_vars.u16a, 0);
  EXPECT_EQ(proto_vars.u32a, 0u);
  EXPECT_EQ(g_pars, std::vector<uint16_t>(8, CO_CALLBACK_DEFAULT));
}

TEST_F(Storage, ReadErrorsCountAsFailedAttempts) {
  set_values();
  save_all();
  power_cycle();
  mem::fail_reads(true);
  co_ODexpositor_paramInstauration(&rec(), 2, 1);
  EXPECT_EQ(rec().ParamRestorationError, 0x01);
  EXPECT_EQ(rec().co_TPDO1EventTimer, 50);
}

TEST_F(Storage, EmptyBlockStoresOnlyItsCheckWordAndRestoresFromIt) {
  ASSERT_EQ(od_proto::co1_SPIrange3rw, od_proto::co1_SPIrange3rwCRC);
  std::memset(mem::bytes(), 0x00, 8 * 1024);
  ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 3), 0);
  EXPECT_EQ(mem::bytes()[od_proto::co1_SPIrange3rw], 0xFF);
  EXPECT_EQ(mem::bytes()[od_proto::co1_SPIrange3rw + 1], 0xFF);
  EXPECT_EQ(mem::bytes()[od_proto::co1_SPIrange3rw + 2], 0x00) << "nothing beyond the check word";
  co_ODexpositor_paramInstauration(&rec(), 1, 3);
  EXPECT_EQ(rec().ParamRestorationError, 0);
}

TEST_F(Storage, ProtectedClassesAreNeitherRestoredNorDefaultedWhileProtected) {
  set_values();
  save_all();
  power_cycle();
  rec().co_protectBit = 1;
  const unsigned reads = mem::reads();
  co_ODexpositor_paramInstauration(&rec(), 2, 5);
  co_ODexpositor_paramInstauration(&rec(), 3, 5);
  co_ODexpositor_paramInstauration(&rec(), 0, 5);
  proto_vars.wp16 = 0x0505;
  co_ODexpositor_instaurationDefault(&rec(), 2, 5);
  EXPECT_EQ(mem::reads(), reads);
  EXPECT_EQ(proto_vars.wp16, 0x0505);
  EXPECT_EQ(proto_vars.swp16, 0);
  EXPECT_EQ(rec().ParamRestorationError, 0);
  // RW is not protected.
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(proto_vars.u16a, 0xBEEF);
}

// A stored bit-field byte wider than its field is not applied, but still counts in the sum.
TEST_F(Storage, OversizedBitFieldByteIsSkippedButCounted) {
  proto_vars.word = 0xA050;
  ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), 0);
  // 0x5005 (4 bits) is byte 23 of the block; store 0x1A there and mend the check word.
  uint8_t* b = mem::bytes() + od_proto::co1_SPIrange5rw;
  ASSERT_EQ(b[23], 0x0A);
  b[23] = 0x1A;
  uint8_t* c = mem::bytes() + od_proto::co1_SPIrange5rwCRC;
  const uint16_t cw = static_cast<uint16_t>((c[0] | (c[1] << 8)) - 0x10);
  c[0] = static_cast<uint8_t>(cw);
  c[1] = static_cast<uint8_t>(cw >> 8);
  power_cycle();
  proto_vars.word = 0x0003;
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(rec().ParamRestorationError, 0) << "the block passed";
  EXPECT_EQ(proto_vars.word, 0x0053) << "field 4-6 restored, field 12-15 left as it was";
}

// ---------------------------------------------------------------------------------------------
// Saving under interrupts.

// An interrupt changes the value just read (and the next one) in the middle of a save: each
// value is read once, so the block holds the old value with a check word that matches it.
TEST_F(Storage, ValueChangedMidSaveStillGivesAValidBlock) {
  proto_vars.u16a = 0x1000;
  proto_vars.u32a = 0x00010001;
  // Reads of range 5 RW: 0x5000.1 (1st), .2 (2nd), .3 (3rd) ...
  fw::host::arm_preempt_action("co_storage.save_value_read", [] {
    proto_vars.u16a = 0x2000;
    proto_vars.u32a = 0xFFFFFFFF;
  }, 1);
  ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), 0);
  EXPECT_EQ(fw::host::preempt_passes("co_storage.save_value_read"), 12u);
  power_cycle();
  co_ODexpositor_paramInstauration(&rec(), 1, 5);
  EXPECT_EQ(rec().ParamRestorationError, 0) << "the block passes its check at the next start";
  EXPECT_EQ(proto_vars.u16a, 0x1000) << "read before the interrupt";
  EXPECT_EQ(proto_vars.u32a, 0xFFFFFFFFu) << "read after it";
}

TEST_F(Storage, SaveReportsRefusedWritesAndReadBackFailures) {
  set_values();
  mem::fail_writes(true);
  EXPECT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), mem::kFailCode);
  mem::fail_writes(false);
  mem::fail_reads(true);
  EXPECT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 5), CO_STORAGE_VERIFY_FAILED);
  mem::fail_reads(false);
  EXPECT_EQ(co_ODexpositor_paramConservation(&rec(), 0, 5), CO_STORAGE_BAD_BLOCK);
  EXPECT_EQ(co_ODexpositor_paramConservation(&rec(), 1, 6), CO_STORAGE_BAD_BLOCK);
}

// ---------------------------------------------------------------------------------------------
// Command words in the stored blocks.

TEST_F(Storage, StoredCommandWordsStartNoCommandAtPowerUp) {
  // The tool saves RW range 2 through the command word itself, while a block-transfer command
  // is set: both words are in that block.
  rec().co_blockTransferCommand = 3;
  rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 1, 2);
  co_ODexpositor_for_background(&rec());
  ASSERT_EQ(rec().co_ODCommand, 0);
  ASSERT_EQ(rec().co_storageStatus, CO_STORAGE_STATUS_OK);
  power_cycle();
  co_ODexpositor_paramInstauration(&rec(), 1, 2);
  EXPECT_EQ(rec().ParamRestorationError, 0) << "their stored values still count in the check";
  EXPECT_EQ(rec().co_ODCommand, 0);
  EXPECT_EQ(rec().co_blockTransferCommand, 0);
  // Defaults leave a command in progress alone too.
  rec().co_blockTransferCommand = 2;
  rec().co_ODCommand = 0x0011;
  co_ODexpositor_instaurationDefault(&rec(), 1, 2);
  EXPECT_EQ(rec().co_blockTransferCommand, 2);
  EXPECT_EQ(rec().co_ODCommand, 0x0011);
}

TEST_F(Storage, DefaultsComeFromTheDictionaryAndKeepUnownedBits) {
  set_values();
  co_ODexpositor_instaurationDefault(&rec(), 1, 5);
  EXPECT_EQ(proto_vars.i8a, 0);
  EXPECT_EQ(proto_vars.u8a, 0);
  EXPECT_EQ(proto_vars.word, 0x0103) << "both fields to 0, the bits no entry owns kept";
  EXPECT_EQ(proto_vars.fpu, 0.0f);
  co_ODexpositor_instaurationDefault(&rec(), 2, 2);
  EXPECT_EQ(rec().co_nodeID, 1);
  EXPECT_EQ(rec().co_bitRate, 3);
  EXPECT_TRUE(reinit_requested());
}

// ---------------------------------------------------------------------------------------------
// Storage commands of the command word (background).

struct CommandRow {
  const char* name;
  uint16_t command;
  void (*setup)();
  bool memory_written;
  uint16_t word_after;
  uint16_t status_reason;
  bool pdo_init;
};
void nothing() {}
void refuse_writes() { mem::fail_writes(true); }
void refuse_reads() { mem::fail_reads(true); }
const CommandRow kCommands[] = {
    {"save_rw_5", co_ODCommandWord(CO_ODCMD_SAVE, 1, 5), nothing, true, 0, 0, false},
    {"restore_wp_1", 0x0216, nothing, false, 0, CO_STORAGE_STATUS_RESTORE_FAILED, true},
    {"defaults_rw_5", co_ODCommandWord(CO_ODCMD_DEFAULTS, 1, 5), nothing, false, 0, 0, true},
    {"class_0_does_nothing", 0x0017, nothing, false, 0, CO_STORAGE_STATUS_BAD_COMMAND, false},
    {"range_6_does_nothing", co_ODCommandWord(CO_ODCMD_SAVE, 1, 6), nothing, false, 0,
     CO_STORAGE_STATUS_BAD_COMMAND, false},
    {"class_4_does_nothing", co_ODCommandWord(CO_ODCMD_SAVE, 4, 1), nothing, false, 0,
     CO_STORAGE_STATUS_BAD_COMMAND, false},
    {"write_refused", co_ODCommandWord(CO_ODCMD_SAVE, 1, 5), refuse_writes, false, 0,
     CO_STORAGE_STATUS_WRITE_FAILED, false},
    // The journal entry does not read back: the block itself is never written.
    {"read_back_fails", co_ODCommandWord(CO_ODCMD_SAVE, 1, 5), refuse_reads, false, 0,
     CO_STORAGE_STATUS_VERIFY_FAILED, false},
    {"browsing_left_for_1ms", CO_ODCMD_NEXT_INDEX, nothing, false, CO_ODCMD_NEXT_INDEX, 0, false},
    {"command_9_left", 0x0219, nothing, false, 0x0219, 0, false},
    {"done_flag_left", CO_ODCMD_DONE, nothing, false, CO_ODCMD_DONE, 0, false},
};

TEST_F(Storage, StorageCommandsRunInTheBackgroundAndReturnTheWordToZero) {
  for (const CommandRow& row : kCommands) {
    SCOPED_TRACE(row.name);
    mem::erase();
    power_cycle();
    set_values();
    cotest::HookRecorder hooks;
    row.setup();
    rec().co_storageStatus = 0x7777;
    rec().co_ODCommand = row.command;
    co_ODexpositor_for_background(&rec());
    mem::fail_writes(false);
    mem::fail_reads(false);
    bool written = false;
    for (uint32_t a = 0; a < 1024; ++a) written |= mem::bytes()[a] != 0xFF;
    EXPECT_EQ(written, row.memory_written);
    EXPECT_EQ(rec().co_ODCommand, row.word_after);
    const bool ran = row.word_after == 0;
    EXPECT_EQ(rec().co_storageStatus,
              !ran ? 0x7777 : row.status_reason ? co_storageStatusWord(row.status_reason, row.command) : 0);
    if (ran) {
      EXPECT_EQ(rec().co_deviceErrorState & 0xFFFFu, rec().co_storageStatus) << "the tool reads it at 0x2017";
    }
    EXPECT_EQ(hooks.calls, row.pdo_init ? std::vector<std::string>{"PDOInit"} : std::vector<std::string>{});
  }
}

TEST_F(Storage, SaveCommandStoresWhatARestoreCommandBringsBack) {
  set_values();
  rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 1, 5);
  co_ODexpositor_for_background(&rec());
  proto_vars.u32a = 0;
  proto_vars.i8a = 0x0001;
  rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_RESTORE, 1, 5);
  co_ODexpositor_for_background(&rec());
  EXPECT_EQ(rec().co_storageStatus, 0);
  EXPECT_EQ(proto_vars.u32a, 0x12345678u);
  EXPECT_EQ(proto_vars.i8a, 0xFFF0);
}

// A new command that the tool writes while a save runs is kept, not cleared with the old one.
TEST_F(Storage, ACommandWrittenDuringASaveIsKept) {
  fw::host::arm_preempt_action("co_storage.save_value_read",
                               [] { rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 2, 5); }, 3);
  rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 1, 5);
  co_ODexpositor_for_background(&rec());
  EXPECT_EQ(rec().co_ODCommand, co_ODCommandWord(CO_ODCMD_SAVE, 2, 5));
  co_ODexpositor_for_background(&rec());
  EXPECT_EQ(rec().co_ODCommand, 0);
}

#if !FW_IMAGE_K1921
// Through the channel's own work: co_Init restores the blocks, co_Background runs commands.
TEST_F(Storage, ChannelStartRestoresAndBackgroundSaves) {
  fake_can::reset();
  TCo_OdVars& v = rec();
  v = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  T_CANOPENDRV_Settings s{.defaultNodeID = 4, .networkInterface = NET_INTERFACE_CAN, .callbackTag = kTag,
                          .cood_links = &od_proto::CO1_LINKS, .CAN_links = {CO_CAN1_REGS, 5},
                          .InterfaceTxFIFO = nullptr, .InterfaceRxFIFO = nullptr};
  co_Init(&v, &s);
  EXPECT_EQ(v.ParamRestorationError, 0x13) << "erased memory";
  EXPECT_EQ(v.co_nodeID, 1) << "the dictionary default replaced the settings' node ID";
  v.co_nodeID = 9;
  v.co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 2, 2);
  co_Background(&v);
  EXPECT_EQ(v.co_ODCommand, 0);

  v = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  co_Init(&v, &s);
  EXPECT_EQ(v.co_nodeID, 9);
  EXPECT_EQ(v.co_requestReInit, 1) << "the first background pass resolves the PDOs with it";
  EXPECT_EQ(v.ParamRestorationError, 0x13) << "the other blocks were never saved";
}
#endif

// ---------------------------------------------------------------------------------------------
// Browsing commands (1 ms).

void browse(uint16_t command) {
  rec().co_ODCommand = command;
  co_ODexpositor_for_ISR(&rec());
}
struct Pos {
  uint16_t index, sub;
  bool operator==(const Pos&) const = default;
};
Pos view() { return {rec().co_currentODIndex, rec().co_currentODSubIndex}; }
std::ostream& operator<<(std::ostream& o, const Pos& p) { return o << std::hex << p.index << "." << p.sub; }

TEST_F(Storage, BrowsingWalksIndicesAndSubIndices) {
  // 0x1000, 0x1001, 0x1002, 0x1014, 0x1016 {1}, 0x1017, 0x1018 {1-4} ...
  struct Step {
    uint16_t command;
    Pos after;
  };
  const Step steps[] = {
      {CO_ODCMD_PREV_INDEX, {0x1000, 0}},     // at the first index nothing moves
      {CO_ODCMD_PREV_SUBINDEX, {0x1000, 0}},  // nor backwards by sub-index
      {CO_ODCMD_NEXT_INDEX, {0x1001, 0}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1002, 0}},  // a simple entry: on to the next index
      {CO_ODCMD_NEXT_INDEX, {0x1014, 0}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1016, 0}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1016, 1}},  // head -> sub 1
      {CO_ODCMD_NEXT_SUBINDEX, {0x1017, 0}},  // past the count
      {CO_ODCMD_NEXT_SUBINDEX, {0x1018, 0}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1018, 1}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1018, 2}},
      {CO_ODCMD_NEXT_SUBINDEX, {0x1018, 3}},
      {CO_ODCMD_PREV_SUBINDEX, {0x1018, 2}},
      {CO_ODCMD_PREV_SUBINDEX, {0x1018, 1}},
      {CO_ODCMD_PREV_SUBINDEX, {0x1018, 0}},  // sub 1 -> head
      {CO_ODCMD_PREV_SUBINDEX, {0x1017, 0}},  // head -> previous index, its sub 0
      {CO_ODCMD_PREV_INDEX, {0x1016, 0}},
  };
  for (const Step& s : steps) {
    browse(s.command);
    EXPECT_EQ(view(), s.after) << "command " << s.command;
    EXPECT_EQ(rec().co_ODCommand, CO_ODCMD_DONE);
  }
  // The view follows the cursor: 0x1016.1 is WP U32 default 2000.
  browse(CO_ODCMD_NEXT_SUBINDEX);
  EXPECT_EQ(view(), (Pos{0x1016, 1}));
  EXPECT_EQ(rec().co_currentODEDefaultLow, 2000);
  // Repeating a command after 0x8000 repeats it; the done word alone does nothing.
  co_ODexpositor_for_ISR(&rec());
  EXPECT_EQ(view(), (Pos{0x1016, 1}));
  browse(CO_ODCMD_NEXT_SUBINDEX);
  EXPECT_EQ(view(), (Pos{0x1017, 0}));
}

TEST_F(Storage, BrowsingJumpsAndHonoursTheGroupMask) {
  rec().co_currentODIndex = 0x2080;
  rec().co_currentODSubIndex = 3;
  browse(CO_ODCMD_JUMP);
  EXPECT_EQ(view(), (Pos{0x2080, 3}));
  browse(CO_ODCMD_NEXT_SUBINDEX);
  EXPECT_EQ(view(), (Pos{0x2080, 4}));
  // An absent index leaves the cursor on a neighbour: here the last scale slot below it.
  rec().co_currentODIndex = 0x2502;
  rec().co_currentODSubIndex = 0;
  browse(CO_ODCMD_JUMP);
  EXPECT_GE(rec().co_currentODIndex, 0x2100);
  EXPECT_LT(rec().co_currentODIndex, 0x2120);
  // Only the test group (0x0010: 0x5000-0x5007) visible.
  rec().co_profileAccessMask = 0x0010;
  browse(CO_ODCMD_NEXT_INDEX);
  EXPECT_EQ(view(), (Pos{0x5000, 0}));
  browse(CO_ODCMD_PREV_INDEX);
  EXPECT_EQ(view(), (Pos{0x5000, 0})) << "no visible index before it";
  rec().co_currentODIndex = 0x5007;
  browse(CO_ODCMD_JUMP);
  browse(CO_ODCMD_NEXT_SUBINDEX);
  EXPECT_EQ(view(), (Pos{0x5007, 0})) << "the last sub-index of the last visible index stays";
  browse(CO_ODCMD_NEXT_INDEX);
  EXPECT_EQ(view(), (Pos{0x5007, 0}));
  EXPECT_EQ(rec().co_ODCommand, CO_ODCMD_DONE);
}

TEST_F(Storage, BrowsingLeavesStorageCommandsAndTheShadowCursorAlone) {
  const uint16_t* shadow1 = rec().co_shadow_currentWordODTbl1;
  browse(co_ODCommandWord(CO_ODCMD_SAVE, 1, 5));
  EXPECT_EQ(rec().co_ODCommand, co_ODCommandWord(CO_ODCMD_SAVE, 1, 5));
  browse(CO_ODCMD_NEXT_INDEX);
  EXPECT_EQ(rec().co_shadow_currentWordODTbl1, shadow1);
  // And the storage walk leaves the browsing cursor where the tool put it.
  const Pos at = view();
  save_all();
  restore_all();
  EXPECT_EQ(view(), at);
}

TEST_F(Storage, TheOneMsWorkRunsTheBrowsingCommand) {
  rec().co_ODCommand = CO_ODCMD_NEXT_INDEX;
  co_1ms_calc(&rec());
  EXPECT_EQ(view(), (Pos{0x1001, 0}));
  EXPECT_EQ(rec().co_ODCommand, CO_ODCMD_DONE);
}

}  // namespace
