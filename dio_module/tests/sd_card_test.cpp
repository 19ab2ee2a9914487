// The SD-card block driver on the SPI model with a card in SPI mode, through the FAT layer on
// images that mkfs.fat and mtools made or judge.
#include "dio_module/SD_files/sd_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fatfs/diskio.h"
#include "platform/fatfs/ff.h"
#include "platform/fatfs/tests/fat_tools.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/spi_sd_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/vclock.h"

using gd32::model::SpiSdCard;
using Kind = SpiSdCard::Kind;

namespace {

// Runs the driver against a modelled card backed by an image file, entering through FatFs, the
// disk functions or the start-up sequence. The globals below take the place of the card manager:
// sd_card_port points at them, so the driver reports status, failure counts and journal lines
// there. A test normally makes an image, calls start() to insert and initialise the card, and then
// checks data, the card's command log or the journal. Driver variables are global and outlive a
// test, so they are reset in SetUp and again between cards of different kinds.
fw::host::VClock& vclk() { return fw::host::clock(); }

// The card manager's fields and the journal, as the card manager binds them.
uint8_t g_status = SD_UNDEFINED;
// Non-zero marks a pending re-initialisation, which makes the next start forget the card's
// capacity class and use the long attempt limit.
int16_t g_reinit = 0;
// g_long_fail counts failed start-up phases in a row, and g_enable drops to 0 at the eleventh.
// g_version is 1 or 2 once the registers are read, 0 before.
uint16_t g_long_fail = 0, g_enable = 1, g_version = 0;
std::vector<std::string> g_journal;
// Copies the text, so the entry does not depend on the caller's buffer.
void journal(const char* text) { g_journal.emplace_back(text); }

void bind_port() {
  g_status = SD_UNDEFINED;
  g_reinit = 0;
  g_long_fail = 0;
  g_enable = 1;
  g_version = 0;
  g_journal.clear();
  sd_card_port = TSdCardPort{&g_status, &g_reinit, &g_long_fail, &g_enable, &g_version, journal};
}

// Driver variables as at load.
void driver_at_load() {
  response = DUMMY_DATA;
  crc_enabled = 1;
  data_manipulation = 1;
  high_capacity = 0;
  // The limit for a first start; a successful start lowers it to 50, which would otherwise carry
  // over to the next card.
  REPEAT_SEND_OP_COND = 10000;
  for (auto& c : csd_contents) c = 0;
  SECTOR_NUM = 0;
}

const char* kind_name(Kind k) { return k == Kind::v1_standard ? "v1" : k == Kind::v2_standard ? "v2sc" : "v2hc"; }

class SdCard : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    bind_port();
    driver_at_load();
  }
  void TearDown() override {
    // FatFs keeps a pointer to the mounted FATFS, a local of the test, and an ASSERT that returns
    // early skips the test's own unmount.
    f_mount(nullptr, "", 0);
    card.reset();
  }
  // A card of `mb` megabytes formatted by mkfs.fat.
  std::string formatted_image(uint32_t mb) {
    const std::string img = dir.path("card.img");
    // mkfs.fat -C refuses to create a file that already exists.
    fattest::run("rm -f " + fattest::quote(img));
    // The size is given in 1024-byte blocks, so 64 MB is 65536.
    const auto r = fattest::run("mkfs.fat -C " + fattest::quote(img) + " " + std::to_string(mb * 1024) + " >/dev/null");
    // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(r.status, 0) << r.out;
    return img;
  }
  std::string blank_image(uint32_t mb) {
    const std::string img = dir.path("blank.img");
    // Counted in 512-byte sectors, 2048 to the megabyte: 32 MB is 65536.
    fattest::make_blank(img, static_cast<uint64_t>(mb) * 2048u);
    return img;
  }
  void insert(const std::string& img, Kind kind) { card = std::make_unique<SpiSdCard>(sys, img, kind); }
  // What the card manager's Init does: pins, chip select once, SPI, start-up, registers.
  void card_manager_init() {
    sd_board_setup_port();
    // Set before the start-up, which reports failure by changing it; an unchanged SD_INIT
    // afterwards means success.
    g_status = SD_INIT;
    sd_initialization();
    if (g_status != SD_INIT) return;
    // The top two bits of the first CSD byte give the structure version: 0x40 >> 6 is 1, stored as
    // version 2, and 0x00 gives version 1.
    g_version = (sd_board_read_registers() >> 6) == 1 ? 2 : 1;
  }
  void start(const std::string& img, Kind kind) {
    insert(img, kind);
    card_manager_init();
    // A failure here returns from start() only; the calling test goes on.
    ASSERT_EQ(g_status, SD_INIT) << kind_name(kind);
    // disk_status answers STA_NOINIT while the status is SD_INIT, so FatFs could not mount without
    // this step.
    g_status = SD_WORK;
  }

  // Members are destroyed in reverse order, so the card goes before the system it is attached to
  // and the directory that holds its image.
  fattest::Scratch dir;
  gd32::model::System sys;
  std::unique_ptr<SpiSdCard> card;
};

