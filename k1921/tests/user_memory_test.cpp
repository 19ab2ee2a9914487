// The parameter memory in user flash, on the flash model: the cache and its delayed flush,
// page changes, poll limits, failures that must stop a request, power cuts, the memory test,
// the flush before a software reset, and the port the shared services use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/param_memory.h"
#include "k1921/user_memory.h"
#include "platform/core/cortex_m.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/user_flash_model.h"

namespace {

using k1921::model::UserFlash;
using Op = UserFlash::Op;
using fw::host::ResetKind;

int16_t write_bytes(uint16_t address, std::vector<uint8_t> data) {
  UserMem.MemStartAddr = address;
  UserMem.MCUStartAddr = data.data();
  UserMem.data_length = static_cast<uint16_t>(data.size());
  UserMem.write(&UserMem);
  return UserMem.receivedCode;
}

std::vector<uint8_t> read_bytes(uint16_t address, uint16_t length, uint8_t fill = 0xEE) {
  std::vector<uint8_t> out(length, fill);
  UserMem.MemStartAddr = address;
  UserMem.MCUStartAddr = out.data();
  UserMem.data_length = length;
  UserMem.read(&UserMem);
  return out;
}

std::vector<uint8_t> flash_bytes(const UserFlash& f, uint32_t address, uint32_t length) {
  return {f.contents().begin() + address, f.contents().begin() + address + length};
}

// The contents outside the page journal's own pages.
[[maybe_unused]] std::vector<uint8_t> data_pages(std::vector<uint8_t> v) {
  v.erase(v.begin() + USERMEMORY_JOURNAL_FIRST_SLOT * 256, v.begin() + (USERMEMORY_JOURNAL_INDEX_PAGE + 1) * 256);
  return v;
}

std::vector<uint8_t> pattern(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = static_cast<uint8_t>(seed + 7 * i);
  return v;
}

struct UserMemory : ::testing::Test {
  UserFlash flash;

  void SetUp() override {
    fw::host::nvic().reset();
    UserMem = USERMEMORY_DEFAULTS;
  }
  // One millisecond of the board: the 1 ms step, then one background pass.
  void run_ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      fw::host::clock().advance(fw::host::clock().ms_to_ticks(1));
      UserMem.ms_calc(&UserMem);
      UserMem.slow_calc(&UserMem);
    }
  }
  // A restart of the board: RAM starts from the defaults, the flash keeps what it holds.
  void restart(ResetKind kind) {
    fw::host::machine().reset_hardware(kind);
    UserMem = USERMEMORY_DEFAULTS;
    UserMem.init(&UserMem);
  }
  // Pages programmed outside the journal (each program erases its page first).
  uint32_t programmed_pages() const {
    uint32_t n = 0;
    for (uint16_t page = 0; page < 256; ++page) n += USERMEMORY_IsJournalPage(page) ? 0 : flash.page_erases(page);
    return n;
  }
};

