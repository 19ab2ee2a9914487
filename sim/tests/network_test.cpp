// The network simulation with K1921 board skeletons as processes on the bus: start-up on both
// lines, arbitration across boards, acknowledgement only by a receiver, line cuts, power
// cycles with saved parameters, and runs that repeat byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/can_line.h"
#include "platform/host/vclock.h"
#include "sim/bus.h"
#include "sim/dcdc_standin.h"
#include "sim/scenario.h"

namespace {

using fw::host::CanFrame;
using sim::Bus;
using sim::Carried;

constexpr uint64_t kBitUs = 8;  // 125 kbit/s

// A directory for a run's parameter files and trace, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/simnet_test_XXXXXX";
    const char* d = mkdtemp(t);
    EXPECT_NE(d, nullptr);
    path = d != nullptr ? d : "/nonexistent";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Two skeletons, node IDs 1 and 3, each with its own parameter file.
struct Net {
  TempDir tmp;
  const std::string dir = tmp.path;
  Bus bus{2, 1000};
  Net() {
    EXPECT_GE(bus.add_board("b1", {SIM_SKELETON, "--node", "1", "--flash", dir + "/b1.flash"}), 0) << bus.error();
    EXPECT_GE(bus.add_board("b3", {SIM_SKELETON, "--node", "3", "--flash", dir + "/b3.flash"}), 0) << bus.error();
  }
  void run_ms(uint64_t ms) { ASSERT_TRUE(bus.run_for_us(ms * 1000)) << bus.error(); }
  std::vector<Carried> frames(unsigned line, uint16_t id, uint64_t from_us = 0) const {
    std::vector<Carried> out;
    for (const Carried& c : bus.carried()) {
      if (c.line == line && c.frame.id == id && c.end_us >= from_us) out.push_back(c);
    }
    return out;
  }
};

uint64_t frame_us(const CanFrame& f) { return fw::host::frame_bits(f) * kBitUs; }

TEST(Network, BothBoardsHeartbeatOnBothLinesAndBecomeOperational) {
  Net n;
  // t=0 both boot · t≈1 s first heartbeats (pre-operational 0x7F) on both lines, arbitrated:
  // 0x701 first, 0x703 right after it, back to back · t≈2 s both operational (0x05).
  n.run_ms(2100);
  for (unsigned line = 0; line < 2; ++line) {
    const auto h1 = n.frames(line, 0x701);
    const auto h3 = n.frames(line, 0x703);
    ASSERT_EQ(h1.size(), 2u) << "line " << line;
    ASSERT_EQ(h3.size(), 2u) << "line " << line;
    EXPECT_EQ(h1[0].frame.data[0], 0x7F);
    EXPECT_EQ(h3[0].frame.data[0], 0x7F);
    EXPECT_EQ(h1[1].frame.data[0], 0x05);
    EXPECT_EQ(h3[1].frame.data[0], 0x05);
    EXPECT_GE(h1[0].end_us, 1000000u + frame_us(h1[0].frame));
    EXPECT_LE(h1[0].end_us, 1005000u);
    // The loser follows the winner's frame the moment the line is idle again.
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(h3[k].end_us, h1[k].end_us + frame_us(h3[k].frame)) << "line " << line << " beat " << k;
    }
    EXPECT_NEAR(static_cast<double>(h1[1].end_us - h1[0].end_us), 1000000.0, 2000.0);
  }
}

TEST(Network, AFrameIsAcknowledgedOnlyWhereAReceiverListens) {
  Net n;
  n.bus.set_tester_acknowledges(false);
  n.bus.set_connected(1, 0, false);  // b3 off line 1: b1 is alone there
  // t=0..2.5 s b1 sends on line 1 without an acknowledgement: nothing is carried there, while
  // line 2 works · t=2.5 s b3 back: b1's retried heartbeat goes out at the next boundaries.
  n.run_ms(2500);
  EXPECT_TRUE(n.frames(0, 0x701).empty());
  EXPECT_TRUE(n.frames(0, 0x703).empty());
  EXPECT_EQ(n.frames(1, 0x701).size(), 2u);
  EXPECT_EQ(n.frames(1, 0x703).size(), 2u);
  n.bus.set_connected(1, 0, true);
  n.run_ms(20);
  const auto h1 = n.frames(0, 0x701);
  ASSERT_FALSE(h1.empty());
  EXPECT_LE(h1[0].end_us, 2502000u);
}

