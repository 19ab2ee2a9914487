// Block-transfer command interface: reservation and its expiry on a wrapping down-counter,
// the data-logger halves in chronological order, freeing the word, and the per-image commands.
#include "canopen/co_bt_interface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "canopen/co_block_transfer.h"
#include "canopen/co_odvars.h"
#include "common/dlog.h"
#include "platform/core/fw_image.h"

namespace {

// Timer ticks per millisecond: TIMER4 at 200 MHz on the I/O module, TIMER2 at 100 MHz else.
constexpr uint32_t kTicksPerMs = FW_IMAGE_DIO ? 200000u : 100000u;

TCo_OdVars g_rec;
#if FW_IMAGE_K1921
TBlockTransfer g_k1921_bt;
#endif
int g_programmer_started;
int g_flash_seen;
const uint16_t* g_sd_data;
#if FW_IMAGE_CONVERTER_BRAKE
uint16_t g_cb_upload[512];
bool g_cb_logger = true;
#endif
uint16_t g_sd_length;

}  // namespace

// This program's board and image behind the interface: they record what it hands over.
void CanBT_ArmFlashProgrammer(TCo_OdVars*) {}
#if FW_IMAGE_K1921
void CanBT_StartFlashProgrammer() { ++g_programmer_started; }
#endif
#if FW_IMAGE_TRACTION_DRIVE
void CanBT_FlashProgramCommandSeen() { ++g_flash_seen; }
#endif
#if FW_IMAGE_CONVERTER_BRAKE
const uint16_t* CanBT_LoggerUploadWords(uint16_t command) {
  if (!g_cb_logger) return nullptr;
  return command == CANBT_INTERFACE_DATALOG1 ? g_cb_upload : g_cb_upload + 256;
}
#endif
#if FW_IMAGE_DIO
void CanBT_SdDataBuffer(const uint16_t** d, uint16_t* n) {
  *d = g_sd_data;
  *n = g_sd_length;
}
#endif

namespace {

class BtInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(static_cast<void*>(&g_rec), 0, sizeof g_rec);
#if FW_IMAGE_K1921
    g_k1921_bt = TBLOCK_TRANSFER_DEFAULTS;
    g_rec.BT = &g_k1921_bt;
#else
    g_rec.BT = TBLOCK_TRANSFER_DEFAULTS;
#endif
    itf = T_CANBT_INTERFACE_DEFAULTS;
#if !FW_IMAGE_CONVERTER_BRAKE
    dlog.buff_num = 0;
    dlog.first_point_written = 0;
#endif
    timer = 0x00000100u;  // wraps within the first millisecond
    g_programmer_started = 0;
    g_flash_seen = 0;
    g_sd_data = nullptr;
    g_sd_length = 0;
#if FW_IMAGE_CONVERTER_BRAKE
    g_cb_logger = true;
#endif
  }
  void ms(int n = 1) {
    for (int i = 0; i < n; ++i) {
      timer -= kTicksPerMs;
      itf.ms_calc(&itf, timer, &g_rec);
    }
  }
  TBlockTransfer& bt() { return *co_channelBlockTransfer(&g_rec); }
  uint16_t& word() { return g_rec.co_blockTransferCommand; }
  // What the transmit-complete interrupt leaves after the last frame.
  void transfer_done() {
    bt().state = CANBT_STATE_FREE;
    bt().tx_status = CANBT_STATUS_SUCCESSFUL;
  }
  TCanBTInterface itf;
  uint32_t timer;
};

TEST_F(BtInterface, ReadReservesAndTheReservationExpires) {
  ms();
  CanBTInterface_callback(&g_rec, CO_CALLBACK_SDO_READ);  // first read answered 0
  EXPECT_EQ(word(), CANBT_INTERFACE_BUSY);               // the second read sees 0x8000
  CanBTInterface_callback(&g_rec, CO_CALLBACK_SDO_READ);
  EXPECT_EQ(word(), CANBT_INTERFACE_BUSY);
  // Entered at the next millisecond; held while state_time <= 750000000 ticks:
  // 3750 ms on the I/O module (200 MHz), 7500 ms on the K1921 boards (100 MHz).
  const int hold_ms = static_cast<int>(CANBT_RESERVATION_TICKS / kTicksPerMs);
  ms(hold_ms);
  EXPECT_EQ(word(), CANBT_INTERFACE_BUSY);
  ms();
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);
  EXPECT_EQ(hold_ms, FW_IMAGE_DIO ? 3750 : 7500);
}

TEST_F(BtInterface, CommandWordRestoredAtPowerUpStartsNothing) {
  word() = CANBT_INTERFACE_DATALOG1;  // as restored from parameter memory
  ms();
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);
  EXPECT_EQ(bt().state, CANBT_STATE_FREE);
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_IDLE);
  // Loaded as default or restored later: cleared by the callback.
  for (uint16_t par : {CO_CALLBACK_DEFAULT, CO_CALLBACK_RESTORED}) {
    word() = CANBT_INTERFACE_FLASH_PROG;
    CanBTInterface_callback(&g_rec, par);
    EXPECT_EQ(word(), CANBT_INTERFACE_FREE) << par;
  }
}