TEST_F(UserMemory, WriteIsReadBackFromTheCacheAtOnceAndReachesTheFlashAfter500DirtyMs) {
  UserMem.init(&UserMem);
  const std::vector<uint8_t> meter = {0x85, 0x4C, 0x00, 0x00};
  // t=0 write 6500..6503 (page 25) · t=500 ms still only in the cache · t=501 ms the 1 ms step
  // requests the flush and the background pass of that millisecond programs page 25.
  ASSERT_EQ(write_bytes(6500, meter), USERMEMORY_OP_OK);
  EXPECT_EQ(read_bytes(6500, 4), meter);
  EXPECT_EQ(UserMem.PageInCache, 25);
  EXPECT_EQ(UserMem.PageRAM_and_FLASH_IdenticalFlag, 0);
  run_ms(500);
  EXPECT_EQ(flash_bytes(flash, 6500, 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(programmed_pages(), 0u);
  run_ms(1);
  EXPECT_EQ(flash_bytes(flash, 6500, 4), meter);
  EXPECT_EQ(flash.page_erases(25), 1u);
  EXPECT_EQ(UserMem.PageRAM_and_FLASH_IdenticalFlag, 1);
  run_ms(2000);
  EXPECT_EQ(programmed_pages(), 1u) << "a clean cache is not programmed again";
#if !FW_IMAGE_TRACTION_DRIVE
  EXPECT_EQ(UserMem.eepromWritesCnt, 1u);
#endif
}

TEST_F(UserMemory, EqualDataProgramsNothingAndARepeatedValueAtMostOnce) {
  flash.set_byte(3000, 0x11);
  flash.set_byte(3001, 0x22);
  UserMem.init(&UserMem);
  EXPECT_EQ(write_bytes(3000, {0x11, 0x22}), USERMEMORY_OP_OK);
  EXPECT_EQ(UserMem.PageRAM_and_FLASH_IdenticalFlag, 1);
  run_ms(2000);
  EXPECT_EQ(programmed_pages(), 0u);

  write_bytes(3000, {0x33});
  write_bytes(3000, {0x33});
  run_ms(600);
  write_bytes(3000, {0x33});
  run_ms(600);
  EXPECT_EQ(programmed_pages(), 1u);
  EXPECT_EQ(flash.byte(3000), 0x33);
}

TEST_F(UserMemory, ARequestCrossingAPageFlushesTheFirstPageWhenItReaches256) {
  UserMem.init(&UserMem);
  write_bytes(0, {0x01});  // page 0 dirty before the request
  const std::vector<uint8_t> data = pattern(10, 0x40);
  ASSERT_EQ(write_bytes(250, data), USERMEMORY_OP_OK);
  // Page 0 was programmed at the change to page 1; bytes 256-259 wait in the cache.
  EXPECT_EQ(flash.byte(0), 0x01);
  EXPECT_EQ(flash_bytes(flash, 250, 6), std::vector<uint8_t>(data.begin(), data.begin() + 6));
  EXPECT_EQ(flash_bytes(flash, 256, 4), std::vector<uint8_t>(4, 0xFF));
  EXPECT_EQ(UserMem.PageInCache, 1);
  EXPECT_EQ(read_bytes(250, 10), data);
  run_ms(501);
  EXPECT_EQ(flash_bytes(flash, 250, 10), data);
  EXPECT_EQ(programmed_pages(), 2u);
}

TEST_F(UserMemory, AddressesWrapAt65535) {
  UserMem.init(&UserMem);
  ASSERT_EQ(write_bytes(65534, {1, 2, 3, 4}), USERMEMORY_OP_OK);
  UserMem.flush(&UserMem);
  EXPECT_EQ(flash.byte(65534), 1);
  EXPECT_EQ(flash.byte(65535), 2);
  EXPECT_EQ(read_bytes(65534, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(read_bytes(0, 2), (std::vector<uint8_t>{3, 4}));
}

TEST_F(UserMemory, ReadLeavesTheRamPointerBehindTheData) {
  UserMem.init(&UserMem);
  std::array<uint8_t, 8> ram{};
  UserMem.MemStartAddr = 10;
  UserMem.MCUStartAddr = ram.data();
  UserMem.data_length = 8;
  UserMem.read(&UserMem);
  EXPECT_EQ(UserMem.MCUStartAddr, ram.data() + 8);
}

TEST_F(UserMemory, ErasedAndZeroedMemoryReadAsTheyAre) {
  UserMem.init(&UserMem);
  EXPECT_EQ(read_bytes(0, 600), std::vector<uint8_t>(600, 0xFF));
  flash.fill(0x00);
  restart(ResetKind::power);
  EXPECT_EQ(read_bytes(6400, 300), std::vector<uint8_t>(300, 0x00));
}

TEST_F(UserMemory, WithoutInitNoPageIsCachedSoTheFirstReadFetchesTheFlash) {
  EXPECT_EQ(UserMem.PageInCache, USERMEMORY_NO_PAGE);
  flash.set_byte(5, 0xA5);
  EXPECT_EQ(read_bytes(4, 2), (std::vector<uint8_t>{0xFF, 0xA5}));
  EXPECT_EQ(UserMem.PageInCache, 0);
}

// A byte read or program may take 2000 busy polls; the 2001st ends the operation.
TEST_F(UserMemory, PollLimitsOf2000BusyPolls) {
  struct Row {
    const char* name;
    uint64_t UserFlash::Timing::*duration;
    uint64_t busy_polls;
    int16_t code;
  } rows[] = {
      {"read within the limit", &UserFlash::Timing::read_ticks, 2000, USERMEMORY_OP_OK},
      {"read beyond it", &UserFlash::Timing::read_ticks, 2001, USERMEMORY_READ_TIMEOUT},
      {"program within the limit", &UserFlash::Timing::write_ticks, 2000, USERMEMORY_OP_OK},
      {"program beyond it", &UserFlash::Timing::write_ticks, 2001, USERMEMORY_WRITE_TIMEOUT},
  };
  uint16_t address = 100;  // a fresh byte for each program row
  for (const Row& row : rows) {
    UserFlash::Timing timing;
    flash.timing() = timing;
    flash.timing().*row.duration = row.busy_polls * timing.poll_ticks;
    UserMem = USERMEMORY_DEFAULTS;
    if (row.duration == &UserFlash::Timing::read_ticks) {
      read_bytes(700, 1);
    } else {
      UserMem.init(&UserMem);
      write_bytes(address++, {0x00});
      UserMem.flush(&UserMem);
    }
    EXPECT_EQ(UserMem.receivedCode, row.code) << row.name;
    EXPECT_EQ(UserMem.waitClocks, row.code == USERMEMORY_OP_OK ? row.busy_polls : 2001u) << row.name;
  }
}

TEST_F(UserMemory, AFailedPageReadStopsTheRequestKeepsTheCodeAndDropsThePartPage) {
  flash.set_byte(256 + 3, 0x77);
  UserMem.init(&UserMem);
  flash.fail(Op::read, 10);  // the 10th byte read of page 1
  std::vector<uint8_t> ram = read_bytes(250, 10);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_READ_HARDFAULT);
  EXPECT_EQ(UserMem.PageInCache, USERMEMORY_NO_PAGE);
  // Bytes of page 0 arrived, the rest of the RAM is untouched (not page 0's bytes 0-3).
  EXPECT_EQ(ram, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}));
  // The next request reads the page again and succeeds.
  EXPECT_EQ(read_bytes(256, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x77}));
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_OP_OK);
}

