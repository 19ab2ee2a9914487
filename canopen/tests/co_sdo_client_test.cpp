// The one-request SDO client: preparation, sending from the 1 ms work, evaluation of the
// answer, abort numbers, and the bounded wait.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "canopen/tests/proto/proto_node.h"

#if !FW_IMAGE_K1921
namespace {
unsigned g_filter_calls = 0;
uint16_t g_filter_server = 0;
}  // namespace
// The chip binding's re-targeting of the answer filter, recorded.
void co_SDOclientAnswerFilter(TCo_OdVars* /*ppc*/, uint16_t server) {
  ++g_filter_calls;
  g_filter_server = server;
}
#endif

namespace {

using namespace proto;

constexpr uint16_t kServer = 9;

class SdoClient : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
#if !FW_IMAGE_K1921
    g_filter_calls = 0;
    g_filter_server = 0;
#endif
    rec().co_SDOrequestStatus = kServer << 8;
    rec().co_SDOrequestIndex = 0x2000;
    rec().co_SDOrequestSubIndex = 0;
  }
  // The request frame that the 1 ms work sent (exactly one).
  static fake_can::Frame sendOne() {
    const auto frames = ms();
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    EXPECT_EQ(frames[0].id, 0x600u + kServer);
    EXPECT_EQ(frames[0].slot, kSdoClientSlot);
    return frames[0];
  }
  static void answer(const Bytes& b, uint32_t from = 0x580 + kServer) {
    receive(MBOX_RX_SDO_ANS, from, b, co_SDOAnswerWasRecieved);
  }
  static uint16_t result() { return rec().co_SDOrequestStatus & 0xFF; }
  static bool done() { return rec().co_SDOrequestStatus & CO_SDO_STATUS_DONE; }
};

std::vector<uint8_t> bytes(const uint8_t* d) { return std::vector<uint8_t>(d, d + 8); }

TEST_F(SdoClient, UploadRoundTrip) {
  co_SDOrequestRead(&rec());
  EXPECT_EQ(rec().co_SDOrequestFlag, 1);
  const fake_can::Frame f = sendOne();
  EXPECT_EQ(bytes(f.data), (std::vector<uint8_t>{0x40, 0x00, 0x20, 0x00, 0, 0, 0, 0}));
  EXPECT_EQ(rec().co_SDOrequestFlag, 2);
  EXPECT_EQ(result(), CO_SDO_RESULT_PENDING);
  EXPECT_FALSE(done());
#if !FW_IMAGE_K1921
  EXPECT_EQ(g_filter_calls, 1u);
  EXPECT_EQ(g_filter_server, kServer);
#endif
  answer(Bytes{0x4B, 0x00, 0x20, 0x00, 0x34, 0x12, 0x00, 0x00});
  EXPECT_EQ(rec().co_SDOrequestStatus, CO_SDO_STATUS_DONE | (kServer << 8) | CO_SDO_RESULT_OK);
  EXPECT_EQ(rec().co_SDOrequestData, 0x1234);
  EXPECT_EQ(rec().co_SDOrequestDataH, 0);
  EXPECT_EQ(rec().co_SDOrequestFlag, 0);
}

TEST_F(SdoClient, DownloadRoundTripAgainstOurOwnServer) {
  // The client's 0x23 goes to any entry size; our server takes the bytes its entry needs.
  rec().co_SDOrequestIndex = 0x5000;
  rec().co_SDOrequestSubIndex = 3;
  rec().co_SDOrequestData = 0x5678;
  rec().co_SDOrequestDataH = 0x1234;
  co_SDOrequestWrite(&rec());
  const fake_can::Frame f = sendOne();
  EXPECT_EQ(bytes(f.data), (std::vector<uint8_t>{0x23, 0x00, 0x50, 0x03, 0x78, 0x56, 0x34, 0x12}));
  Bytes req;
  std::memcpy(req.b, f.data, 8);
  const auto served = sdo(req);  // the same frame, served by this node's own server
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(proto_vars.u32a, 0x12345678u);
  Bytes ans;
  std::memcpy(ans.b, served[0].data, 8);
  answer(ans);
  EXPECT_TRUE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_OK);
}

#if !FW_IMAGE_K1921
TEST_F(SdoClient, StartedFromTheBackgroundByTheRequestWords) {
  rec().requestR = 1;
  co_Background(&rec());
  EXPECT_EQ(rec().requestR, 0);
  EXPECT_EQ(rec().co_SDOrequestFlag, 1);
  EXPECT_EQ(sendOne().data[0], 0x40);
}
#endif