TEST(SdCrc, KnownValues) {
  // Each 16-bit word carries its byte in the upper half, and so does the CRC result: 0x9500 is
  // CRC7 0x4A shifted left once with the end bit set.
  const Uint16 go_idle[5] = {GO_IDLE_STATE, 0, 0, 0, 0};
  EXPECT_EQ(sd_crc7(go_idle), 0x9500);
  const Uint16 if_cond[5] = {SEND_IF_COND, 0, 0, 0x0100, 0xAA00};
  EXPECT_EQ(sd_crc7(if_cond), 0x8700);
  Uint16 crc = 0;
  for (int i = 0; i < 512; ++i) crc = sd_crc16(crc, 0xFF00);
  EXPECT_EQ(crc, 0x7FA1);
}

TEST_F(SdCard, ReadsAFileThatMcopyWroteOnEveryKindOfCard) {
  const std::string img = formatted_image(64);
  // 20000 bytes are 39 whole sectors and 32 bytes, so the last sector is only partly used.
  const std::vector<uint8_t> data = fattest::pattern(7, 20000);
  const std::string host = dir.path("data.bin");
  fattest::write_host_file(host, data);
  ASSERT_EQ(fattest::run("mcopy " + fattest::mimg(img) + " " + fattest::quote(host) + " ::/DATA.BIN").status, 0);
  for (Kind kind : {Kind::v1_standard, Kind::v2_standard, Kind::v2_high}) {
    driver_at_load();
    start(img, kind);
    EXPECT_EQ(high_capacity, kind == Kind::v2_high ? 1u : 0u) << kind_name(kind);
    FATFS fs{};
    ASSERT_EQ(f_mount(&fs, "", 1), FR_OK) << kind_name(kind);
    FRESULT res;
    EXPECT_EQ(fattest::read_file("/DATA.BIN", &res), data) << kind_name(kind);
    EXPECT_EQ(res, FR_OK);
    f_mount(nullptr, "", 0);
    EXPECT_TRUE(card->crc_checking()) << "the driver switched the card's CRC checking on";
    // The message is evaluated only on failure, when the journal has an entry for front() to
    // return.
    EXPECT_TRUE(g_journal.empty()) << g_journal.front();
  }
}

TEST_F(SdCard, FormatThenWriteIsAcceptedByFsckAndReadByMtools) {
  const std::string img = blank_image(32);
  start(img, Kind::v2_high);
  FATFS fs{};
  // Option 0 postpones the real mount: the blank image has no file system yet, but f_mkfs needs a
  // registered work area.
  ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
  ASSERT_EQ(f_mkfs("", 1, 0), FR_OK);  // no partition table: the tools read the volume at 0
  ASSERT_EQ(f_mkdir("/LOGEVENT"), FR_OK);
  const std::vector<uint8_t> data = fattest::pattern(3, 70000);  // runs of sectors
  ASSERT_EQ(fattest::write_file("/LOGEVENT/J1.TXT", data), FR_OK);
  f_mount(nullptr, "", 0);
  const fattest::Cmd fsck = fattest::fsck(img);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
  bool ok = false;
  EXPECT_EQ(fattest::mread(img, "/LOGEVENT/J1.TXT", &ok), data);
  EXPECT_TRUE(ok);
}