#if FW_IMAGE_CONVERTER_BRAKE
TEST_F(BtInterface, LoggerHalvesComeFromTheImagesOwnLogger) {
  ms();
  word() = CANBT_INTERFACE_DATALOG2;
  ms();
  EXPECT_EQ(bt().TX_source_ptr, g_cb_upload + 256);
  EXPECT_EQ(bt().TX_block_size, 255u);
  g_cb_logger = false;  // no logger words: nothing to send
  transfer_done();
  ms();
  word() = CANBT_INTERFACE_DATALOG1;
  ms();
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_ANY_ERR);
}
#else
TEST_F(BtInterface, LoggerHalvesGoOutInChronologicalOrder) {
  // Channel 3 holds sample s as 0x30000 + s; the capture's oldest sample is 10.
  for (int s = 0; s < 256; ++s) dlog.buff[256 * 3 + s] = 0x30000 + s;
  dlog.buff_num = 3;
  dlog.first_point_written = 10;
  ms();
  word() = CANBT_INTERFACE_DATALOG1;
  ms();
  ASSERT_EQ(bt().tx_status, CANBT_STATUS_BUSY);
  EXPECT_EQ(bt().TX_block_size, 255u);
  auto samples_sent = [&] {
    std::vector<int32_t> v(128);
    std::memcpy(v.data(), bt().TX_source_ptr, 512);
    return v;
  };
  std::vector<int32_t> first = samples_sent();
  for (int i = 0; i < 128; ++i) EXPECT_EQ(first[i], 0x30000 + 10 + i) << i;  // samples 10-137
  ms(5);
  EXPECT_EQ(word(), CANBT_INTERFACE_DATALOG1);  // still busy
  transfer_done();
  ms();
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);

  word() = CANBT_INTERFACE_DATALOG2;
  ms();
  std::vector<int32_t> second = samples_sent();
  for (int i = 0; i < 118; ++i) EXPECT_EQ(second[i], 0x30000 + 138 + i) << i;  // 138-255
  for (int i = 0; i < 10; ++i) EXPECT_EQ(second[118 + i], 0x30000 + i) << i;   // then 0-9
}
#endif

TEST_F(BtInterface, FailedOrTimedOutTransferFreesTheWordToo) {
  ms();
  word() = CANBT_INTERFACE_DATALOG2;
  ms();
  bt().state = CANBT_STATE_FREE;
  bt().tx_status = CANBT_STATUS_TIMEOUT;
  ms();
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);
}

TEST_F(BtInterface, NewCommandDuringATransferRestartsIt) {
  ms();
  word() = CANBT_INTERFACE_DATALOG1;
  ms();
  const uint16_t* first_source = bt().TX_source_ptr;
  word() = CANBT_INTERFACE_DATALOG2;
  ms();
  EXPECT_EQ(bt().TX_source_ptr, first_source + 256);
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_BUSY);
  EXPECT_EQ(word(), CANBT_INTERFACE_DATALOG2);
}

TEST_F(BtInterface, UnknownCommandIsFreedWithinOneMillisecond) {
  ms();
  for (uint16_t cmd : {uint16_t{5}, uint16_t{0x1234}, uint16_t{FW_IMAGE_K1921 ? 4 : 7}}) {
    word() = cmd;
    ms();
    EXPECT_EQ(word(), CANBT_INTERFACE_FREE) << cmd;
    EXPECT_EQ(bt().tx_status, CANBT_STATUS_IDLE) << cmd;
  }
}

#if FW_IMAGE_DIO
TEST_F(BtInterface, SdBufferOfLengthZeroEndsAtOnce) {
  static uint16_t buffer[4] = {1, 2, 3, 4};
  g_sd_data = buffer;
  g_sd_length = 0;
  ms();
  word() = CANBT_SD_DATA;
  ms();
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_ANY_ERR);
  EXPECT_EQ(word(), CANBT_INTERFACE_FREE);
  g_sd_length = 4;
  word() = CANBT_SD_DATA;
  ms();
  EXPECT_EQ(bt().tx_status, CANBT_STATUS_BUSY);
  EXPECT_EQ(bt().TX_source_ptr, buffer);
  EXPECT_EQ(bt().TX_block_size, 3u);
}
#endif

TEST_F(BtInterface, FlashProgrammingCommand) {
  ms();
  word() = CANBT_INTERFACE_FLASH_PROG;
  // 1 ms step, then the background step; on the K1921 boards the programmer starts once the
  // command has been held for more than 15000000 ticks (150 ms).
  ms(150);
  itf.slow_calc(&itf);
  EXPECT_EQ(g_programmer_started, 0);
  ms();
  itf.slow_calc(&itf);
  EXPECT_EQ(g_programmer_started, FW_IMAGE_K1921 ? 1 : 0);
  EXPECT_EQ(word(), CANBT_INTERFACE_FLASH_PROG);
  // Only the traction drive reacts to the command in its 1 ms and background steps.
  EXPECT_EQ(g_flash_seen, FW_IMAGE_TRACTION_DRIVE ? 151 + 2 : 0);
}

}  // namespace
