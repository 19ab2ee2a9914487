// The host CAN line: frame times from the bit rate, arbitration by identifier, completion only
// with an acknowledging peer, and the faults a test can put on the line.
#include "platform/host/can_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/vclock.h"

using namespace fw::host;


namespace {

VClock& vclk() { return fw::host::clock(); }

constexpr uint32_t k125k = 125000;
constexpr uint64_t kTicksPerBit125k = 800;  // 100 MHz core clock / 125 kbit/s

CanFrame frame(uint16_t id, uint8_t dlc, std::initializer_list<uint8_t> bytes = {}) {
  CanFrame f;
  f.id = id;
  f.dlc = dlc;
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  return f;
}

struct Attempt {
  CanFrame f;
  CanTxResult r;
  uint64_t t;
};

class Line : public ::testing::Test {
 protected:
  void SetUp() override {
    vclk().restart();
    line.set_monitor([this](const CanFrame& f, CanTxResult r, uint64_t t) { log.push_back({f, r, t}); });
  }
  CanLine line;
  std::vector<Attempt> log;
};

}  // namespace

TEST(CanFrameBits, StuffBitsAndFixedTailAreCounted) {
  struct Row {
    const char* name;
    CanFrame f;
    uint32_t bits;
  };
  // By hand for the first row: SOF, identifier, RTR, IDE, r0 and DLC are 19 dominant bits and
  // their CRC is 0, so 34 dominant bits carry 6 stuff bits; with the 13-bit tail (CRC
  // delimiter, ACK, EOF, intermission) 53 bits. The others were counted bit by bit from the
  // transmitted stream with the CRC-15 polynomial 0x4599: an unstuffed 8-byte frame has 111.
  const Row rows[] = {
      {"all dominant, no data", frame(0x000, 0), 53},
      {"heartbeat 0x701 pre-operational", frame(0x701, 1, {0x05}), 58},
      {"8 bytes mixed", frame(0x123, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}), 112},
      {"8 bytes all recessive", frame(0x7FF, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 126},
  };
  for (const Row& r : rows) EXPECT_EQ(frame_bits(r.f), r.bits) << r.name;
}

TEST_F(Line, FrameArrivesAfterItsBitTimeAtTheBitRate) {
  CanProbe a(k125k), b(k125k);
  line.attach(&a);
  line.attach(&b);
  const CanFrame f = frame(0x123, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  // t=0 send · t=1 arbitration · t=1+112 bits received (0.897 ms, "about a millisecond").
  a.send(line, f);
  vclk().advance(112 * kTicksPerBit125k);
  EXPECT_TRUE(b.received().empty());
  vclk().advance(1);
  ASSERT_EQ(b.received().size(), 1u);
  EXPECT_EQ(b.received()[0], f);
  EXPECT_EQ(b.received_at()[0], 1 + 112 * kTicksPerBit125k);
  EXPECT_EQ(a.sent(), 1u);
  EXPECT_TRUE(a.received().empty());  // a node does not receive its own frame
}

TEST_F(Line, LowestIdentifierWinsWhenSeveralWait) {
  CanProbe a(k125k), b(k125k), c(k125k), d(k125k);
  for (CanProbe* p : {&a, &b, &c, &d}) line.attach(p);
  a.send(line, frame(0x200, 0));
  b.send(line, frame(0x100, 0));
  c.send(line, frame(0x300, 0));
  a.send(line, frame(0x050, 0));  // queued behind a's first frame: a offers 0x200 first
  vclk().advance(vclk().ms_to_ticks(10));
  std::vector<uint16_t> ids;
  for (const CanFrame& f : d.received()) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x100, 0x200, 0x050, 0x300}));
  // Frames follow back to back: each ends one frame time after the previous one.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].t - log[0].t, frame_bits(frame(0x200, 0)) * kTicksPerBit125k);
}

