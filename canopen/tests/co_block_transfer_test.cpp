// Block transfer: the stream framing and CRC against an independent CRC-16/MODBUS, the
// statuses of sending and receiving, and completion on buses of any speed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "canopen/co_block_transfer.h"
#include "platform/core/cortex_m.h"
#include "platform/host/nvic_model.h"
#include "platform/host/preempt.h"

using namespace fw::host;

namespace {

// CRC-16/MODBUS the textbook way, byte by byte.
uint16_t modbus_crc(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

uint16_t modbus_crc_of_words(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return modbus_crc(bytes);
}

using Frame = std::array<uint8_t, 8>;

constexpr int kTxIrq = 3;

// One channel's block-transfer record and a bus behind it. The bus either completes each
// frame at once (the transmit-complete interrupt is raised inside the send, so it runs as
// soon as the sender unmasks) or only when the test says so.
struct Bus {
  TBlockTransfer bt = TBLOCK_TRANSFER_DEFAULTS;
  bool instant = false;
  bool refuse = false;
  bool in_flight = false;
  std::vector<Frame> sent;
  std::deque<Frame> incoming;
  BlockTransferLink link{send, read, this};

  static uint16_t send(void* ctx, const uint8_t* data) {
    auto* b = static_cast<Bus*>(ctx);
    if (b->refuse) return 1;
    EXPECT_FALSE(b->in_flight) << "a frame was handed over while another was with the controller";
    Frame f;
    std::memcpy(f.data(), data, 8);
    b->sent.push_back(f);
    b->in_flight = true;
    if (b->instant) NVIC_SetPendingIRQ(kTxIrq);
    return 0;
  }
  static uint16_t read(void* ctx, uint8_t* data) {
    auto* b = static_cast<Bus*>(ctx);
    if (b->incoming.empty()) return 1;
    std::memcpy(data, b->incoming.front().data(), 8);
    b->incoming.pop_front();
    return 0;
  }
  // The frame with the controller has gone out.
  void complete() {
    ASSERT_TRUE(in_flight);
    in_flight = false;
    BT_TxISR(bt, link);
  }
  void ms() { BT_SM(bt, link); }

  std::vector<uint16_t> words() const {
    std::vector<uint16_t> w;
    for (const Frame& f : sent)
      for (int k = 0; k < 4; ++k) w.push_back(static_cast<uint16_t>(f[2 * k] | (f[2 * k + 1] << 8)));
    return w;
  }
};

Bus* g_bus = nullptr;
fw::Vector g_table[16 + 8];
void tx_isr() {
  g_bus->in_flight = false;
  BT_TxISR(g_bus->bt, g_bus->link);
}

class BlockTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    nvic().reset();
    disarm_preempts();
    for (auto& v : g_table) v = nullptr;
    g_table[16 + kTxIrq] = tx_isr;
    fw::set_vector_table(g_table);
    NVIC_EnableIRQ(kTxIrq);
    g_bus = &bus;
  }
  void TearDown() override { disarm_preempts(); }
  Bus bus;
};

std::vector<uint16_t> pattern(unsigned n) {
  std::vector<uint16_t> d(n);
  for (unsigned i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(0x9E37u * (i + 1) ^ (i << 3));
  return d;
}

TEST(Crc16, ReferenceAndStepAgreeWithTheStandardCheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(modbus_crc(std::vector<uint8_t>(text, text + 9)), 0x4B37);
  EXPECT_EQ(MagicNumber, 0xA001);
  // The word step equals the byte reference over (low byte, high byte).
  EXPECT_EQ(CRC16calc(0xFFFF, 0x0000), modbus_crc({0x00, 0x00}));
  const std::vector<uint16_t> words = pattern(37);
  uint16_t crc = 0xFFFF;
  for (uint16_t w : words) crc = CRC16calc(crc, w);
  EXPECT_EQ(crc, modbus_crc_of_words(words));
}

// A bus of moderate speed: three frames complete between two milliseconds.
class Framing : public BlockTransfer, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Framing, StreamIsLengthDataCrcAndZeroPadding) {
  const unsigned n = GetParam();
  std::vector<uint16_t> data = pattern(n);
  BT_InitTX(bus.bt, static_cast<uint16_t>(n), data.data());
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_BUSY);
  const unsigned frames = (n + 2 + 3) / 4;
  int ms = 0;
  while (bus.bt.tx_status == CANBT_STATUS_BUSY && ms < 100) {
    bus.ms();
    ++ms;
    for (int k = 0; k < 3 && bus.in_flight; ++k) bus.complete();
  }
  ASSERT_EQ(bus.bt.tx_status, CANBT_STATUS_SUCCESSFUL);
  EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE);
  ASSERT_EQ(bus.sent.size(), frames);
  const std::vector<uint16_t> w = bus.words();
  EXPECT_EQ(w[0], n - 1);
  EXPECT_EQ(std::vector<uint16_t>(w.begin() + 1, w.begin() + 1 + n), data);
  EXPECT_EQ(w[n + 1], modbus_crc_of_words(data));
  for (size_t i = n + 2; i < w.size(); ++i) EXPECT_EQ(w[i], 0) << "padding word " << i;
  // The outcome is readable until the next millisecond, then the record is free again.
  bus.ms();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_IDLE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Framing, ::testing::Values(1u, 2u, 3u, 256u));