TEST(Network, ACutLineLeavesTheOtherLineWorking) {
  Net n;
  n.run_ms(2100);
  n.bus.set_fault(1, fw::host::CanLine::Fault::cut);
  // t=2.1 s line 2 cut · heartbeats at 3, 4, 5 s on line 1 only · t=5.1 s mended: the
  // heartbeats queued on line 2 go out at once.
  n.run_ms(3000);
  EXPECT_EQ(n.frames(0, 0x701, 2100000).size(), 3u);
  EXPECT_EQ(n.frames(0, 0x703, 2100000).size(), 3u);
  EXPECT_TRUE(n.frames(1, 0x701, 2100000).empty());
  EXPECT_TRUE(n.frames(1, 0x703, 2100000).empty());
  n.bus.set_fault(1, fw::host::CanLine::Fault::none);
  n.run_ms(10);
  EXPECT_EQ(n.frames(1, 0x701, 5100000).size(), 1u);
  EXPECT_EQ(n.frames(1, 0x703, 5100000).size(), 1u);
}

TEST(Network, APowerCycleRestartsOneBoardOnly) {
  Net n;
  n.run_ms(2500);
  n.bus.power_cycle(1);
  // t=2.5 s b3 off and on again · t=3.5 s its first heartbeat again · b1 keeps its second.
  n.run_ms(1100);
  const auto h3 = n.frames(0, 0x703, 2500000);
  ASSERT_EQ(h3.size(), 1u);
  EXPECT_NEAR(static_cast<double>(h3[0].end_us), 3501000.0, 2000.0);
  const auto h1 = n.frames(0, 0x701, 2500000);
  ASSERT_EQ(h1.size(), 1u);
  EXPECT_NEAR(static_cast<double>(h1[0].end_us), 3002000.0, 2000.0);
}

sim::ScenarioOptions options(const std::string& dir) {
  sim::ScenarioOptions o;
  o.quiet = true;
  o.defines["BIN"] = SIM_BINARY_DIR;
  o.defines["WORK"] = dir;
  return o;
}

TEST(Network, TheDemonstrationScenarioPasses) {
  // Identity and heartbeat time by SDO, a saved parameter through a power cycle, a cut line.
  const TempDir dir;
  const auto r = sim::run_scenario_file(SIM_SOURCE_DIR "/sim/scenarios/two_skeletons.scn", options(dir.path));
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_GE(r.frames, 30u);
}

TEST(Network, ASavedParameterSurvivesAPowerCycleAndAnUnsavedOneDoesNot) {
  const TempDir dir;
  const auto r = sim::run_scenario_text(
      "board b1 " SIM_SKELETON " --node 1 --flash ${WORK}/b1.flash\n"
      "board b3 " SIM_SKELETON " --node 3 --flash ${WORK}/b3.flash\n"
      "run 1100\n"
      "sdo_write 1 3 0x1017 0 2 1500\n"
      "sdo_write 1 3 0x2080 1 2 0x0217\n"  // save range 1, class WP
      "run 100\n"
      "sdo_read 1 3 0x2080 1 0\n"
      "sdo_write 1 1 0x1017 0 2 700\n"  // b1: written, not saved
      "power_cycle b3\n"
      "power_cycle b1\n"
      "run 500\n"
      "sdo_read 1 3 0x1017 0 1500\n"
      "sdo_read 2 1 0x1017 0 1000\n",
      options(dir.path));
  EXPECT_TRUE(r.ok) << r.message;
}

