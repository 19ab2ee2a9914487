// Parameter blocks of the stack in the user flash: save, power cycle and restore through
// UserMem and the flash model, including a power cut before the cached page reached the flash.
#include <gtest/gtest.h>

#include "canopen/co_odvars.h"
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

// Five RW entries of range 5, each its own index: U16, U8, I8, U32 and a 3-bit field at bit 4.
struct Vars {
  uint16_t u16, u8, i8;
  uint32_t u32;
  uint16_t bits;
};
Vars g_vars;
constexpr uint16_t kU16 = 0x4A80, kU8 = 0x4880, kI8 = 0x4980, kU32 = 0x4C80, kBits = 0x6034;
const uint16_t kTbl1[10] = {0x5000, 0, 0x5001, 4, 0x5002, 8, 0x5003, 12, 0x5004, 17};
const uint16_t kTbl2[21] = {stored(kU16, 0x5000), 1, 0, 0x0100,   //
                            stored(kU8, 0x5001),  2, 1, 7,        //
                            stored(kI8, 0x5002),  3, 2, 0xFFFB,   // -5
                            stored(kU32, 0x5003), 4, 3, 0x5678, 0x1234,
                            stored(kBits, 0x5004), 5, 4, 2};
void* const kTbl3[5] = {&g_vars.u16, &g_vars.u8, &g_vars.i8, &g_vars.u32, &g_vars.bits};
const uint16_t kTypeDef[5] = {1, 1, 1, 1, 1};
const TCoODCallback kCallbacks[5] = {};
// Range 5 RW: bytes 0-8, check word at 9. The other fourteen blocks are empty, each only its
// check word from byte 11 on.
constexpr uint16_t kBlockBytes = 2 + 1 + 1 + 4 + 1;

TCo_OdVars g_ch;

void bind() {
  g_ch = TCo_OdVars T_CO_OD_VARS_DEFAULTS;
  g_ch.co_odIndexSize = 5;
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
    if (i == 24) {  // range 5 RW
      *words[i] = 0;
      *words[i + 1] = kBlockBytes;
      continue;
    }
    *words[i] = addr;
    *words[i + 1] = addr;
    addr = static_cast<uint16_t>(addr + 2);
  }
  // No index below 0x5000: the walks of ranges 1-4 start on it and stop at once.
  g_ch.co_first1000 = g_ch.co_first2000 = g_ch.co_first3000 = g_ch.co_first4000 = g_ch.co_first5000 = 0;
  co_ppcInit(&g_ch);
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
    g_vars = {.u16 = 0xBEEF, .u8 = 0x3C81, .i8 = 0xFF80, .u32 = 0xA5A55A5A, .bits = 0x1235};
  }
};

TEST_F(StorageInFlash, SaveReachesTheFlashAndSurvivesAPowerCycle) {
  set_values();
  ASSERT_EQ(co_ODexpositor_paramConservation(&g_ch, 1, 5), 0);
  run_ms(USERMEMORY_AUTOFLUSH_MS + 2);  // the delayed flush programs the page
  // Block bytes in the flash itself, then the check word of what restore rebuilds:
  // 0xBEEF + 0x81 + 0xFF80 (-128 sign-extended) + 0x5A5A + 0xA5A5 + 3.
  const std::vector<uint8_t> want = {0xEF, 0xBE, 0x81, 0x80, 0x5A, 0x5A, 0xA5, 0xA5, 0x03};
  EXPECT_EQ(std::vector<uint8_t>(flash.contents().begin(), flash.contents().begin() + kBlockBytes), want);
  const uint16_t cw = static_cast<uint16_t>(~(0xBEEFu + 0x81u + 0xFF80u + 0x5A5Au + 0xA5A5u + 3u));
  EXPECT_EQ(flash.byte(kBlockBytes) | (flash.byte(kBlockBytes + 1) << 8), cw);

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
  EXPECT_EQ(g_vars.u16, 0x0100);
  EXPECT_EQ(g_vars.u8, 7);
  EXPECT_EQ(g_vars.i8, 0xFFFB);
  EXPECT_EQ(g_vars.u32, 0x12345678u);
  EXPECT_EQ(g_vars.bits, 0x1225) << "field to 2, the other bits kept";
}

// A power cut before the dirty page was flushed loses the save: the next start finds the old
// block (here: nothing) and its check word catches any mix.
TEST_F(StorageInFlash, PowerCutBeforeTheFlushFallsBackCleanly) {
  set_values();
  ASSERT_EQ(co_ODexpositor_paramConservation(&g_ch, 1, 5), 0);
  run_ms(USERMEMORY_AUTOFLUSH_MS + 2);
  power_cycle();
  restore_all();
  ASSERT_EQ(g_ch.ParamRestorationError, 0);
  // A second save with other values, cut off in the middle of the page program.
  g_vars.u16 = 0x1111;
  g_vars.u32 = 0x22222222;
  ASSERT_EQ(co_ODexpositor_paramConservation(&g_ch, 1, 5), 0);
  flash.cut_power_after(UserFlash::Op::write, 4);
  UserMem.flush(&UserMem);
  ASSERT_FALSE(flash.powered());
  power_cycle();
  restore_all();
  EXPECT_EQ(g_ch.ParamRestorationError, 0x10);
  EXPECT_EQ(g_vars.u16, 0x0100) << "defaults, no half-written values";
  EXPECT_EQ(g_vars.u32, 0x12345678u);
}

}  // namespace
