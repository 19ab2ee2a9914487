// Board I/O (self-identification inputs, LEDs) and the flash digest.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host/reg_bus.h"
#include "platform/k1921/models/gpio_model.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/flash_md5.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/tests/ctrl_fake.h"

namespace {

using td_fake::ctrl;

// Each test gets its own gpio model, built before SetUp runs, so the pin setup done by init lands
// in fresh registers.
struct Dido : ::testing::Test {
  k1921::model::Gpio gpio;
  void SetUp() override {
    td_fake::reset_all();
    ext_dido.init(&ext_dido);
  }
  // Looks at the port's output register rather than at VD2_Out, because the two differ for one
  // call after a toggle.
  bool led(unsigned pin) const { return (gpio.port(EXT_DIDO_LED_PORT).dataout >> pin) & 1u; }
  // One fast_write call stands for one millisecond; no clock is involved.
  void ms(unsigned n) {
    for (unsigned i = 0; i < n; ++i) ext_dido.fast_write(&ext_dido);
  }
};

TEST_F(Dido, SelfIdentificationInputs) {
  gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, true);
  ext_dido.fast_read(&ext_dido);
  EXPECT_EQ(ext_dido.selfIdent1, 1);
  EXPECT_EQ(ext_dido.selfIdent2, 0);
  gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, true);
  ext_dido.fast_read(&ext_dido);
  EXPECT_EQ(ext_dido.selfIdent2, 1);
  // The comparison is exact, so it also fails if another pin of this port becomes an output.
  EXPECT_EQ(gpio.port(EXT_DIDO_LED_PORT).outen, (1u << 11) | (1u << 12));
}

// Red LED with the protection not ready: toggles at ms 201, 402, ...; shown one ms later.
TEST_F(Dido, RedLedBlinksFastUntilTheProtectionIsReadyThenSlowly) {
  sm_prot.state = PROT_FAIL;
  ms(201);
  EXPECT_EQ(ext_dido.VD2_Out, 1);
  EXPECT_FALSE(led(EXT_DIDO_LED_RED_PIN));
  ms(1);
  EXPECT_TRUE(led(EXT_DIDO_LED_RED_PIN));
  // The count restarted at the toggle on call 201, so calls 202 to 351 bring it to 150, still
  // short of the next fast toggle when the state changes.
  ms(149);  // counter 150
  sm_prot.state = PROT_ON_OK;
  ms(300);  // counter 450: no toggle at 201 any more
  EXPECT_EQ(ext_dido.VD2_Out, 1);
  // The count survives the change of state: 150 + 300 + 51 = 501, the first value past the slow
  // half-period of 500.
  ms(51);  // counter 501
  EXPECT_EQ(ext_dido.VD2_Out, 0);
}

TEST_F(Dido, YellowLedLightsOneMillisecondAfterTheDriveLeavesStop) {
  // A first pass in state 0 settles the LED dark; the next pass still writes that old value to the
  // pin.
  ms(1);
  ctrl.state = 1;
  ms(1);
  EXPECT_FALSE(led(EXT_DIDO_LED_YELLOW_PIN));
  ms(1);
  EXPECT_TRUE(led(EXT_DIDO_LED_YELLOW_PIN));
}

// d must hold 16 bytes; b has room for two digits and the terminator.
std::string hex(const uint8_t* d) {
  std::string s;
  char b[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// The 80-character row spans two 64-byte blocks, so it also covers carrying the state from one
// block to the next.
TEST(Md5, PublishedTestSuite) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Row& r : rows) {
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const uint8_t*>(r.in), static_cast<uint32_t>(std::strlen(r.in)));
    uint8_t d[16];
    MD5Final(d, &c);
    EXPECT_EQ(hex(d), r.want) << r.in;
  }
}

// md5sum's digest of a file, as its 32 hex digits.
std::string md5sum_of(const uint8_t* data, uint32_t n) {
  char path[64];
  // The process ID keeps test processes running in parallel from overwriting each other's file.
  std::snprintf(path, sizeof path, "/tmp/td_flash_%d.bin", static_cast<int>(getpid()));
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return {};
  std::fwrite(data, 1, n, f);
  std::fclose(f);
  const std::string cmd = std::string("md5sum ") + path;
  FILE* p = popen(cmd.c_str(), "r");
  char out[64] = {};
  if (p != nullptr) {
    if (std::fgets(out, sizeof out, p) == nullptr) out[0] = 0;
    pclose(p);
  }
  std::remove(path);
  // md5sum prints the file name after the digest, hence the cut. If the command gave no output,
  // this is an empty string and the caller's comparison fails.
  return std::string(out).substr(0, 32);
}

// The digest of the first 1 MB of flash equals md5sum's of the same bytes taken as one file
// (85bfb9943e6f0cb09f0f52679e9eac2b for byte i = 7 i + i / 256 mod 256), after 1 + 4096 passes.
TEST(FlashMd5, DigestOfTheWholeMainFlashInWrittenOrder) {
  uint8_t* flash = fw::host::chip_memory(0);
  // The i >> 8 term makes neighbouring 256-byte blocks differ, so swapping them changes the
  // digest: byte 0 is 0, but byte 256 is 1792 + 1 = 1793, which is 1 mod 256.
  for (uint32_t i = 0; i < FLASH_MD5_FLASH_SIZE; ++i) flash[i] = static_cast<uint8_t>(i * 7u + (i >> 8));
  EXPECT_EQ(md5sum_of(flash, FLASH_MD5_FLASH_SIZE), "85bfb9943e6f0cb09f0f52679e9eac2b");
  flashMD5 = FLASHMD5_DEFAULTS;
  for (int pass = 0; pass < 4096; ++pass) flashMD5.slow(&flashMD5);
  EXPECT_EQ(flashMD5.state, FLASH_MD5_ALL_IN_PROGRESS);
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[0], 0u);
  flashMD5.slow(&flashMD5);
  EXPECT_EQ(flashMD5.state, FLASH_MD5_FINISHED);
  EXPECT_EQ(flashMD5.currentAddress, FLASH_MD5_FLASH_SIZE);
  // Each word holds its first digest byte at the top, matching the printed digits; a plain
  // little-endian view of the same bytes would give 0x94b9bf85.
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[0], 0x85bfb994u);
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[1], 0x3e6f0cb0u);
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[2], 0x9f0f5267u);
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[3], 0x9e9eac2bu);
  flashMD5.slow(&flashMD5);
  EXPECT_EQ(flashMD5.digest_bl.digest_u32[0], 0x85bfb994u);  // once per start
  // Clears the pattern so that it does not stay in the host's chip memory for later tests.
  std::memset(flash, 0, FLASH_MD5_FLASH_SIZE);
}

}  // namespace
