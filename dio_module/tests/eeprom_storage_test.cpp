// Parameter blocks of the stack in the I2C EEPROM: a power cut in every page write cycle of a
// save of several blocks leaves each block old or new, and the tool is told that the save
// did not finish.
#include <gtest/gtest.h>

#include <vector>

#include "canopen/co_status.h"
#include "canopen/co_storage.h"
#include "canopen/tests/proto/proto_channel.h"
#include "canopen/tests/proto/proto_vars.h"
#include "dio_module/i2cmem.h"
#include "platform/gd32/models/i2c_eeprom_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/vclock.h"

namespace {

using namespace proto;
using gd32::model::I2cEeprom;

// Four blocks, saved in this order: range 5 RW, WP and SWP, range 1 WP.
constexpr uint16_t kBlocks[4][2] = {{1, 5}, {2, 5}, {3, 5}, {2, 1}};

struct Version {
  uint16_t u16a;
  uint32_t u32a, u32b;
  uint16_t wp16, swp16, event_timer;
};
constexpr Version kA = {0x1111, 0x22222222, 0x33333333, 0x4444, 0x5555, 66};
constexpr Version kB = {0xAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDD, 0xEEEE, 88};

void set(const Version& v) {
  proto_vars.u16a = v.u16a;
  proto_vars.u32a = v.u32a;
  proto_vars.u32b = v.u32b;
  proto_vars.wp16 = v.wp16;
  proto_vars.swp16 = v.swp16;
  rec().co_TPDO1EventTimer = v.event_timer;
}

// Which version each block holds after a restore: 0 A, 1 B, -1 anything else.
int block_version(unsigned k) {
  auto is = [](const Version& v, unsigned block) {
    switch (block) {
      case 0: return proto_vars.u16a == v.u16a && proto_vars.u32a == v.u32a && proto_vars.u32b == v.u32b;
      case 1: return proto_vars.wp16 == v.wp16;
      case 2: return proto_vars.swp16 == v.swp16;
      default: return rec().co_TPDO1EventTimer == v.event_timer;
    }
  };
  return is(kA, k) ? 0 : is(kB, k) ? 1 : -1;
}

class EepromStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::host::clock().restart();
    fw::host::clock().set_hz(200000000u);
    // Transfers of the same length, polled in fewer and longer steps (a byte still takes many
    // polls, and the longest wait of the driver more than a byte): the sweep runs many saves.
    eeprom.set_poll_ticks(2000);
    power_up();
  }
  // RAM from its defaults; the EEPROM keeps its contents.
  void power_up() {
    eeprom.set_present(true);
    eeprom.cut_power_in_page_write(0);
    i2cmem = Ti2cMem I2CMEM_DEFAULTS;
    i2cmem.init(&i2cmem);
    proto_vars = {};
    bind_tables(rec());
    bind_layout(rec());
    rec().co_protectBit = 0;
  }
  void restore_all() {
    for (uint16_t r = 1; r <= 5; ++r) {
      for (uint16_t t = 1; t <= 3; ++t) co_ODexpositor_paramInstauration(&rec(), t, r);
    }
  }
  // The blocks saved one after the other through the command word, as the tool does it.
  void save_blocks() {
    for (const auto& b : kBlocks) {
      rec().co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, b[0], b[1]);
      co_ODexpositor_for_background(&rec());
    }
  }

  std::vector<uint8_t> storage = std::vector<uint8_t>(I2cEeprom::kSize, 0xFF);
  gd32::model::System sys;
  I2cEeprom eeprom{sys, storage.data()};
};

// t=0 A saved · B saved with the power cut in page write n, for every n of the save · restart:
// every block A or B, never its defaults, never a mix; a block is B only if every block saved
// before it is; and a save that the cut stopped is not reported done.
TEST_F(EepromStorage, APowerCutInAnyPageWriteOfASaveLeavesEveryBlockOldOrNew) {
  set(kA);
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) ASSERT_EQ(co_ODexpositor_paramConservation(&rec(), t, r), 0);
  }
  const std::vector<uint8_t> with_a = storage;
  set(kB);
  const size_t before = eeprom.page_writes().size();
  save_blocks();
  const size_t writes = eeprom.page_writes().size() - before;
  ASSERT_GT(writes, 8u);

  unsigned seen_b = 0;
  for (unsigned n = 1; n <= writes + 1; ++n) {
    SCOPED_TRACE(n);
    storage = with_a;
    power_up();
    set(kB);
    eeprom.cut_power_in_page_write(n);
    save_blocks();
    const bool cut = n <= writes;
    if (cut) {
      EXPECT_NE(rec().co_storageStatus, 0) << "the tool is told";
      EXPECT_EQ(rec().co_deviceErrorState & CO_STATUS_STORAGE_MASK, rec().co_storageStatus);
    }
    power_up();
    restore_all();
    ASSERT_EQ(rec().ParamRestorationError, 0);
    int previous = 1;
    for (unsigned k = 0; k < 4; ++k) {
      const int v = block_version(k);
      ASSERT_NE(v, -1) << "block " << k;
      ASSERT_LE(v, previous) << "block " << k << " is new although an earlier one is old";
      previous = v;
      seen_b += static_cast<unsigned>(v);
    }
    if (!cut) {
      EXPECT_EQ(previous, 1);
    }
  }
  EXPECT_GT(seen_b, 0u);
}

}  // namespace