TEST_F(SdCard, OneSectorReadsSingleBlockAndARunReadsMultipleWithStop) {
  const std::string img = formatted_image(16);
  start(img, Kind::v2_standard);
  std::vector<uint8_t> buf(3 * 512);
  card->clear_commands();
  ASSERT_EQ(disk_read(0, buf.data(), 5, 1), RES_OK);
  EXPECT_EQ(card->commands(), std::vector<uint8_t>{17});
  EXPECT_EQ(card->arguments(), std::vector<uint32_t>{5u * 512u}) << "standard capacity: byte address";
  // The log accumulates, so it is emptied to leave only the commands of the next read.
  card->clear_commands();
  ASSERT_EQ(disk_read(0, buf.data(), 5, 3), RES_OK);
  // CMD18 opens the run and CMD12 ends it; one command pair serves all three sectors.
  EXPECT_EQ(card->commands(), (std::vector<uint8_t>{18, 12}));
  std::vector<uint8_t> direct(3 * 512);
  FILE* f = fopen(img.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 5 * 512, SEEK_SET);
  ASSERT_EQ(fread(direct.data(), 1, direct.size(), f), direct.size());
  fclose(f);
  EXPECT_EQ(buf, direct);
}

TEST_F(SdCard, AddressingByCardKind) {
  struct Row {
    Kind kind;
    uint32_t expected_argument;
  };
  const std::string img = formatted_image(16);
  // Sector 9 is sent as byte address 4608 to standard-capacity cards and as plain 9 to a
  // high-capacity one.
  for (const Row& r : {Row{Kind::v1_standard, 9u * 512u}, Row{Kind::v2_standard, 9u * 512u}, Row{Kind::v2_high, 9u}}) {
    driver_at_load();
    start(img, r.kind);
    std::vector<uint8_t> buf(512);
    card->clear_commands();
    ASSERT_EQ(disk_read(0, buf.data(), 9, 1), RES_OK);
    EXPECT_EQ(card->arguments().at(0), r.expected_argument) << kind_name(r.kind);
  }
}

TEST_F(SdCard, IdleCardAttemptsByReinitialisationState) {
  const std::string img = formatted_image(16);
  insert(img, Kind::v2_high);
  // More idle answers than any attempt limit, so the start can end only by running out of
  // attempts.
  card->set_idle_answers(0xFFFFFFFFu);
  card_manager_init();
  EXPECT_EQ(g_status, SD_FAIL);
  EXPECT_EQ(card->op_cond_answers(), 10000u) << "first start after power-up";
  ASSERT_FALSE(g_journal.empty());
  EXPECT_EQ(g_journal.back(), "Ошибка команды APP_CMD") << "version 2 journals this line for the phase";
  // A card that then starts: 50 attempts from now on.
  card->set_idle_answers(card->op_cond_answers() + 2);
  card_manager_init();
  ASSERT_EQ(g_status, SD_INIT);
  EXPECT_EQ(REPEAT_SEND_OP_COND, 50u);
  card->set_idle_answers(0xFFFFFFFFu);
  // The card's answer counter keeps running across starts, so each start is measured as a
  // difference.
  uint32_t before = card->op_cond_answers();
  card_manager_init();
  EXPECT_EQ(card->op_cond_answers() - before, 50u);
  EXPECT_EQ(high_capacity, 1u) << "kept without a pending re-initialisation";
  // The pending flag brings back the limit of 10000 and clears the capacity class that the
  // previous failed start had kept.
  g_reinit = 1;
  before = card->op_cond_answers();
  card_manager_init();
  EXPECT_EQ(card->op_cond_answers() - before, 10000u);
  EXPECT_EQ(high_capacity, 0u);
}