TEST_F(UserMemory, AFailedReadTimeoutAlsoStopsTheWrite) {
  UserMem.init(&UserMem);
  flash.hang(Op::read);
  EXPECT_EQ(write_bytes(255, {1, 2, 3}), USERMEMORY_READ_TIMEOUT);
  flash.hang(Op::read, false);
  // Byte 255 sits in the dirty page 0, which was programmed before the failed page change.
  EXPECT_EQ(flash.byte(255), 1);
  EXPECT_EQ(flash.byte(0), 0xFF) << "nothing of the request landed at the start of page 0";
  EXPECT_EQ(read_bytes(256, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(UserMemory, AFailedFlushStopsTheRequestAndKeepsTheDirtyPageForTheRetry) {
  UserMem.init(&UserMem);
  write_bytes(10, {0xAB});
  flash.fail(Op::write, 1);
  // The request moves to page 1: programming page 0 fails. The request must not go on writing
  // page 1's bytes into page 0 at offsets 0 and 1.
  EXPECT_EQ(write_bytes(256, {0x01, 0x02}), USERMEMORY_WRITE_HARDFAULT);
  EXPECT_EQ(UserMem.PageInCache, 0);
  EXPECT_EQ(UserMem.cacheArr[0], 0xFF);
  EXPECT_EQ(UserMem.cacheArr[1], 0xFF);
  EXPECT_EQ(UserMem.cacheArr[10], 0xAB);
  // The automatic flush programs the kept page; then the request can be repeated.
  run_ms(501);
  EXPECT_EQ(flash.byte(10), 0xAB);
  EXPECT_EQ(write_bytes(256, {0x01, 0x02}), USERMEMORY_OP_OK);
  EXPECT_EQ(read_bytes(256, 2), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(UserMemory, ABackgroundFlushErrorShowsUntilTheNextRequestAndIsRetried) {
  UserMem.init(&UserMem);
  write_bytes(20, {0x5A});
  flash.fail(Op::page_erase, 1);
  run_ms(501);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_WRITE_HARDFAULT);
  EXPECT_EQ(UserMem.PageRAM_and_FLASH_IdenticalFlag, 0);
  read_bytes(20, 1);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_OP_OK);
  run_ms(501);
  EXPECT_EQ(flash.byte(20), 0x5A);
}

// A power cut at any instant of a page program, including inside an erase or a byte program:
// after the restart the page holds all of its old or all of its new bytes, and its neighbours
// are untouched. Rows: a whole page written and flushed, and the hour meters' cell in page 25
// as the hourly save writes it through the port and the automatic flush programs it (an
// erased cell would read as 0 hours).
TEST_F(UserMemory, APowerCutAnywhereInAPageProgramLeavesThePageOldOrNew) {
  struct Row {
    const char* name;
    uint16_t page;
    uint16_t offset;
    std::vector<uint8_t> fresh;
    bool automatic;
  };
  const Row rows[] = {
      {"whole page 5, flushed", 5, 0, pattern(256, 0x99), false},
      {"power-on meter 306 h -> 307 h, automatic flush", 25, 6500 - 25 * 256, {0xC0, 0x4C, 0x00, 0x00}, true},
  };
  flash.timing().poll_ticks = 500;  // commands of the same length in fewer, longer polls
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const uint32_t first = (row.page - 1u) * 256u;
    const std::vector<uint8_t> old_data = pattern(768, static_cast<uint8_t>(row.page));  // the page and both neighbours
    for (uint32_t i = 0; i < old_data.size(); ++i) flash.set_byte(first + i, old_data[i]);
    const std::vector<uint8_t> old_page(old_data.begin() + 256, old_data.begin() + 512);
    std::vector<uint8_t> new_page = old_page;
    std::copy(row.fresh.begin(), row.fresh.end(), new_page.begin() + row.offset);
    const uint16_t at_addr = static_cast<uint16_t>(row.page * 256u + row.offset);
    // With the power on the write succeeds; under a cut it may fail at any step.
    auto program = [&](const std::vector<uint8_t>& bytes) {
      const int16_t rc = fw::param_memory::write(at_addr, bytes.data(), static_cast<uint16_t>(bytes.size()));
      if (flash.powered()) {
        ASSERT_EQ(rc, 0);
      }
      if (row.automatic) {
        run_ms(USERMEMORY_AUTOFLUSH_MS + 1);
      } else {
        UserMem.flush(&UserMem);
      }
    };
    const std::vector<uint8_t> old_bytes(old_page.begin() + row.offset, old_page.begin() + row.offset + row.fresh.size());
    restart(ResetKind::power);
    // The length of one program through the journal, uncut.
    const uint64_t t0 = fw::host::clock().now();
    program(row.fresh);
    const uint64_t span = fw::host::clock().now() - t0;
    program(old_bytes);

    unsigned saw_old = 0, saw_new = 0;
    const uint64_t step = span / 97;  // several cuts inside every erase, and inside byte programs
    for (uint64_t at = 0; at <= span + step; at += step) {
      restart(ResetKind::power);
      flash.cut_power_at(fw::host::clock().now() + at);
      program(row.fresh);
      restart(ResetKind::power);
      EXPECT_EQ(read_bytes(static_cast<uint16_t>(first), 256), std::vector<uint8_t>(old_data.begin(), old_data.begin() + 256)) << at;
      EXPECT_EQ(read_bytes(static_cast<uint16_t>(first + 512), 256), std::vector<uint8_t>(old_data.begin() + 512, old_data.end())) << at;
      const std::vector<uint8_t> page = read_bytes(static_cast<uint16_t>(row.page * 256), 256);
      if (page == old_page) {
        ++saw_old;
      } else {
        ASSERT_EQ(page, new_page) << "cut " << at << " ticks into the program: neither old nor new";
        ++saw_new;
      }
      program(old_bytes);  // back to the old contents for the next cut
      ASSERT_EQ(UserMem.receivedCode, USERMEMORY_OP_OK);
    }
    EXPECT_GT(saw_old, 0u);
    EXPECT_GT(saw_new, 0u);
  }
}

// The journal survives its own wrap-around: more programs than records and slots, each cut
// right after its page was erased, all completed at the next start.
TEST_F(UserMemory, EveryRecordAndSlotOfTheJournalCompletesAnInterruptedProgram) {
  restart(ResetKind::power);
  for (unsigned k = 0; k < 2 * USERMEMORY_JOURNAL_RECORDS + 3; ++k) {
    const std::vector<uint8_t> data = pattern(256, static_cast<uint8_t>(k));
    const uint16_t page = static_cast<uint16_t>(k % 5);
    ASSERT_EQ(write_bytes(page * 256, data), USERMEMORY_OP_OK);
    flash.cut_power_after(Op::page_erase, UserMem.journalNext >= USERMEMORY_JOURNAL_RECORDS ? 3 : 2);
    UserMem.flush(&UserMem);
    ASSERT_FALSE(flash.powered()) << k;
    EXPECT_EQ(flash_bytes(flash, page * 256, 256), std::vector<uint8_t>(256, 0xFF)) << k << ": erased, not programmed";
    restart(ResetKind::power);
    EXPECT_EQ(flash_bytes(flash, page * 256, 256), data) << k;
  }
}

TEST_F(UserMemory, FullEraseClearsEverythingAndTheCacheWithIt) {
  flash.fill(0x00);
  UserMem.init(&UserMem);
  write_bytes(3, {0x12});
  UserMem.full_erase(&UserMem);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_OP_OK);
  EXPECT_EQ(read_bytes(0, 4), std::vector<uint8_t>(4, 0xFF));
  run_ms(1000);
  EXPECT_EQ(flash.byte(3), 0xFF) << "the dropped dirty byte is not programmed later";
  EXPECT_EQ(flash.byte(40000), 0xFF);
}

// -- flush before a software reset --------------------------------------------------------

unsigned g_resets = 0;
uint8_t g_flash_at_reset = 0;
UserFlash* g_flash = nullptr;
void fake_reset() {
  ++g_resets;
  g_flash_at_reset = g_flash->byte(1300);
}
void nmt_reset_isr() { USERMEMORY_Reset(&UserMem, fake_reset); }
fw::Vector g_vectors[16 + 16];
constexpr int kCanIrq = 10;

struct UserMemoryReset : UserMemory {
  void SetUp() override {
    UserMemory::SetUp();
    g_flash = &flash;
    g_resets = 0;
    g_vectors[16 + kCanIrq] = nmt_reset_isr;
    fw::set_vector_table(g_vectors);
    NVIC_EnableIRQ(kCanIrq);
    UserMem.init(&UserMem);
  }
};

TEST_F(UserMemoryReset, AResetWithoutTheFlushLosesTheLastPage) {
  // What the reset paths must avoid: a save, then a reset within 500 ms.
  write_bytes(1300, {0x42});
  run_ms(100);
  restart(ResetKind::software);
  EXPECT_EQ(read_bytes(1300, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(UserMemoryReset, FromTheBackgroundTheFlushComesFirstThenTheReset) {
  write_bytes(1300, {0x42});
  USERMEMORY_Reset(&UserMem, fake_reset);
  EXPECT_EQ(g_resets, 1u);
  EXPECT_EQ(g_flash_at_reset, 0x42) << "programmed before the reset";
  restart(ResetKind::software);
  EXPECT_EQ(read_bytes(1300, 1), std::vector<uint8_t>{0x42});
}

TEST_F(UserMemoryReset, FromAnInterruptTheResetWaitsForTheNextBackgroundPass) {
  write_bytes(1300, {0x43});
  // t=0 the NMT reset arrives in the CAN interrupt: nothing is programmed there ·
  // the next background pass flushes page 5, then resets.
  NVIC_SetPendingIRQ(kCanIrq);
  EXPECT_EQ(g_resets, 0u);
  EXPECT_EQ(flash.byte(1300), 0xFF);
  EXPECT_EQ(programmed_pages(), 0u);
  UserMem.slow_calc(&UserMem);
  EXPECT_EQ(g_resets, 1u);
  EXPECT_EQ(g_flash_at_reset, 0x43);
  UserMem.slow_calc(&UserMem);
  EXPECT_EQ(g_resets, 1u) << "the request is served once";
  restart(ResetKind::software);
  EXPECT_EQ(read_bytes(1300, 1), std::vector<uint8_t>{0x43});
}

// -- the port of the shared services ------------------------------------------------------

TEST_F(UserMemory, ThePortIsOneRequestAndReturnsItsCode) {
  UserMem.init(&UserMem);
  const uint32_t meter = 0x00004C85u;
  EXPECT_EQ(fw::param_memory::write(6500, &meter, 4), USERMEMORY_OP_OK);
  uint32_t back = 0;
  EXPECT_EQ(fw::param_memory::read(6500, &back, 4), USERMEMORY_OP_OK);
  EXPECT_EQ(back, meter);
  run_ms(501);
  EXPECT_EQ(flash_bytes(flash, 6500, 4), (std::vector<uint8_t>{0x85, 0x4C, 0x00, 0x00})) << "least significant first";
  flash.fail(Op::read, 1);
  EXPECT_EQ(fw::param_memory::read(3000, &back, 4), USERMEMORY_READ_HARDFAULT);
  EXPECT_EQ(back, meter) << "nothing transferred";
}

// -- the memory test ----------------------------------------------------------------------
#if !FW_IMAGE_TRACTION_DRIVE

struct UserMemoryTest : UserMemory {
  std::vector<uint8_t> before;
  void SetUp() override {
    UserMemory::SetUp();
    // Fast commands: the test programs every page twice.
    flash.timing().write_ticks = 20;
    flash.timing().page_erase_ticks = 100;
    for (uint32_t a = 0; a < kUserFlashBytes; ++a) flash.set_byte(a, static_cast<uint8_t>(a * 13 + (a >> 8)));
    before = flash_bytes(flash, 0, kUserFlashBytes);
    UserMem.init(&UserMem);
  }
  static constexpr uint32_t kUserFlashBytes = 65536;
};

TEST_F(UserMemoryTest, RunsAtTheNextPassMarksWornPagesAndKeepsTheContents) {
  flash.wear(40 * 256 + 17, 0x01);  // bit 0 of one cell stuck at 0
  flash.wear(200 * 256 + 3, 0x80);  // bit 7 of another
  before[40 * 256 + 17] &= 0xFE;  // the worn cell loses its bit in any case
  before[200 * 256 + 3] &= 0x7F;
  write_bytes(7, {0x99});  // a dirty page is saved first
  before[7] = 0x99;
  UserMem.memTest.startTest = 1;
  UserMem.slow_calc(&UserMem);
  EXPECT_EQ(UserMem.memTest.startTest, 0);
  EXPECT_EQ(UserMem.memTest.testInProgress, 0);
  EXPECT_EQ(UserMem.memTest.testPage, 0);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_OP_OK);
  // Pattern byte 17 is 0x11 (bit 0 set: fails), pattern byte 3 is 0x03 (bit 7 clear: passes).
  std::array<uint8_t, 32> bad{};
  bad[40 / 8] = 1u << (40 % 8);
  EXPECT_EQ(std::vector<uint8_t>(UserMem.memTest.badPages, UserMem.memTest.badPages + 32),
            std::vector<uint8_t>(bad.begin(), bad.end()));
  EXPECT_EQ(UserMem.memTest.errCounter, 1u);
  EXPECT_EQ(data_pages(flash_bytes(flash, 0, kUserFlashBytes)), data_pages(before));
  EXPECT_EQ(UserMem.eepromWritesCnt, 1u + 2u * 256u);
}

TEST_F(UserMemoryTest, RequestsDuringTheTestAreRefusedAndTouchNothing) {
  std::vector<uint8_t> ram(4, 0x3C);
  int16_t code = -1;
  // A request from an interrupt 5 ms into the test (about page 20 of 256).
  fw::host::clock().schedule_in(fw::host::clock().ms_to_ticks(5), [&] {
    UserMem.MemStartAddr = 0;
    UserMem.MCUStartAddr = ram.data();
    UserMem.data_length = 4;
    UserMem.read(&UserMem);
    code = UserMem.receivedCode;
  });
  UserMem.memTest.startTest = 1;
  UserMem.slow_calc(&UserMem);
  EXPECT_EQ(code, USERMEMORY_BUSY);
  EXPECT_EQ(ram, std::vector<uint8_t>(4, 0x3C));
  EXPECT_EQ(flash_bytes(flash, 0, kUserFlashBytes), before);
}

TEST_F(UserMemoryTest, AFlashErrorStopsTheTestRestoresThePageAndFreesTheRequests) {
  struct Row {
    const char* name;
    Op op;
    unsigned nth;
    int16_t code;
    uint16_t page;
  } rows[] = {
      // Per page: erase (test), erase + 256 programs (pattern), erase + 256 programs (restore).
      {"erase of page 3", Op::page_erase, 3 * 3 + 1, USERMEMORY_WRITE_HARDFAULT, 3},
      {"pattern program of page 2", Op::write, 2 * 512 + 100, USERMEMORY_WRITE_HARDFAULT, 2},
      // Per page: 256 reads to save it, 256 to check the pattern.
      {"read-back of page 5", Op::read, 5 * 512 + 256 + 9, USERMEMORY_READ_HARDFAULT, 5},
  };
  for (const Row& row : rows) {
    UserMem = USERMEMORY_DEFAULTS;
    UserMem.init(&UserMem);
    flash.fail(row.op, row.nth);
    UserMem.memTest.startTest = 1;
    UserMem.slow_calc(&UserMem);
    EXPECT_EQ(UserMem.receivedCode, row.code) << row.name;
    EXPECT_EQ(UserMem.memTest.testInProgress, 0) << row.name;
    EXPECT_EQ(UserMem.memTest.testPage, row.page) << row.name;
    EXPECT_EQ(UserMem.memTest.badPages[row.page / 8], 1u << (row.page % 8)) << row.name;
    EXPECT_EQ(flash_bytes(flash, 0, kUserFlashBytes), before) << row.name << ": the page under test was restored";
    EXPECT_EQ(read_bytes(row.page * 256, 2), std::vector<uint8_t>(before.begin() + row.page * 256, before.begin() + row.page * 256 + 2))
        << row.name << ": requests are served again";
  }
}

TEST_F(UserMemoryTest, IfEvenTheRestoreFailsThePageWaitsInTheCacheForTheAutomaticFlush) {
  flash.fail(Op::write, 2 * 512 + 100, 2);  // a byte of page 2's pattern, then the restore's first byte
  UserMem.memTest.startTest = 1;
  UserMem.slow_calc(&UserMem);
  EXPECT_EQ(UserMem.receivedCode, USERMEMORY_WRITE_HARDFAULT);
  EXPECT_EQ(UserMem.memTest.testInProgress, 0);
  EXPECT_EQ(UserMem.PageInCache, 2);
  EXPECT_EQ(UserMem.PageRAM_and_FLASH_IdenticalFlag, 0);
  run_ms(501);
  EXPECT_EQ(data_pages(flash_bytes(flash, 0, kUserFlashBytes)), data_pages(before));
}

#endif

}  // namespace