TEST_F(BlockTransfer, SizeOutsideOneTo256IsRefusedAtOnce) {
  std::vector<uint16_t> data = pattern(300);
  for (unsigned n : {0u, 257u}) {
    BT_InitTX(bus.bt, static_cast<uint16_t>(n), data.data());
    EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_ANY_ERR) << n;
    EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE) << n;
    bus.ms();
    EXPECT_TRUE(bus.sent.empty()) << n;
  }
}

TEST_F(BlockTransfer, WithoutCompletionsTheTransferTimesOutAfter500ms) {
  // ms 1: entry, first frame handed over, 7 more queued; no completion ever.
  // ms 1 .. 501: busy (state_time 0 .. 500); ms 502: state_time 501 > 500 -> status 3.
  std::vector<uint16_t> data = pattern(256);
  BT_InitTX(bus.bt, 256, data.data());
  for (int ms = 1; ms <= 501; ++ms) {
    bus.ms();
    ASSERT_EQ(bus.bt.tx_status, CANBT_STATUS_BUSY) << "ms " << ms;
  }
  bus.ms();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_TIMEOUT);
  EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE);
  EXPECT_EQ(bus.sent.size(), 1u);
}

TEST_F(BlockTransfer, EachCompletedFrameRestartsTheTimeout) {
  std::vector<uint16_t> data = pattern(256);
  BT_InitTX(bus.bt, 256, data.data());
  bus.ms();
  for (int ms = 0; ms < 450; ++ms) bus.ms();
  bus.complete();  // one frame out at 451 ms: 450 more ms are allowed
  for (int ms = 0; ms < 450; ++ms) bus.ms();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_BUSY);
}

TEST_F(BlockTransfer, InstantBusNeverEndsTheBlockEarly) {
  // Every frame completes as soon as it is handed over, so the queue runs empty long before
  // the next millisecond refills it. Success may come only with the last of the 65 frames.
  bus.instant = true;
  std::vector<uint16_t> data = pattern(256);
  BT_InitTX(bus.bt, 256, data.data());
  int ms = 0;
  while (bus.bt.tx_status == CANBT_STATUS_BUSY && ms < 100) {
    bus.ms();
    ++ms;
    if (bus.bt.tx_status == CANBT_STATUS_SUCCESSFUL) break;
    ASSERT_LT(bus.sent.size(), 65u) << "all frames out but no success at ms " << ms;
  }
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_SUCCESSFUL);
  ASSERT_EQ(bus.sent.size(), 65u);
  const std::vector<uint16_t> w = bus.words();
  EXPECT_EQ(w[257], modbus_crc_of_words(data));
  EXPECT_EQ(std::vector<uint16_t>(w.begin() + 1, w.begin() + 257), data);
  EXPECT_GT(ms, 1);  // eight frames per millisecond at most
}

TEST_F(BlockTransfer, CompletionArrivingWhileTheLastFrameIsProducedWaitsForIt) {
  // N = 5: two frames. ms 1 produces frame 1 and hands it over, then produces frame 2 (the
  // stream is then complete); frame 1's completion is made to arrive right there, before
  // frame 2 is queued. It must find frame 2 and send it, not report the block complete.
  std::vector<uint16_t> data = pattern(5);
  BT_InitTX(bus.bt, 5, data.data());
  arm_preempt("bt_tx_produced", kTxIrq, 2);
  bus.ms();
  ASSERT_EQ(bus.sent.size(), 2u);
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_BUSY);
  bus.complete();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_SUCCESSFUL);
  EXPECT_EQ(bus.words()[6], modbus_crc_of_words(data));
}

TEST_F(BlockTransfer, RefusedFrameEndsTheBlockAsFailed) {
  std::vector<uint16_t> data = pattern(10);
  BT_InitTX(bus.bt, 10, data.data());
  bus.refuse = true;
  bus.ms();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_TIMEOUT);
  EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE);
}

TEST_F(BlockTransfer, NewStartDuringATransferRestartsWithTheNewBlock) {
  std::vector<uint16_t> a = pattern(100);
  std::vector<uint16_t> b(5, 0x1234);
  BT_InitTX(bus.bt, 100, a.data());
  bus.ms();
  bus.complete();
  bus.complete();
  bus.sent.clear();
  BT_InitTX(bus.bt, 5, b.data());
  bus.ms();  // entry again: stream restarts; the old block's third frame is still in flight
  bus.complete();  // ... and its completion sends the new block's first frame
  bus.complete();
  bus.complete();
  EXPECT_EQ(bus.bt.tx_status, CANBT_STATUS_SUCCESSFUL);
  const std::vector<uint16_t> w = bus.words();
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(std::vector<uint16_t>(w.end() - 8, w.end()),
            (std::vector<uint16_t>{4, 0x1234, 0x1234, 0x1234, 0x1234, 0x1234, modbus_crc_of_words(b), 0}));
}