TEST_F(SdoClient, AbortNumbers) {
  struct Row {
    uint32_t code;
    uint16_t number;
  };
  const Row rows[] = {{0x05030000, 1},  {0x05040001, 2},  {0x06010002, 3},  {0x06020000, 4},
                      {0x06070010, 5},  {0x06090011, 6},  {0x08000000, 8},  {0x08000020, 9},
                      {0x08000022, 10}, {0x06040041, 11}, {0x06040042, 12}, {0x06090030, 254},
                      {0x05040000, 254}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << r.code);
    SetUp();
    co_SDOrequestRead(&rec());
    sendOne();
    answer(Bytes{0x80, 0x00, 0x20, 0x00, static_cast<uint8_t>(r.code), static_cast<uint8_t>(r.code >> 8),
                 static_cast<uint8_t>(r.code >> 16), static_cast<uint8_t>(r.code >> 24)});
    EXPECT_TRUE(done());
    EXPECT_EQ(result(), r.number);
    EXPECT_EQ(rec().co_SDOrequestFlag, 0);
  }
}

TEST_F(SdoClient, AnswersThatDoNotFitTheRequestAreIgnored) {
  co_SDOrequestRead(&rec());
  sendOne();
  answer(Bytes{0x4B, 0x01, 0x20, 0x00, 1, 2});        // other index
  answer(Bytes{0x4B, 0x00, 0x20, 0x01, 1, 2});        // other sub-index
  answer(Bytes{0x60, 0x00, 0x20, 0x00});              // a download answer to an upload
  answer(Bytes{0x80, 0x00, 0x21, 0x00, 0, 0, 4, 5});  // an abort for another entry
  EXPECT_FALSE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_PENDING);
  EXPECT_EQ(rec().co_SDOrequestFlag, 2);
  // Any other command specifier ends the request with the result left at 0xFF.
  answer(Bytes{0x20, 0x00, 0x20, 0x00});
  EXPECT_TRUE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_PENDING);
  EXPECT_EQ(rec().co_SDOrequestFlag, 0);
}

TEST_F(SdoClient, UnansweredRequestEndsAfterTheTimeOut) {
  // ms 1 request sent · ms 2..1000 waiting · ms 1001: 1000 ms without an answer, result 253.
  co_SDOrequestRead(&rec());
  sendOne();
  for (unsigned t = 2; t <= 1000; ++t) ms();
  EXPECT_FALSE(done());
  EXPECT_EQ(rec().co_SDOrequestFlag, 2);
  ms();
  EXPECT_TRUE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_TIMEOUT);
  EXPECT_EQ(rec().co_SDOrequestFlag, 0);
  // A late answer is not taken for a new request's.
  answer(Bytes{0x4B, 0x00, 0x20, 0x00, 1, 2});
  EXPECT_EQ(result(), CO_SDO_RESULT_TIMEOUT);
  EXPECT_EQ(rec().co_SDOrequestData, 0);
}

TEST_F(SdoClient, StatusLeftPendingByTheUserSendsNothingAndTimesOut) {
  rec().co_SDOrequestStatus = (kServer << 8) | CO_SDO_RESULT_PENDING;
  rec().co_prodHBTimeCounter = 0;  // no heartbeat in this run
  co_SDOrequestRead(&rec());
  EXPECT_TRUE(ms().empty());
  for (unsigned t = 2; t <= 1001; ++t) EXPECT_TRUE(ms().empty());
  EXPECT_TRUE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_TIMEOUT);
}

#if !FW_IMAGE_K1921
TEST_F(SdoClient, RefusedSendEndsTheRequestAtOnce) {
  // The server answer mailbox (2) still holds a frame: the request cannot go out.
  const uint8_t junk[8] = {};
  sCANMsgObject other{0x123, 0, 0, 8, const_cast<uint8_t*>(junk)};
  ASSERT_EQ(co_SendMessageToInterface(&rec(), MBOX_TX_OTHER, &other), 0);
  co_SDOrequestRead(&rec());
  co_1ms_calc(&rec());
  EXPECT_TRUE(done());
  EXPECT_EQ(result(), CO_SDO_RESULT_SEND_REFUSED);
  EXPECT_EQ(rec().co_SDOrequestFlag, 0);
  // Once the user acknowledges, the next request goes out.
  drain();
  rec().co_SDOrequestStatus &= static_cast<uint16_t>(~CO_SDO_STATUS_DONE);
  co_SDOrequestRead(&rec());
  EXPECT_EQ(sendOne().data[0], 0x40);
}
#endif

TEST_F(SdoClient, PreparationRefusedUntilAcknowledgedOrWhileBusy) {
  co_SDOrequestRead(&rec());
  const TMBOX_data first = rec().SDOMsgData;
  rec().co_SDOrequestIndex = 0x3000;
  co_SDOrequestWrite(&rec());  // busy: flag 1
  EXPECT_EQ(std::memcmp(&rec().SDOMsgData, &first, 8), 0);
  sendOne();
  answer(Bytes{0x4B, 0x00, 0x20, 0x00, 1, 0});
  ASSERT_TRUE(done());
  co_SDOrequestWrite(&rec());  // done not acknowledged
  EXPECT_EQ(rec().co_SDOrequestFlag, 0);
  EXPECT_EQ(std::memcmp(&rec().SDOMsgData, &first, 8), 0);
}

}  // namespace