TEST(Network, TwoRunsOfAScenarioGiveTheSameTraceByteForByte) {
  const char* text =
      "board b1 " SIM_SKELETON " --node 1 --flash ${WORK}/b1.flash\n"
      "board b3 " SIM_SKELETON " --node 3 --flash ${WORK}/b3.flash\n"
      "run 1500\n"
      "sdo_read 1 3 0x1018 1\n"
      "sdo_write 2 1 0x1017 0 2 300\n"
      "cut 1\n"
      "run 700\n"
      "mend 1\n"
      "power_cycle b1\n"
      "run 1300\n";
  std::string traces[2];
  for (auto& t : traces) {
    const TempDir dir;
    sim::ScenarioOptions o = options(dir.path);
    o.trace_file = dir.path + "/trace.log";
    const auto r = sim::run_scenario_text(text, o);
    ASSERT_TRUE(r.ok) << r.message;
    t = read_file(o.trace_file);
  }
  EXPECT_GT(traces[0].size(), 400u);
  EXPECT_EQ(traces[0], traces[1]);
}

TEST(DcdcStandin, SendsItsPdosFollowsItsRunBitAndClearsAFaultAtItsNextRisingRunEdge) {
  Bus bus(2, 1000);
  sim::DcdcStandin d(bus, 5);
  const auto last = [&](unsigned line, uint16_t id) {
    CanFrame f{};
    for (const Carried& c : bus.carried()) {
      if (c.line == line && c.frame.id == id) f = c.frame;
    }
    return f;
  };
  const auto count = [&](unsigned line, uint16_t id) {
    size_t k = 0;
    for (const Carried& c : bus.carried()) k += c.line == line && c.frame.id == id ? 1 : 0;
    return k;
  };
  // t=1000 ms its first PDOs · PDO 1 every 50 ms, PDO 2 every 200 ms, PDOs 3 and 4 every
  // 1000 ms, on both lines · idle: status 0, no voltage.
  ASSERT_TRUE(bus.run_for_us(2990000)) << bus.error();
  for (unsigned line = 0; line < 2; ++line) {
    EXPECT_EQ(count(line, 0x185), 40u) << line;
    EXPECT_EQ(count(line, 0x285), 10u) << line;
    EXPECT_EQ(count(line, 0x385), 2u) << line;
    EXPECT_EQ(count(line, 0x485), 2u) << line;
    EXPECT_EQ(last(line, 0x185).data[0], 0x00);
    EXPECT_EQ(last(line, 0x485).data[0], 70) << "30 degrees C";
  }
  // Its run bit (5) and a reference of 126 counts (797 V): in work, contactors closed, the
  // voltage towards the reference (255 counts for 1250 V: 163 at 797 V).
  bus.send(0, CanFrame{0x381, 8, false, {126, 0, 0, 0, 0, 0, 0, 0}});
  bus.send(0, CanFrame{0x181, 8, false, {0x20, 0, 0, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(bus.run_for_us(2000000)) << bus.error();
  EXPECT_TRUE(d.running());
  EXPECT_EQ(last(1, 0x185).data[0], 0x61);
  EXPECT_NEAR(last(1, 0x185).data[1], 163, 1);
  // A fault: status bit 2, fault bit 0, not running; it stays while the run bit stays high,
  // and clears at the next rising edge.
  d.set_fault(sim::DcdcStandin::Fault::until_restart);
  ASSERT_TRUE(bus.run_for_us(300000)) << bus.error();
  EXPECT_EQ(last(0, 0x185).data[0], 0x04);
  EXPECT_EQ(last(0, 0x285).data[0], 0x01);
  bus.send(0, CanFrame{0x181, 8, false, {0x20, 0, 0, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(bus.run_for_us(100000)) << bus.error();
  EXPECT_EQ(last(0, 0x185).data[0], 0x04) << "no edge yet";
  bus.send(0, CanFrame{0x181, 8, false, {0x00, 0, 0, 0, 0, 0, 0, 0}});
  bus.send(0, CanFrame{0x181, 8, false, {0x20, 0, 0, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(bus.run_for_us(100000)) << bus.error();
  EXPECT_EQ(last(0, 0x185).data[0], 0x61);
  // A lasting fault survives the edge.
  d.set_fault(sim::DcdcStandin::Fault::lasting);
  bus.send(0, CanFrame{0x181, 8, false, {0x00, 0, 0, 0, 0, 0, 0, 0}});
  bus.send(0, CanFrame{0x181, 8, false, {0x20, 0, 0, 0, 0, 0, 0, 0}});
  ASSERT_TRUE(bus.run_for_us(100000)) << bus.error();
  EXPECT_EQ(last(0, 0x185).data[0], 0x04);
  // Cut off line 2 alone: its frames go on on line 1 only.
  d.set_connected(1, false);
  const size_t on2 = count(1, 0x185);
  ASSERT_TRUE(bus.run_for_us(500000)) << bus.error();
  EXPECT_EQ(count(1, 0x185), on2);
  EXPECT_EQ(last(0, 0x185).data[0], 0x04);
}

TEST(Scenario, TimesBetweenEventsMaskedPatternsPolledValuesAndATimelineOnFailure) {
  const TempDir dir;
  const std::string head =
      "board b1 " SIM_SKELETON " --node 1 --flash ${WORK}/b1.flash\n"
      "dcdc d5 5\n"
      "timeline 2000 185 701\n"
      "stamp up\n"
      "expect 1 185#00/FF 1100\n"
      "since up 995 1010 first PDO of the stand-in\n"
      "sdo_expect 1 1 0x1017 0 1000 100\n"
      "send 1 181#2000000000000000\n"
      "stamp run\n"
      "expect 1 185#6100/FFFF 100\n"
      "since run 0 60\n";
  auto r = sim::run_scenario_text(head, options(dir.path));
  EXPECT_TRUE(r.ok) << r.message;
  // A check that fails names its line and shows the timeline's frames where they changed.
  testing::internal::CaptureStdout();
  r = sim::run_scenario_text(head + "since run 100 200 too late\n", options(dir.path));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("line 12:"), std::string::npos) << r.message;
  EXPECT_NE(out.find("timeline of the last 2000 ms"), std::string::npos) << out;
  EXPECT_NE(out.find("can0 185#61"), std::string::npos) << out;
}

TEST(CandumpLine, FormatsAsCandumpsLogFormat) {
  struct Row {
    const char* name;
    uint64_t us;
    unsigned line;
    CanFrame f;
    const char* text;
  };
  const Row rows[] = {
      {"data", 1234567, 0, CanFrame{0x181, 3, false, {0x00, 0x11, 0xAA}}, "(1.234567) can0 181#0011AA"},
      {"empty", 5, 1, CanFrame{0x0, 0, false, {}}, "(0.000005) can1 000#"},
      {"remote", 2000000, 1, CanFrame{0x7FF, 0, true, {}}, "(2.000000) can1 7FF#R"},
  };
  for (const Row& r : rows) EXPECT_EQ(sim::candump_line(r.us, r.line, r.f), r.text) << r.name;
}

TEST(BusPort, ABoardsFramesStartAtTheBoundaryAfterTheyAreQueuedAndAHaltedBoardKeepsStep) {
  Bus bus(1, 1000);
  ASSERT_GE(bus.add_board("f", {SIM_FAKE_BOARD, "--halt-ms", "55"}), 0) << bus.error();
  // t = 0, 10, ..., 50 ms the board queues 0x100 + n. It reports at each 1 ms boundary
  // before it runs on, so a frame queued at 10 ms is offered at the 11 ms boundary; only the
  // first, queued before the board's first report, goes at 0. A frame starts 1 tick after
  // its boundary and ends its bit time later · t=55 ms the board halts: silent, but the run
  // goes on · t=200 ms power cycle: the new boot reports first at 201 ms, and the series
  // starts again at 201, 211, ... ms.
  ASSERT_TRUE(bus.run_for_us(200000)) << bus.error();
  bus.power_cycle(0);
  ASSERT_TRUE(bus.run_for_us(100000)) << bus.error();
  const auto& c = bus.carried();
  ASSERT_EQ(c.size(), 12u);
  for (size_t i = 0; i < c.size(); ++i) {
    const uint64_t k = i % 6;
    const uint64_t offered_us = (i < 6 ? 0 : 200000) + k * 10000 + (i == 0 ? 0 : 1000);
    EXPECT_EQ(c[i].frame.id, 0x100 + k) << i;
    EXPECT_EQ(c[i].frame.data[0], k) << i;
    EXPECT_EQ(c[i].end_us, offered_us + frame_us(c[i].frame)) << i;
  }
}

TEST(BusPort, ABurstOfOneBoardGoesOutBackToBack) {
  Bus bus(1, 1000);
  ASSERT_GE(bus.add_board("f", {SIM_FAKE_BOARD, "--burst", "6"}), 0) << bus.error();
  // t=0 six 8-byte frames queued · each slice ends where a frame ends, so the next one starts
  // 1 tick after the last ended: one frame time apart, though each is longer than a slice
  // (eight zero bytes take more than 1 ms with their stuff bits).
  ASSERT_TRUE(bus.run_for_us(10000)) << bus.error();
  const auto& c = bus.carried();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[0].end_us, frame_us(c[0].frame));
  EXPECT_GT(frame_us(c[0].frame), 1000u);
  for (size_t i = 1; i < c.size(); ++i) {
    EXPECT_EQ(c[i].frame.id, 0x200 + i);
    EXPECT_EQ(c[i].end_us, c[i - 1].end_us + frame_us(c[i].frame)) << i;
  }
}

// A node of the bus process that always has one more frame to send (a flooding client).
struct Flood final : fw::host::CanNode {
  CanFrame frame{0x7F0, 8, false, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  uint32_t sent = 0;
  uint32_t can_bit_rate() const override { return 125000; }
  bool can_offer(CanFrame& f) override {
    f = frame;
    return true;
  }
  void can_finished(fw::host::CanTxResult r) override { sent += r == fw::host::CanTxResult::acknowledged ? 1 : 0; }
  void can_received(const CanFrame&) override {}
};

TEST(BusPort, ANodeOfTheBusFloodingTheLineLetsEveryBoardFrameThroughAtItsBoundary) {
  Bus bus(1, 1000);
  ASSERT_GE(bus.add_board("f", {SIM_FAKE_BOARD}), 0) << bus.error();
  Flood flood;
  bus.attach(0, &flood);
  // t = 0, 10, ..., 190 ms the board queues 0x100 + n while the flood keeps the line busy
  // with 8-byte frames of a lower priority. Every frame end is a boundary at which both take
  // part, so each board frame waits at most for the flood frame on the line when it was
  // queued, and the flood has the rest of the line.
  ASSERT_TRUE(bus.run_for_us(200000)) << bus.error();
  std::vector<Carried> board;
  for (const Carried& c : bus.carried()) {
    if (c.frame.id != flood.frame.id) board.push_back(c);
  }
  ASSERT_EQ(board.size(), 20u);
  const uint64_t flood_us = frame_us(flood.frame);
  for (size_t k = 0; k < board.size(); ++k) {
    EXPECT_EQ(board[k].frame.id, 0x100 + k);
    EXPECT_GT(board[k].end_us, k * 10000);
    EXPECT_LE(board[k].end_us, k * 10000 + flood_us + frame_us(board[k].frame) + 1) << k;
  }
  EXPECT_GE(flood.sent, 150u);
  bus.detach(0, &flood);
}

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A raw TCP client of the endpoint, to feed it the protocol in arbitrary pieces.
struct RawClient {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  explicit RawClient(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int one = 1;  // each put() arrives at once, as its own piece
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~RawClient() { ::close(fd); }
  void put(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }
  // What arrived so far, after letting the bus run `slices` slices.
  std::string take(Bus& bus, int slices) {
    for (int i = 0; i < slices; ++i) EXPECT_TRUE(bus.step());
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(Socketcand, HandshakeRepliesComeAloneAndCommandsAreReadAsAStream) {
  Bus bus(2, 1000);
  const int port = bus.listen_socketcand(0);
  ASSERT_GT(port, 0);
  RawClient c(port);
  EXPECT_EQ(c.take(bus, 2), "< hi >");
  c.put("< open can1 >");
  EXPECT_EQ(c.take(bus, 2), "< ok >");
  // Split inside a command, and three commands in one write.
  c.put("< rawm");
  EXPECT_EQ(c.take(bus, 2), "");
  c.put("ode >< send 123 2 A b >< se");
  const double raw_at = wall_seconds();
  EXPECT_EQ(c.take(bus, 2), "< ok >");
  c.put("nd 7FF 0 >  < send 800 1 1 >< send 12 9 1 2 3 4 5 6 7 8 9 >");
  c.take(bus, 5);
  ASSERT_EQ(bus.carried().size(), 2u);  // 0x800 and a length of 9 are refused
  EXPECT_EQ(sim::candump_line(0, bus.carried()[0].line, bus.carried()[0].frame), "(0.000000) can1 123#0A0B");
  EXPECT_EQ(sim::candump_line(0, bus.carried()[1].line, bus.carried()[1].frame), "(0.000000) can1 7FF#");
  // Frames to the client: not before the pause that follows the raw-mode reply, with the
  // frame's virtual end time and contiguous hex; the other line's frames not at all.
  bus.send(1, CanFrame{0x181, 3, false, {0x00, 0x11, 0xAA}});
  bus.send(0, CanFrame{0x182, 1, false, {0x01}});
  std::string got;
  double waited = 0;
  while (got.empty() && waited < 5.0) {
    got = c.take(bus, 1);
    waited = wall_seconds() - raw_at;
  }
  EXPECT_GE(waited, 0.1);
  uint64_t end = 0;
  for (const Carried& f : bus.carried()) {
    if (f.frame.id == 0x181) end = f.end_us;
  }
  char want[64];
  std::snprintf(want, sizeof want, " < frame 181 %u.%06u 0011AA >", static_cast<unsigned>(end / 1000000u),
                static_cast<unsigned>(end % 1000000u));
  EXPECT_EQ(got, want);
}

TEST(Socketcand, AClientSendingFasterThanTheLineLosesTheExcessWithAWarningAndTheBusGoesOn) {
  Bus bus(1, 1000);
  const int port = bus.listen_socketcand(0);
  ASSERT_GT(port, 0);
  RawClient c(port);
  c.take(bus, 2);
  c.put("< open can0 >");
  c.take(bus, 2);
  c.put("< rawmode >");
  c.take(bus, 2);
  // 400 frames in one go, numbered in their first two bytes; the line carries one in about
  // 0.7 ms, so the queue fills and what lies beyond its bound is dropped.
  std::string burst;
  for (unsigned i = 0; i < 400; ++i) {
    char m[48];
    std::snprintf(m, sizeof m, "< send 300 2 %X %X >", i >> 8, i & 0xFF);
    burst += m;
  }
  c.put(burst);
  std::string told;
  for (int i = 0; i < 600; ++i) told += c.take(bus, 1);
  const auto& carried = bus.carried();
  ASSERT_GE(carried.size(), 256u);
  ASSERT_LT(carried.size(), 400u);
  EXPECT_EQ(carried[0].frame.data[1], 0);
  for (size_t i = 1; i < carried.size(); ++i) {
    const int prev = carried[i - 1].frame.data[0] << 8 | carried[i - 1].frame.data[1];
    EXPECT_GT(carried[i].frame.data[0] << 8 | carried[i].frame.data[1], prev) << "in the order sent";
  }
  // Told once for each run of drops (the queue drains between the reads of the burst), not
  // once for each frame.
  size_t warnings = 0;
  for (size_t at = told.find("< error transmit queue full, frames dropped >"); at != std::string::npos;
       at = told.find("< error", at + 1)) {
    ++warnings;
  }
  EXPECT_GE(warnings, 1u);
  EXPECT_LT(warnings * 10, 400 - carried.size()) << told;
  // The client is still served: a frame sent now goes out.
  c.put("< send 301 1 7 >");
  c.take(bus, 5);
  EXPECT_EQ(bus.carried().back().frame.id, 0x301);
}

TEST(ExternalLine, NeitherArbitratesNorTimesFramesAndShowsItsNodes) {
  fw::host::clock().restart();
  fw::host::CanLine line;
  fw::host::CanProbe a(125000), b(125000);
  line.attach(&a);
  line.attach(&b);
  line.set_external(true);
  a.send(line, CanFrame{0x123, 1, false, {1}});
  fw::host::clock().advance(1000000);
  EXPECT_EQ(line.attempts(), 0u);
  EXPECT_EQ(a.queued(), 1u);
  ASSERT_EQ(line.node_count(), 2u);
  EXPECT_EQ(line.node(0), &a);
  EXPECT_EQ(line.node(1), &b);
}

}  // namespace
