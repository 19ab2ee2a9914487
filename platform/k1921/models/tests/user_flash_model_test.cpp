// The user-flash model as the driver sees it through the registers: erased state, bit-clearing
// programming, page erase, commands that cost polls of virtual time, failures, the power cut,
// and contents that outlive resets, the model object and the process (backing file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host/machine.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/user_flash_model.h"

namespace {

using k1921::model::UserFlash;
using Op = UserFlash::Op;
using namespace k1921;

struct Result {
  uint32_t status;   // FCIS when the loop ended
  uint32_t busy;     // polls that found the command running
};

// The driver's loop without a limit (tests keep the commands finite).
Result run(uint32_t command, uint32_t address, uint32_t data = 0) {
  UserFlashBlock* f = NT_USERFLASH();
  // A completion or error flag left from the previous command would end the loop below on its
  // first poll.
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMA = address;
  f->FMD = data;
  // Writing FMC starts the command, so address and data have to be in place before it.
  f->FMC = FMC_KEY::val(FMC_KEY_USERFLASH) | command;
  Result r{0, 0};
  for (;;) {
    // While a command runs, this read also moves the virtual clock; without that the loop would
    // never see it finish.
    r.status = f->FCIS;
    if (r.status & (FCIS_OP | FCIS_ERR)) return r;
    // A last resort for a command that never ends: the caller gets a status with neither flag set.
    if (++r.busy > 100000000u) return r;
  }
}

uint32_t read_byte(uint32_t address) {
  EXPECT_EQ(run(FMC_READ, address).status, FCIS_OP);
  // FMD gives the byte fetched by the last read command, so it is valid only after that command
  // has completed.
  return NT_USERFLASH()->FMD;
}

struct UserFlashModel : ::testing::Test {
  UserFlash flash;
};

TEST_F(UserFlashModel, StartsErasedAndReadsThroughTheRegisters) {
  EXPECT_EQ(read_byte(0), 0xFFu);
  EXPECT_EQ(read_byte(65535), 0xFFu);
  flash.set_byte(6500, 0x5A);
  EXPECT_EQ(read_byte(6500), 0x5Au);
  // Only read commands started through the registers count; set_byte goes straight to the memory.
  EXPECT_EQ(flash.count(Op::read), 3u);
}

TEST_F(UserFlashModel, ProgrammingOnlyClearsBits) {
  struct Row {
    const char* name;
    // The result is before & written: 0xF0 & 0x0F = 0x00, and 0x12 & 0xFF = 0x12.
    uint8_t before, written, after;
  } rows[] = {
      {"erased takes the value", 0xFF, 0x3C, 0x3C},
      {"zeros stay zero", 0xF0, 0x0F, 0x00},
      {"writing ones changes nothing", 0x12, 0xFF, 0x12},
  };
  for (const Row& row : rows) {
    flash.set_byte(100, row.before);
    EXPECT_EQ(run(FMC_WRITE, 100, row.written).status, FCIS_OP) << row.name;
    EXPECT_EQ(flash.byte(100), row.after) << row.name;
  }
}

TEST_F(UserFlashModel, PageEraseSetsExactlyItsPageToFF) {
  // The memory starts as all zeros so that an erased byte stands out, also one erased by mistake.
  flash.fill(0x00);
  EXPECT_EQ(run(FMC_PAGE_ERASE, 25 * 256 + 77).status, FCIS_OP);  // any address inside the page
  // Covers the page before and the page after as well, to catch an erase that starts or ends in
  // the wrong place.
  for (uint32_t a = 24 * 256; a < 27 * 256; ++a) {
    const uint8_t want = (a >= 25 * 256 && a < 26 * 256) ? 0xFF : 0x00;
    ASSERT_EQ(flash.byte(a), want) << a;
  }
  EXPECT_EQ(flash.page_erases(25), 1u);
  EXPECT_EQ(run(FMC_FULL_ERASE, 0).status, FCIS_OP);
  EXPECT_EQ(flash.byte(0), 0xFF);
}

TEST_F(UserFlashModel, CommandsTakeTheirTimeInPollsOfVirtualTime) {
  // duration n * poll_ticks reads busy n times, and the clock moves by that duration.
  flash.timing().poll_ticks = 10;
  struct Row {
    uint32_t command;
    // A pointer to member lets each row set the one duration its command uses, while the other
    // durations keep their values.
    uint64_t UserFlash::Timing::*duration;
    uint64_t ticks;
  } rows[] = {
      {FMC_READ, &UserFlash::Timing::read_ticks, 20},
      {FMC_WRITE, &UserFlash::Timing::write_ticks, 2000},
      {FMC_WRITE, &UserFlash::Timing::write_ticks, 2005},  // a partial poll counts as one
      {FMC_PAGE_ERASE, &UserFlash::Timing::page_erase_ticks, 100000},
  };
  for (const Row& row : rows) {
    flash.timing().*row.duration = row.ticks;
    const uint64_t t0 = fw::host::clock().now();
    const Result r = run(row.command, 512);
    // Rounds up to whole polls: 2005 ticks at 10 per poll give 201 busy polls, and the clock moves
    // 2010 ticks.
    EXPECT_EQ(r.busy, (row.ticks + 9) / 10) << row.ticks;
    EXPECT_EQ(fw::host::clock().now() - t0, (row.ticks + 9) / 10 * 10) << row.ticks;
  }
}

TEST_F(UserFlashModel, CommandsWithoutTheKeyOrWithTwoBitsAreIgnored) {
  UserFlashBlock* f = NT_USERFLASH();
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMA = 10;
  // With data 0 on an erased byte, a write that slipped through would show as 0x00.
  f->FMD = 0;
  // The first command carries a wrong key, the second the right key with two command bits. Neither
  // may start, so no flag appears and nothing is counted.
  f->FMC = 0x12340000u | FMC_WRITE;
  f->FMC = FMC_KEY::val(FMC_KEY_USERFLASH) | FMC_WRITE | FMC_READ;
  EXPECT_EQ(f->FCIS.read(), 0u);
  EXPECT_EQ(flash.byte(10), 0xFF);
  EXPECT_EQ(flash.count(Op::write), 0u);
}

TEST_F(UserFlashModel, InjectedErrorsFailTheChosenCommandsWithoutEffect) {
  // The arguments are the first write to fail, counted from 1, and how many fail in a row.
  flash.fail(Op::write, 2, 2);  // the 2nd and 3rd program fail
  EXPECT_EQ(run(FMC_WRITE, 1, 0x01).status, FCIS_OP);
  EXPECT_EQ(run(FMC_WRITE, 2, 0x02).status, FCIS_ERR);
  EXPECT_EQ(run(FMC_WRITE, 3, 0x03).status, FCIS_ERR);
  EXPECT_EQ(run(FMC_WRITE, 4, 0x04).status, FCIS_OP);
  EXPECT_EQ(flash.byte(1), 0x01);
  EXPECT_EQ(flash.byte(2), 0xFF);
  EXPECT_EQ(flash.byte(3), 0xFF);
  EXPECT_EQ(flash.byte(4), 0x04);
  // The status clear register clears the error flag.
  NT_USERFLASH()->FCIC = FCIS_ERR;
  EXPECT_EQ(NT_USERFLASH()->FCIS.read() & FCIS_ERR, 0u);
}

TEST_F(UserFlashModel, AHangingCommandStaysBusyAndPollsKeepCostingTime) {
  flash.hang(Op::read);
  UserFlashBlock* f = NT_USERFLASH();
  f->FCIC = FCIC_CLEAR_ALL;
  f->FMC = FMC_KEY::val(FMC_KEY_USERFLASH) | FMC_READ;
  const uint64_t t0 = fw::host::clock().now();
  // Neither completion nor error may appear, however often it is polled, yet each poll still has
  // to cost poll_ticks so that a driver's time limit can expire.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(f->FCIS.read(), 0u);
  EXPECT_EQ(fw::host::clock().now() - t0, 5000u * flash.timing().poll_ticks);
}

TEST_F(UserFlashModel, WornBitsStayZeroAfterErase) {
  // The mask names the bits that can no longer be erased to 1: 0xFF & ~0x81 = 0x7E.
  flash.wear(300, 0x81);
  EXPECT_EQ(run(FMC_PAGE_ERASE, 300).status, FCIS_OP);
  EXPECT_EQ(flash.byte(300), 0x7E);
  EXPECT_EQ(flash.byte(301), 0xFF);
}

TEST_F(UserFlashModel, PowerCutKeepsTheInstantAndIgnoresEverythingUntilPowerReturns) {
  flash.fill(0x00);
  // Power goes as the third write completes, so that byte is stored; the loop's remaining five
  // writes find the model without power.
  flash.cut_power_after(Op::write, 3);
  EXPECT_EQ(run(FMC_PAGE_ERASE, 0).status, FCIS_OP);
  for (uint32_t i = 0; i < 8; ++i) run(FMC_WRITE, i, 0xA0 + i);
  EXPECT_FALSE(flash.powered());
  // Without power FCIS reads as an error at once, so run() returns instead of polling up to its
  // limit.
  EXPECT_EQ(run(FMC_PAGE_ERASE, 256).status, FCIS_ERR);
  // Three bytes programmed, the rest of the page as the erase left it; page 1 untouched.
  EXPECT_EQ(flash.byte(0), 0xA0);
  EXPECT_EQ(flash.byte(2), 0xA2);
  EXPECT_EQ(flash.byte(3), 0xFF);
  EXPECT_EQ(flash.byte(255), 0xFF);
  // Page 1 still holds the zeros of the fill, which proves that the erase sent without power did
  // nothing.
  EXPECT_EQ(flash.byte(256), 0x00);

  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  EXPECT_FALSE(flash.powered()) << "a software reset does not bring power back";
  fw::host::machine().reset_hardware(fw::host::ResetKind::power);
  EXPECT_TRUE(flash.powered());
  // The byte programmed before the cut is still there, and commands work again.
  EXPECT_EQ(read_byte(2), 0xA2u);
}

TEST_F(UserFlashModel, ContentsSurviveBothResetsAndRegistersRestart) {
  run(FMC_WRITE, 7, 0x42);
  NT_USERFLASH()->FMA = 1234;
  fw::host::machine().reset_hardware(fw::host::ResetKind::software);
  // The registers restart from 0 on a software reset too; only the memory contents carry over.
  EXPECT_EQ(NT_USERFLASH()->FMA.read(), 0u);
  EXPECT_EQ(NT_USERFLASH()->FCIS.read(), 0u);
  fw::host::machine().reset_hardware(fw::host::ResetKind::power);
  EXPECT_EQ(read_byte(7), 0x42u);
}

TEST(UserFlashBackingFile, ContentsCarryOverToTheNextModelOfTheSameFile) {
  char path[] = "/tmp/user_flash_model_XXXXXX";
  // mkstemp writes the name it picked into path, which is why path is a writable array and not a
  // literal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);  // empty: reads as erased
  {
    // The inner scope ends this model before the next one is made, so the two never hold the
    // register range or the file at the same time.
    UserFlash first(path);
    EXPECT_EQ(first.byte(6500), 0xFF);
    run(FMC_WRITE, 6500, 0x19);
    run(FMC_WRITE, 65535, 0x00);
  }
  {
    UserFlash second(path);
    // These bytes can only come from the file, since the second model begins with its own memory.
    EXPECT_EQ(second.byte(6500), 0x19);
    EXPECT_EQ(second.byte(65535), 0x00);
    EXPECT_EQ(second.byte(6501), 0xFF);
  }
  std::remove(path);
}

}  // namespace