TEST_F(SdCard, EleventhFailedPhaseInARowClearsEnableAndASuccessRestartsTheCount) {
  const std::string img = formatted_image(16);
  insert(img, Kind::v1_standard);
  card->set_op_cond_illegal(true);
  for (int i = 1; i <= 10; ++i) card_manager_init();
  EXPECT_EQ(g_long_fail, 10u);
  EXPECT_EQ(g_enable, 1u);
  EXPECT_EQ(g_journal.back(), "Ошибка команды SD_SEND_OP_COND");
  card->set_op_cond_illegal(false);
  card_manager_init();
  EXPECT_EQ(g_status, SD_INIT);
  EXPECT_EQ(g_long_fail, 0u);
  card->set_op_cond_illegal(true);
  // Twenty failures in total by now; enable is still 1 only because the success between them set
  // the count to zero.
  for (int i = 1; i <= 10; ++i) card_manager_init();
  EXPECT_EQ(g_enable, 1u);
  card_manager_init();
  EXPECT_EQ(g_long_fail, 11u);
  EXPECT_EQ(g_enable, 0u);
}

TEST_F(SdCard, Version1CardWithWrongOcrVoltageFailsAtOnce) {
  const std::string img = formatted_image(16);
  insert(img, Kind::v1_standard);
  card->set_ocr_voltage_byte(0x80);
  card_manager_init();
  EXPECT_EQ(g_status, SD_FAIL);
  // The sequence stops at the OCR read (58): no start-up attempts follow, and this failure leaves
  // no journal line.
  EXPECT_EQ(card->commands(), (std::vector<uint8_t>{0, 59, 8, 58}));
  EXPECT_TRUE(g_journal.empty());
}

TEST_F(SdCard, SingleBlockWithBadCrcFailsAfterTheDataTokenLimit) {
  const std::string img = formatted_image(16);
  start(img, Kind::v2_standard);
  // One bad block is enough: a single-block read is not requested again, so the wait for another
  // data token runs out and adds the second journal line.
  card->corrupt_read_crc(1);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(disk_read(0, buf.data(), 3, 1), RES_PARERR);
  EXPECT_EQ(g_journal, (std::vector<std::string>{"Ошибка контрольной суммы чтения", "Ошибка DUMMY_DATA для чтения"}));
  EXPECT_EQ(g_status, SD_FAIL);
}

TEST_F(SdCard, RunWithABadBlockIsReadAgainFromItsStart) {
  const std::string img = formatted_image(16);
  start(img, Kind::v2_high);
  std::vector<uint8_t> want(4 * 512);
  FILE* f = fopen(img.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 40 * 512, SEEK_SET);
  ASSERT_EQ(fread(want.data(), 1, want.size(), f), want.size());
  fclose(f);
  card->corrupt_read_crc(1);  // the first block of the run
  // The 0xEE fill makes bytes the driver never stored stand out in the comparison.
  std::vector<uint8_t> buf(4 * 512, 0xEE);
  card->clear_commands();
  ASSERT_EQ(disk_read(0, buf.data(), 40, 4), RES_OK);
  EXPECT_EQ(buf, want) << "every block in its place";
  // The bad run is stopped and a whole new one is opened, rather than continuing from the next
  // block.
  EXPECT_EQ(card->commands(), (std::vector<uint8_t>{18, 12, 18, 12}));
}

TEST_F(SdCard, RejectedBlockOfAMultipleWriteIsWrittenAgainInItsPlace) {
  const std::string img = formatted_image(16);
  start(img, Kind::v2_standard);
  // A pattern across all three blocks, so a retry that landed one sector off would show when read
  // back.
  std::vector<uint8_t> data = fattest::pattern(11, 3 * 512);
  card->reject_written_blocks(1);
  ASSERT_EQ(disk_write(0, data.data(), 100, 3), RES_OK);
  std::vector<uint8_t> back(3 * 512);
  ASSERT_EQ(disk_read(0, back.data(), 100, 3), RES_OK);
  EXPECT_EQ(back, data);
}

