// The EEPROM parameter memory on the I2C controller model with a 24LC256 on its bus.
#include "dio_module/i2cmem.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/param_memory.h"
#include "platform/gd32/models/i2c_eeprom_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/vclock.h"

using gd32::model::I2cEeprom;

namespace {

fw::host::VClock& vclk() { return fw::host::clock(); }

class I2cMem : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    vclk().set_hz(200000000u);
    // The driver object is global, so its counters and error are put back to defaults before each
    // test. The models are fixture members and already exist when init runs.
    i2cmem = Ti2cMem I2CMEM_DEFAULTS;
    i2cmem.init(&i2cmem);
  }
  // The driver takes its request from fields and leaves the result in i2cmem.error. The length is
  // in bytes although the buffer holds words, so the vector needs at least half as many words,
  // rounded up.
  void write(uint16_t address, std::vector<uint16_t>& words, uint16_t bytes) {
    i2cmem.spiaddr = address;
    i2cmem.startaddr = words.data();
    i2cmem.data_length = bytes;
    i2cmem.write(&i2cmem);
  }
  void read(uint16_t address, std::vector<uint16_t>& words, uint16_t bytes) {
    i2cmem.spiaddr = address;
    i2cmem.startaddr = words.data();
    i2cmem.data_length = bytes;
    i2cmem.read(&i2cmem);
  }

  // Must stay declared before eeprom, which receives a pointer to this buffer when it is
  // constructed. The 0xFF fill makes bytes that were not written recognisable.
  std::vector<uint8_t> storage = std::vector<uint8_t>(I2cEeprom::kSize, 0xFF);
  gd32::model::System sys;
  I2cEeprom eeprom{sys, storage.data()};
};

TEST_F(I2cMem, WriteAcrossPagesIsSplitAtPageEnds) {
  std::vector<uint16_t> words(50);
  // Packs the words so that byte n of the request has the value n: word 49 is 0x6362, giving bytes
  // 98 and 99.
  for (unsigned i = 0; i < 50; ++i) words[i] = static_cast<uint16_t>((2 * i + 1) << 8 | (2 * i));
  write(0x3FF0, words, 100);
  EXPECT_EQ(i2cmem.error, 0);
  // Pages are 64 bytes. From 0x3FF0 there are 16 bytes to the page end, then a full page, then the
  // remaining 20. An unsplit write would wrap round inside the first page.
  const std::vector<I2cEeprom::PageWrite> expected = {{0x3FF0, 16}, {0x4000, 64}, {0x4040, 20}};
  EXPECT_EQ(eeprom.page_writes(), expected);
  for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(storage[0x3FF0 + i], i) << i;
  EXPECT_EQ(storage[0x3FF0 + 100], 0xFF);
  // Three page writes still count as one attempt, because the counter follows the request.
  EXPECT_EQ(i2cmem.W_counter, 1u);
  EXPECT_EQ(i2cmem.W_errors, 0u);
}

TEST_F(I2cMem, OddLengthWritesLowBytesFirst) {
  std::vector<uint16_t> words = {0x2211, 0x4433};
  write(0x0100, words, 3);
  EXPECT_EQ(storage[0x100], 0x11);
  // The third byte is the low half of the second word. Its high half, 0x44, must not reach the
  // bus, so 0x103 stays erased.
  EXPECT_EQ(storage[0x101], 0x22);
  EXPECT_EQ(storage[0x102], 0x33);
  EXPECT_EQ(storage[0x103], 0xFF);
}

TEST_F(I2cMem, ReadingOneByteSendsNoAcknowledgeAndKeepsTheHighHalf) {
  storage[0x200] = 0x5A;
  std::vector<uint16_t> words = {0xABCD};
  read(0x200, words, 1);
  EXPECT_EQ(i2cmem.error, 0);
  // Only the low half, 0xCD, is replaced. A driver that stored a whole word would overwrite the
  // neighbouring byte of the caller's buffer.
  EXPECT_EQ(words[0], 0xAB5A);
  EXPECT_FALSE(eeprom.last_read_byte_acknowledged());
}

TEST_F(I2cMem, ReadBackAcrossPagesThroughTheParameterMemoryPort) {
  std::vector<uint8_t> bytes(300);
  // The pattern repeats only after 256 bytes, so data displaced by a page shows up. Address 3000
  // lies 56 bytes into its page, so the 300 bytes split as 8, four times 64, and 36.
  for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  ASSERT_EQ(fw::param_memory::write(3000, bytes.data(), 300), 0);
  std::vector<uint8_t> back(300, 0);
  ASSERT_EQ(fw::param_memory::read(3000, back.data(), 300), 0);
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(eeprom.last_read_byte_acknowledged()) << "the last byte of a read is not acknowledged";
}

