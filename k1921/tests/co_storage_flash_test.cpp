// Parameter blocks of the stack in the user flash: save, power cycle and restore through
// UserMem and the flash model; power cuts at every instant of a save of two blocks, one of
// them across a page boundary, and failing flash programs that the save must report.
#include <gtest/gtest.h>

#include <array>

#include "canopen/co_odvars.h"
#include "canopen/co_status.h"
#include "canopen/co_storage.h"
#include "k1921/user_memory.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/user_flash_model.h"

namespace {

using fw::host::ResetKind;
using k1921::model::UserFlash;

constexpr uint16_t stored(uint16_t f, uint16_t index) {
#if CO_OD_SCRAMBLED
  return co_encodeFormatScrambled(f, index);
#else
  (void)index;
  return f;
#endif
}

// Five RW entries of range 5, each its own index: U16, U8, I8, U32 and a 3-bit field at bit 4;
// two WP entries of range 5: U16 and U32.
struct Vars {
  uint16_t u16, u8, i8;
  uint32_t u32;
  uint16_t bits;
  uint16_t wp16;
  uint32_t wp32;
};
Vars g_vars;
constexpr uint16_t kU16 = 0x4A80, kU8 = 0x4880, kI8 = 0x4980, kU32 = 0x4C80, kBits = 0x6034;
constexpr uint16_t kWp16 = 0x8A80, kWp32 = 0x8C80;
const uint16_t kTbl1[14] = {0x5000, 0, 0x5001, 4, 0x5002, 8, 0x5003, 12, 0x5004, 17, 0x5005, 21, 0x5006, 25};
const uint16_t kTbl2[30] = {stored(kU16, 0x5000), 1, 0, 0x0100,   //
                            stored(kU8, 0x5001),  2, 1, 7,        //
                            stored(kI8, 0x5002),  3, 2, 0xFFFB,   // -5
                            stored(kU32, 0x5003), 4, 3, 0x5678, 0x1234,
                            stored(kBits, 0x5004), 5, 4, 2,
                            stored(kWp16, 0x5005), 6, 5, 0x0200,
                            stored(kWp32, 0x5006), 7, 6, 0x3333, 0x4444};
void* const kTbl3[7] = {&g_vars.u16, &g_vars.u8, &g_vars.i8, &g_vars.u32, &g_vars.bits, &g_vars.wp16, &g_vars.wp32};
const uint16_t kTypeDef[7] = {1, 1, 1, 1, 1, 1, 1};
const TCoODCallback kCallbacks[7] = {};
// Range 5 RW: bytes 250-258, across the end of page 0, check word at 259. Range 5 WP: bytes
// 270-275, check word at 276. The other thirteen blocks are empty, each only its check word
// from byte 11 on.
constexpr uint16_t kBlockAt = 250;
constexpr uint16_t kBlockBytes = 2 + 1 + 1 + 4 + 1;
constexpr uint16_t kWpAt = 270;
constexpr uint16_t kWpBytes = 2 + 4;

TCo_OdVars g_ch;

void bind() {
  g_ch = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  g_ch.co_odIndexSize = 7;
  g_ch.OD_TBL1 = kTbl1;
  g_ch.OD_TBL2 = kTbl2;
  g_ch.OD_TBL3 = kTbl3;
  g_ch.TYPE_DEF_TABLE = kTypeDef;
  g_ch.OD_CALLBACK_TBL = kCallbacks;
  uint16_t* words[30] = {
      &g_ch.co_SPIrange1rw, &g_ch.co_SPIrange1rwCRC, &g_ch.co_SPIrange1rwp, &g_ch.co_SPIrange1rwpCRC,
      &g_ch.co_SPIrange1rwps, &g_ch.co_SPIrange1rwpsCRC, &g_ch.co_SPIrange2rw, &g_ch.co_SPIrange2rwCRC,
      &g_ch.co_SPIrange2rwp, &g_ch.co_SPIrange2rwpCRC, &g_ch.co_SPIrange2rwps, &g_ch.co_SPIrange2rwpsCRC,
      &g_ch.co_SPIrange3rw, &g_ch.co_SPIrange3rwCRC, &g_ch.co_SPIrange3rwp, &g_ch.co_SPIrange3rwpCRC,
      &g_ch.co_SPIrange3rwps, &g_ch.co_SPIrange3rwpsCRC, &g_ch.co_SPIrange4rw, &g_ch.co_SPIrange4rwCRC,
      &g_ch.co_SPIrange4rwp, &g_ch.co_SPIrange4rwpCRC, &g_ch.co_SPIrange4rwps, &g_ch.co_SPIrange4rwpsCRC,
      &g_ch.co_SPIrange5rw, &g_ch.co_SPIrange5rwCRC, &g_ch.co_SPIrange5rwp, &g_ch.co_SPIrange5rwpCRC,
      &g_ch.co_SPIrange5rwps, &g_ch.co_SPIrange5rwpsCRC};
  uint16_t addr = 11;
  for (unsigned i = 0; i < 30; i += 2) {
    if (i == 24 || i == 26) {  // range 5 RW and WP
      *words[i] = i == 24 ? kBlockAt : kWpAt;
      *words[i + 1] = static_cast<uint16_t>(i == 24 ? kBlockAt + kBlockBytes : kWpAt + kWpBytes);
      continue;
    }
    *words[i] = addr;
    *words[i + 1] = addr;
    addr = static_cast<uint16_t>(addr + 2);
  }
  // No index below 0x5000: the walks of ranges 1-4 start on it and stop at once.
  g_ch.co_first1000 = g_ch.co_first2000 = g_ch.co_first3000 = g_ch.co_first4000 = g_ch.co_first5000 = 0;
  co_ppcInit(&g_ch);
  g_ch.co_protectBit = 0;
}

void restore_all() {
  for (uint16_t r = 1; r <= 5; ++r) {
    for (uint16_t t = 1; t <= 3; ++t) co_ODexpositor_paramInstauration(&g_ch, t, r);
  }
}

class StorageInFlash : public ::testing::Test {
 protected:
  UserFlash flash;
  void SetUp() override {
    // Commands of the same length, polled in fewer and longer steps: the sweeps run many saves.
    flash.timing().poll_ticks = 500;
    fw::host::nvic().reset();
    UserMem = USERMEMORY_DEFAULTS;
    UserMem.init(&UserMem);
    g_vars = {};
    bind();
  }
  void run_ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      fw::host::clock().advance(fw::host::clock().ms_to_ticks(1));
      UserMem.ms_calc(&UserMem);
      UserMem.slow_calc(&UserMem);
    }
  }
  // Power off and on: RAM from its defaults, the flash keeps what reached it.
  void power_cycle() {
    fw::host::machine().reset_hardware(ResetKind::power);
    UserMem = USERMEMORY_DEFAULTS;
    UserMem.init(&UserMem);
    g_vars = {};
    bind();
  }
  void set_values() {
    g_vars = {.u16 = 0xBEEF, .u8 = 0x3C81, .i8 = 0xFF80, .u32 = 0xA5A55A5A, .bits = 0x1235, .wp16 = 0x0102,
              .wp32 = 0x03040506};
  }
  // Both blocks of range 5 through the command word, as the tool saves them.
  void save_both() {
    for (uint16_t t : {1, 2}) {
      g_ch.co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, t, 5);
      co_ODexpositor_for_background(&g_ch);
    }
  }
};