TEST_F(Line, NoAcknowledgingPeerMeansNoCompletionAndRetransmission) {
  CanProbe a(k125k), listener(k125k);
  listener.set_acknowledges(false);
  line.attach(&a);
  line.attach(&listener);
  a.send(line, frame(0x701, 1, {0x7F}));
  vclk().advance(vclk().ms_to_ticks(5));
  EXPECT_EQ(a.sent(), 0u);
  EXPECT_TRUE(listener.received().empty());
  ASSERT_GE(log.size(), 5u);  // offered again after every failed attempt
  for (const Attempt& at : log) EXPECT_EQ(at.r, CanTxResult::no_ack);

  CanProbe b(k125k);
  line.attach(&b);
  vclk().advance(vclk().ms_to_ticks(2));
  EXPECT_EQ(a.sent(), 1u);
  EXPECT_EQ(b.received().size(), 1u);
  EXPECT_EQ(listener.received().size(), 1u);  // a listener hears it once someone acknowledges
}

TEST_F(Line, OtherBitRateNeitherReceivesNorAcknowledges) {
  CanProbe a(k125k), b(250000);
  line.attach(&a);
  line.attach(&b);
  a.send(line, frame(0x181, 2));
  vclk().advance(vclk().ms_to_ticks(3));
  EXPECT_TRUE(b.received().empty());
  EXPECT_EQ(a.sent(), 0u);
}

TEST_F(Line, ANodeCutOffAloneTakesNoneOfTheLinesTime) {
  CanProbe a(k125k), b(k125k), c(k125k);
  line.attach(&a);
  line.attach(&b);
  line.attach(&c);
  line.set_connected(&a, false);
  // a's frame would win arbitration and, unacknowledged on its stub, be retried for ever; cut
  // off, it leaves the line to b and c, and goes out once a is back.
  a.send(line, frame(0x080, 8));
  b.send(line, frame(0x181, 8));
  vclk().advance(vclk().ms_to_ticks(3));
  EXPECT_EQ(b.sent(), 1u);
  ASSERT_EQ(c.received().size(), 1u);
  EXPECT_EQ(c.received()[0].id, 0x181);
  EXPECT_EQ(line.attempts(), 1u);
  line.set_connected(&a, true);
  vclk().advance(vclk().ms_to_ticks(3));
  EXPECT_EQ(a.sent(), 1u);
  EXPECT_EQ(c.received().size(), 2u);
}

TEST_F(Line, CutShortedAndDisconnected) {
  struct Row {
    const char* name;
    CanLine::Fault fault;
    bool disconnect_b;
    CanTxResult result;
  };
  const Row rows[] = {
      {"cut line", CanLine::Fault::cut, false, CanTxResult::no_ack},
      {"shorted line", CanLine::Fault::shorted, false, CanTxResult::bit_error},
      {"receiver disconnected", CanLine::Fault::none, true, CanTxResult::no_ack},
  };
  for (const Row& r : rows) {
    CanLine l;
    std::vector<CanTxResult> results;
    l.set_monitor([&](const CanFrame&, CanTxResult res, uint64_t) { results.push_back(res); });
    CanProbe a(k125k), b(k125k);
    l.attach(&a);
    l.attach(&b);
    l.set_fault(r.fault);
    l.set_connected(&b, !r.disconnect_b);
    a.send(l, frame(0x281, 8));
    vclk().advance(vclk().ms_to_ticks(3));
    EXPECT_TRUE(b.received().empty()) << r.name;
    ASSERT_FALSE(results.empty()) << r.name;
    EXPECT_EQ(results.front(), r.result) << r.name;
    // Mended, the frame goes through.
    l.set_fault(CanLine::Fault::none);
    l.set_connected(&b, true);
    vclk().advance(vclk().ms_to_ticks(2));
    EXPECT_EQ(b.received().size(), 1u) << r.name;
    EXPECT_EQ(a.sent(), 1u) << r.name;
  }
}