TEST_F(SdCard, SingleBlockRejectedTwentyTimesIsJournaledAndFails) {
  const std::string img = formatted_image(16);
  start(img, Kind::v2_high);
  // Well above the retry limit, so no attempt can succeed.
  card->reject_written_blocks(1000);
  const std::vector<uint8_t> data = fattest::pattern(5, 512);
  EXPECT_EQ(disk_write(0, data.data(), 200, 1), RES_PARERR);
  EXPECT_EQ(g_journal, std::vector<std::string>{"Ошибка записи на карту"});
  EXPECT_EQ(g_status, SD_FAIL);
  // Chip select is high again: the failure path must release the card too.
  EXPECT_TRUE(sys.output_level(GPIOD, SD_CS_PIN));
}

TEST_F(SdCard, SectorCountFromTheCsd) {
  struct Row {
    const char* name;
    uint16_t version;
    std::vector<uint8_t> csd;  // bytes 0-10
    DWORD sectors;
    DRESULT result;
  };
  // Version 1 multiplies (C_SIZE + 1) by 2^(MULT + 2) blocks: 4096 x 512 = 2097152, doubled to
  // 4194304 when bytes 5's low digit 0xA makes blocks 1024 bytes long. Version 2 counts units of
  // 1024 sectors: 0x3B37 is 15159, giving 15160 x 1024 = 15523840. The last row needs C_SIZE bits
  // from byte 7, which a 16-bit value would lose.
  const Row rows[] = {
      {"nothing read yet", 0, {}, 0, RES_PARERR},
      {"v1 C_SIZE 4095, MULT 7, 512-byte blocks", 1, {0, 0, 0, 0, 0, 0x59, 0x03, 0xFF, 0xC0, 0x03, 0x80}, 2097152, RES_OK},
      {"v1 2 GB with 1024-byte blocks", 1, {0, 0, 0, 0, 0, 0x5A, 0x03, 0xFF, 0xC0, 0x03, 0x80}, 4194304, RES_OK},
      {"v2 8 GB", 2, {0x40, 0, 0, 0, 0, 0x59, 0, 0x00, 0x3B, 0x37, 0}, (0x3B37u + 1u) * 1024u, RES_OK},
      {"v2 64 GB: C_SIZE above 16 bits", 2, {0x40, 0, 0, 0, 0, 0x59, 0, 0x01, 0xDC, 0xFF, 0}, (0x1DCFFu + 1u) * 1024u, RES_OK},
  };
  for (const Row& r : rows) {
    for (auto& c : csd_contents) c = 0;
    for (size_t i = 0; i < r.csd.size(); ++i) csd_contents[i] = r.csd[i];
    g_version = r.version;
    // A filler that no row expects, so the first row proves that the driver stores 0 even when it
    // returns an error.
    DWORD n = 0xDEADBEEF;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &n), r.result) << r.name;
    EXPECT_EQ(n, r.sectors) << r.name;
  }
  DWORD untouched = 7;
  EXPECT_EQ(disk_ioctl(0, CTRL_SYNC, &untouched), RES_OK);
  EXPECT_EQ(untouched, 7u);
}

TEST_F(SdCard, DiskStatusIsReadyInEveryStateButInit) {
  // No card is inserted in this test: both answers come from the status variable, and even SD_FAIL
  // counts as ready.
  for (uint8_t s : {SD_UNDEFINED, SD_INIT, SD_FAIL, SD_WORK, SD_STOP}) {
    g_status = s;
    EXPECT_EQ(disk_status(0), s == SD_INIT ? STA_NOINIT : 0) << int(s);
    EXPECT_EQ(disk_initialize(0), s == SD_INIT ? STA_NOINIT : 0) << int(s);
  }
}

TEST_F(SdCard, AbsentCardJournalsGoIdle) {
  const std::string img = formatted_image(16);
  insert(img, Kind::v2_high);
  card->set_present(false);
  card_manager_init();
  EXPECT_EQ(g_status, SD_FAIL);
  EXPECT_EQ(g_journal, std::vector<std::string>{"Ошибка команды GO_IDLE_STATE"});
  EXPECT_TRUE(sys.output_level(GPIOD, SD_CS_PIN)) << "deselected after the failure";
}

}  // namespace