TEST_F(StorageInFlash, SaveIsInTheFlashWhenItReturnsAndSurvivesAPowerCycle) {
  set_values();
  ASSERT_EQ(co_ODexpositor_paramConservation(&g_ch, 2, 5), 0);
  ASSERT_EQ(co_ODexpositor_paramConservation(&g_ch, 1, 5), 0);
  // No waiting for the delayed flush: the save ends with its pages programmed.
  // Block bytes in the flash itself, then the check word of what restore rebuilds:
  // 0xBEEF + 0x81 + 0xFF80 (-128 sign-extended) + 0x5A5A + 0xA5A5 + 3.
  const std::vector<uint8_t> want = {0xEF, 0xBE, 0x81, 0x80, 0x5A, 0x5A, 0xA5, 0xA5, 0x03};
  EXPECT_EQ(std::vector<uint8_t>(flash.contents().begin() + kBlockAt, flash.contents().begin() + kBlockAt + kBlockBytes),
            want);
  const uint16_t cw = static_cast<uint16_t>(~(0xBEEFu + 0x81u + 0xFF80u + 0x5A5Au + 0xA5A5u + 3u));
  EXPECT_EQ(flash.byte(kBlockAt + kBlockBytes) | (flash.byte(kBlockAt + kBlockBytes + 1) << 8), cw);

  power_cycle();
  restore_all();
  EXPECT_EQ(g_ch.ParamRestorationError, 0);
  EXPECT_EQ(g_vars.u16, 0xBEEF);
  EXPECT_EQ(g_vars.u8, 0x0081);
  EXPECT_EQ(g_vars.i8, 0xFF80);
  EXPECT_EQ(g_vars.u32, 0xA5A55A5Au);
  EXPECT_EQ(g_vars.bits, 0x0030) << "the field only";
}

TEST_F(StorageInFlash, FreshFlashGivesTheDefaults) {
  set_values();
  restore_all();
  EXPECT_EQ(g_ch.ParamRestorationError, 0x10);
  EXPECT_EQ(g_ch.co_emergencyErrorCode, CO_EMCY_PARAM_RESTORE_FAILED);
  EXPECT_EQ(g_ch.co_deviceErrorState & CO_STATUS_RESTORE_MASK, 0x10u << CO_STATUS_RESTORE_SHIFT) << "0x2017 tells";
  EXPECT_EQ(g_vars.u16, 0x0100);
  EXPECT_EQ(g_vars.u8, 7);
  EXPECT_EQ(g_vars.i8, 0xFFFB);
  EXPECT_EQ(g_vars.u32, 0x12345678u);
  EXPECT_EQ(g_vars.bits, 0x1225) << "field to 2, the other bits kept";
}