// ---- reception -----------------------------------------------------------------------

std::vector<Frame> stream_frames(const std::vector<uint16_t>& data, uint16_t len_word, uint16_t crc) {
  std::vector<uint16_t> w{len_word};
  w.insert(w.end(), data.begin(), data.end());
  w.push_back(crc);
  while (w.size() % 4) w.push_back(0);
  std::vector<Frame> frames;
  for (size_t i = 0; i < w.size(); i += 4) {
    Frame f;
    for (int k = 0; k < 4; ++k) {
      f[2 * k] = static_cast<uint8_t>(w[i + k] & 0xFF);
      f[2 * k + 1] = static_cast<uint8_t>(w[i + k] >> 8);
    }
    frames.push_back(f);
  }
  return frames;
}

struct RxCase {
  const char* name;
  unsigned capacity;
  unsigned n;       // words sent
  int crc_offset;   // added to the correct CRC
  uint16_t status;  // expected outcome
};

class Reception : public BlockTransfer, public ::testing::WithParamInterface<RxCase> {};

TEST_P(Reception, Outcome) {
  const RxCase& c = GetParam();
  std::vector<uint16_t> dest(c.capacity + 4, 0xEEEE);
  BT_InitRX(bus.bt, static_cast<uint16_t>(c.capacity), dest.data());
  bus.ms();  // entry
  std::vector<uint16_t> data = pattern(c.n);
  const uint16_t crc = static_cast<uint16_t>(modbus_crc_of_words(data) + c.crc_offset);
  for (const Frame& f : stream_frames(data, static_cast<uint16_t>(c.n - 1), crc)) {
    bus.incoming.push_back(f);
    BT_RxISR(bus.bt, bus.link);
    bus.ms();
    if (bus.bt.rx_status != CANBT_STATUS_BUSY) break;
  }
  EXPECT_EQ(bus.bt.rx_status, c.status);
  EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE);
  if (c.status != CANBT_STATUS_ANY_ERR) {
    EXPECT_EQ(std::vector<uint16_t>(dest.begin(), dest.begin() + c.n), data);
  }
  EXPECT_EQ(dest[c.capacity], 0xEEEE) << "written beyond the capacity";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reception,
    ::testing::Values(RxCase{"whole_block", 10, 10, 0, CANBT_STATUS_SUCCESSFUL},
                      RxCase{"shorter_than_capacity", 10, 3, 0, CANBT_STATUS_SUCCESSFUL},
                      RxCase{"one_word", 1, 1, 0, CANBT_STATUS_SUCCESSFUL},
                      RxCase{"full_size", 256, 256, 0, CANBT_STATUS_SUCCESSFUL},
                      RxCase{"crc_wrong", 10, 10, 1, CANBT_STATUS_CRC_ERR},
                      RxCase{"longer_than_capacity", 4, 5, 0, CANBT_STATUS_ANY_ERR}),
    [](const ::testing::TestParamInfo<RxCase>& i) { return i.param.name; });

TEST_F(BlockTransfer, ReceptionArmingRefusesBadCapacity) {
  uint16_t dest[4];
  for (unsigned cap : {0u, 257u}) {
    BT_InitRX(bus.bt, static_cast<uint16_t>(cap), dest);
    EXPECT_EQ(bus.bt.rx_status, CANBT_STATUS_ANY_ERR) << cap;
    EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE) << cap;
  }
}

TEST_F(BlockTransfer, ReceiveQueueOverflowEndsWithError) {
  std::vector<uint16_t> dest(256);
  BT_InitRX(bus.bt, 256, dest.data());
  bus.ms();
  std::vector<uint16_t> data = pattern(256);
  const auto frames = stream_frames(data, 255, modbus_crc_of_words(data));
  for (int i = 0; i < 9; ++i) {  // nine frames within one millisecond
    bus.incoming.push_back(frames[static_cast<size_t>(i)]);
    BT_RxISR(bus.bt, bus.link);
  }
  EXPECT_EQ(bus.bt.rx_status, CANBT_STATUS_ANY_ERR);
  EXPECT_EQ(bus.bt.state, CANBT_STATE_FREE);
}

TEST_F(BlockTransfer, ReceptionTimesOutWithoutFrames) {
  std::vector<uint16_t> dest(8);
  BT_InitRX(bus.bt, 8, dest.data());
  for (int ms = 1; ms <= 501; ++ms) bus.ms();
  EXPECT_EQ(bus.bt.rx_status, CANBT_STATUS_BUSY);
  bus.ms();
  EXPECT_EQ(bus.bt.rx_status, CANBT_STATUS_TIMEOUT);
}

TEST_F(BlockTransfer, FramesOutsideAReceptionAreIgnored) {
  bus.incoming.push_back(Frame{});
  BT_RxISR(bus.bt, bus.link);
  EXPECT_EQ(bus.bt.RXmsgFIFO.number_of_msgs, 0u);
  EXPECT_TRUE(bus.incoming.empty());  // read all the same, so the controller is freed
}

}  // namespace