TEST_F(I2cMem, NoEepromOnTheBus) {
  eeprom.set_present(false);
  std::vector<uint16_t> words = {0x1111, 0x2222};
  read(0x10, words, 4);
  // A failed read reports 2, while a failed write reports I2CMEM_ERR_NO_ADDSEND. Both give up
  // after five attempts, each counted as an error.
  EXPECT_EQ(i2cmem.error, 2);
  EXPECT_EQ(i2cmem.R_errors, 5u);
  EXPECT_EQ(i2cmem.R_counter, 5u);
  write(0x10, words, 4);
  EXPECT_EQ(i2cmem.error, I2CMEM_ERR_NO_ADDSEND);
  EXPECT_EQ(i2cmem.W_errors, 5u);
  EXPECT_EQ(i2cmem.W_counter, 5u);
  EXPECT_EQ(storage[0x10], 0xFF);
}

TEST_F(I2cMem, RefusedAddressesAreRetriedAndCounted) {
  struct Row {
    const char* name;
    unsigned refusals;
    uint32_t attempts;
    uint16_t errors;
    int16_t error;
  };
  // Attempts are refusals plus the one that succeeds, up to five: four refusals give 5 attempts, 4
  // errors and a final error of 0.
  const Row rows[] = {{"first attempt refused", 1, 2, 1, 0},
                      {"four refused, fifth succeeds", 4, 5, 4, 0},
                      {"all five refused", 5, 5, 5, I2CMEM_ERR_NO_ADDSEND}};
  for (const Row& r : rows) {
    // The counters accumulate over requests, so each row starts them from zero.
    i2cmem.W_counter = i2cmem.R_counter = 0;
    i2cmem.W_errors = i2cmem.R_errors = 0;
    std::vector<uint16_t> words = {0x3412, 0x7856};
    eeprom.refuse_next_addresses(r.refusals);
    write(0x40, words, 4);
    EXPECT_EQ(i2cmem.W_counter, r.attempts) << r.name;
    EXPECT_EQ(i2cmem.W_errors, r.errors) << r.name;
    EXPECT_EQ(i2cmem.error, r.error) << r.name;
    // Checked only on success, because the failing row would still find 0x78 left by the rows
    // before it.
    if (r.error == 0) {
      EXPECT_EQ(storage[0x43], 0x78) << r.name;
    }
    // Lets the write cycle finish. Otherwise the busy EEPROM would refuse addresses too, and the
    // difference below would exceed the requested refusals.
    vclk().advance(vclk().ms_to_ticks(10));
    eeprom.refuse_next_addresses(r.refusals);
    std::vector<uint16_t> back = {0, 0};
    const uint32_t n0 = eeprom.nacked_addresses();
    read(0x40, back, 4);
    EXPECT_EQ(eeprom.nacked_addresses() - n0, r.refusals) << r.name;
    EXPECT_EQ(i2cmem.R_counter, r.attempts) << r.name;
    EXPECT_EQ(i2cmem.R_errors, r.errors) << r.name;
    EXPECT_EQ(i2cmem.error, r.error == 0 ? 0 : 2) << r.name;
  }
}

// A page write waits for the write cycle by acknowledge polling: t=0 data · t≈5 ms ready.
TEST_F(I2cMem, PageWriteWaitsForTheWriteCycle) {
  // 32 words are exactly one page from address 0, so a single write cycle is measured.
  std::vector<uint16_t> words(32, 0x0101);
  const uint64_t t0 = vclk().now();
  write(0, words, 64);
  const uint64_t took = vclk().now() - t0;
  EXPECT_GE(took, vclk().us_to_ticks(I2cEeprom::kWriteCycleUs));
  EXPECT_LT(took, vclk().us_to_ticks(I2cEeprom::kWriteCycleUs + 8000));
  EXPECT_GT(eeprom.nacked_addresses(), 0u) << "the EEPROM refused its address while busy";
  // Refusals while polling a busy EEPROM are normal waiting and are not counted as errors.
  EXPECT_EQ(i2cmem.W_errors, 0u);
}

TEST_F(I2cMem, ZeroLengthRequestTouchesNothing) {
  std::vector<uint16_t> words = {0};
  write(0x10, words, 0);
  EXPECT_EQ(i2cmem.error, 0);
  // An empty request succeeds without even a start condition on the bus.
  EXPECT_EQ(eeprom.starts(), 0u);
  EXPECT_EQ(i2cmem.W_counter, 0u);
}

// Does not use the fixture, because its storage vector would end with the test's objects. Here the
// model gets no buffer and keeps its contents in a region that outlives it. The inner scope
// destroys the first model before the second is built.
TEST(I2cMemPersistence, ContentsSurviveANewModelOnTheSameRegion) {
  vclk().restart();
  vclk().set_hz(200000000u);
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  {
    gd32::model::System sys;
    I2cEeprom eeprom{sys};
    i2cmem = Ti2cMem I2CMEM_DEFAULTS;
    i2cmem.init(&i2cmem);
    ASSERT_EQ(fw::param_memory::write(6500, data.data(), 5), 0);
  }
  gd32::model::System sys;
  I2cEeprom eeprom{sys};
  // The second System has fresh controller registers, so the driver must set them up again before
  // reading.
  i2cmem.init(&i2cmem);
  std::vector<uint8_t> back(5, 0);
  ASSERT_EQ(fw::param_memory::read(6500, back.data(), 5), 0);
  EXPECT_EQ(back, data);
}

}  // namespace