// The values of both blocks as one of the three versions a restart may find: the defaults
// (only for a board that never saved), version A or version B.
enum class Found { defaults, a, b, mixed };
Found found_rw() {
  const Vars& v = g_vars;
  if (v.u16 == 0xBEEF && v.u8 == 0x81 && v.u32 == 0xA5A55A5Au) return Found::a;
  if (v.u16 == 0x1111 && v.u8 == 0x22 && v.u32 == 0x33333333u) return Found::b;
  if (v.u16 == 0x0100 && v.u8 == 7 && v.u32 == 0x12345678u) return Found::defaults;
  return Found::mixed;
}
Found found_wp() {
  if (g_vars.wp16 == 0x0102 && g_vars.wp32 == 0x03040506u) return Found::a;
  if (g_vars.wp16 == 0x4444 && g_vars.wp32 == 0x55555555u) return Found::b;
  if (g_vars.wp16 == 0x0200 && g_vars.wp32 == 0x44443333u) return Found::defaults;
  return Found::mixed;
}
void set_b() {
  g_vars.u16 = 0x1111;
  g_vars.u8 = 0x22;
  g_vars.u32 = 0x33333333;
  g_vars.wp16 = 0x4444;
  g_vars.wp32 = 0x55555555;
}

// Version A saved; then version B saved block after block with the power cut at every 0.25 ms
// of it. After the restart each block holds A or B, never its defaults and never a mix, and
// the second block is B only if the first one is.
TEST_F(StorageInFlash, APowerCutAtAnyInstantOfASaveLeavesEachBlockOldOrNew) {
  set_values();
  save_both();
  ASSERT_EQ(g_ch.co_storageStatus, 0);
  // How long the save of version B lasts, uncut.
  set_b();
  const uint64_t t0 = fw::host::clock().now();
  save_both();
  const uint64_t span = fw::host::clock().now() - t0;
  ASSERT_EQ(g_ch.co_storageStatus, 0);
  power_cycle();
  restore_all();
  ASSERT_EQ(found_rw(), Found::b);

  // Back to A for every cut from a copy of the flash, which is quicker than saving it again.
  set_values();
  save_both();
  const std::array<uint8_t, k1921::kUserFlashSize> with_a = flash.contents();
  unsigned seen[2][4] = {};
  const uint64_t step = fw::host::clock().ms_to_ticks(1);
  for (uint64_t at = 0; at <= span + step; at += step) {
    for (uint32_t a = 0; a < with_a.size(); ++a) flash.set_byte(a, with_a[a]);
    power_cycle();
    set_b();
    flash.cut_power_at(fw::host::clock().now() + at);
    save_both();
    power_cycle();
    restore_all();
    const Found rw = found_rw(), wp = found_wp();
    ASSERT_TRUE(rw == Found::a || rw == Found::b) << "cut at " << at << ": RW block " << int(rw);
    ASSERT_TRUE(wp == Found::a || wp == Found::b) << "cut at " << at << ": WP block " << int(wp);
    ASSERT_FALSE(wp == Found::b && rw == Found::a) << at;
    ASSERT_EQ(g_ch.ParamRestorationError, 0) << at;
    ++seen[0][int(rw)];
    ++seen[1][int(wp)];
  }
  EXPECT_GT(seen[0][int(Found::a)], 0u);
  EXPECT_GT(seen[1][int(Found::b)], 0u);
}

// A flash that refuses to program: the save command says so in its status (0x2017 too), and
// the next start finds the old block or the new one, never defaults.
TEST_F(StorageInFlash, AFailingProgramIsReportedAndTheRestartFindsOldOrNew) {
  struct Row {
    const char* name;
    UserFlash::Op op;
    unsigned nth;
  } rows[] = {
      {"journal page erase", UserFlash::Op::page_erase, 1},
      {"a byte of the journal entry", UserFlash::Op::write, 300},
      {"the block's page erase", UserFlash::Op::page_erase, 6},
      {"a byte of the block", UserFlash::Op::write, 1100},
      {"every program from now on", UserFlash::Op::write, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_values();
    save_both();
    ASSERT_EQ(g_ch.co_storageStatus, 0);
    set_b();
    flash.fail(row.op, row.nth, 100000);
    g_ch.co_ODCommand = co_ODCommandWord(CO_ODCMD_SAVE, 1, 5);
    co_ODexpositor_for_background(&g_ch);
    EXPECT_EQ(g_ch.co_ODCommand, 0) << "the command ends";
    EXPECT_EQ(g_ch.co_storageStatus >> 12, CO_STORAGE_STATUS_WRITE_FAILED);
    EXPECT_EQ(g_ch.co_deviceErrorState & CO_STATUS_STORAGE_MASK, g_ch.co_storageStatus);
    run_ms(USERMEMORY_AUTOFLUSH_MS + 2);
    flash.fail(row.op, 1, 0);
    power_cycle();
    restore_all();
    EXPECT_EQ(g_ch.ParamRestorationError, 0);
    const Found rw = found_rw();
    EXPECT_TRUE(rw == Found::a || rw == Found::b) << int(rw);
  }
}

}  // namespace
