/*
 * Runs boards as child processes in lock step with the CAN lines. Each step() takes what the
 * boards last reported, advances the lines' clock to the next boundary while proxies collect what
 * happened to each controller, posts those events as grants, then waits in collect_reports() until
 * the boards have caught up. Proxies stand for board controllers and Locals wrap the bus's own
 * nodes, so a line treats both as plain nodes. Boards must be added before the first step, and a
 * false return from step() leaves its reason in error_.
 */
#include "sim/bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "platform/host/vclock.h"
#include "sim/bus_wire.h"
#include "sim/socketcand.h"

namespace sim {

using fw::host::CanFrame;
using fw::host::CanLine;
using fw::host::CanTxResult;
using fw::host::clock;

namespace {

constexpr int kReportTimeouts = 1200;  // 100 ms each: a board that does not report in 2 min failed

uint64_t ticks_per_us() { return clock().hz() / 1000000u; }

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// A board's controller as the bus's lines see it: its state as of the last boundary.
struct Bus::Proxy final : fw::host::CanNode {
  Board* board = nullptr;
  uint8_t index = 0;  // in the board's report
  unsigned line = 0;
  uint32_t rate = 0;
  bool acks = false;
  bool offers = false;
  CanFrame frame{};
  uint64_t fresh_until = 0;

  uint32_t can_bit_rate() const override { return rate; }
  bool can_acknowledges() const override { return acks; }
  bool can_offer(CanFrame& f) override {
    // The board's offer holds for the arbitration at its boundary only: after that instant
    // the board has run on, and the bus does not know its choice until the next report.
    if (!offers || clock().now() > fresh_until) return false;
    f = frame;
    return true;
  }
  void can_started(const CanFrame& f) override;
  void can_finished(CanTxResult result) override;
  void can_received(const CanFrame& f) override;
};

// A node of the bus process on a line, held to the boards' boundaries: its offer counts in
// the arbitration at a boundary only, never at the instant a frame ends between two of them.
struct Bus::Local final : fw::host::CanNode {
  fw::host::CanNode* inner = nullptr;
  unsigned line = 0;
  // Points at the bus's offers_until_, so one assignment in collect_reports() opens the next
  // boundary for every Local.
  const uint64_t* offers_until = nullptr;

  uint32_t can_bit_rate() const override { return inner->can_bit_rate(); }
  bool can_acknowledges() const override { return inner->can_acknowledges(); }
  bool can_offer(CanFrame& f) override { return clock().now() <= *offers_until && inner->can_offer(f); }
  void can_started(const CanFrame& f) override { inner->can_started(f); }
  void can_finished(CanTxResult result) override { inner->can_finished(result); }
  void can_received(const CanFrame& f) override { inner->can_received(f); }
};

struct Bus::Board {
  std::string name;
  pid_t pid = -1;
  wire::Channel* ch = nullptr;
  uint32_t reports_seen = 0;
  std::vector<std::unique_ptr<Proxy>> proxies;
  // Filled by the proxies while the lines advance, copied into the next grant and then cleared.
  std::vector<wire::Event> events;
  wire::Command command = wire::Command::none;
  uint64_t busy_ns = 0;  // from its last report
  // Kept apart from the proxies, which do not exist until the first report, so a line cut before
  // then still takes effect.
  bool connected[2] = {true, true};
};

void Bus::Proxy::can_started(const CanFrame& f) {
  board->events.push_back(wire::Event{clock().now(), index, wire::EventKind::started, 0, 0, wire::to_wire(f)});
}

void Bus::Proxy::can_finished(CanTxResult result) {
  // An acknowledged frame is done, so its offer is withdrawn until the next report; after another
  // result it stands, though fresh_until still limits it.
  if (result == CanTxResult::acknowledged) offers = false;
  board->events.push_back(
      wire::Event{clock().now(), index, wire::EventKind::finished, static_cast<uint8_t>(result), 0, {}});
}

void Bus::Proxy::can_received(const CanFrame& f) {
  board->events.push_back(wire::Event{clock().now(), index, wire::EventKind::received, 0, 0, wire::to_wire(f)});
}

Bus::Bus(unsigned lines, uint64_t slice_us, uint32_t bit_rate) : bit_rate_(bit_rate) {
  // The bus process owns the lines' clock; a new bus is a new run.
  clock().restart();
  // A slice of 0 would make step() divide by zero, so the shortest slice is 1 us.
  slice_ticks_ = (slice_us == 0 ? 1 : slice_us) * ticks_per_us();
  if (lines < 1) lines = 1;
  // load_ and each board's connected array hold two entries, so a third line would run past them.
  if (lines > 2) lines = 2;
  for (unsigned l = 0; l < lines; ++l) {
    lines_.push_back(std::make_unique<CanLine>());
    testers_.push_back(std::make_unique<fw::host::CanProbe>(bit_rate_));
    lines_[l]->set_monitor([this, l](const CanFrame& f, CanTxResult r, uint64_t end) {
      load_[l].bits += fw::host::frame_bits(f);
      if (r != CanTxResult::acknowledged) return;
      ++load_[l].frames;
      Carried c{end / ticks_per_us(), l, f};
      carried_.push_back(c);
      if (trace_ != nullptr) std::fprintf(trace_, "%s\n", candump_line(c.end_us, l, f).c_str());
      if (on_carried) on_carried(c);
    });
  }
  for (unsigned l = 0; l < lines; ++l) attach(l, testers_[l].get());
}

Bus::~Bus() {
  // The boards are all told to quit before the first is waited for, so they shut down side by
  // side.
  for (auto& b : boards_) {
    b->ch->grant.command = wire::Command::quit;
    b->ch->grant.count = 0;
    wire::post(b->ch->to_board);
  }
  for (auto& b : boards_) {
    if (b->pid <= 0) continue;
    bool gone = false;
    // Up to 2000 polls with 1 ms sleeps give a board about 2 s to exit; after that it is killed
    // and reaped, so that no zombie stays behind.
    for (int i = 0; i < 2000 && !gone; ++i) {
      gone = ::waitpid(b->pid, nullptr, WNOHANG) == b->pid;
      if (!gone) ::usleep(1000);
    }
    if (!gone) {
      ::kill(b->pid, SIGKILL);
      ::waitpid(b->pid, nullptr, 0);
    }
  }
  for (auto& b : boards_) munmap(b->ch, sizeof(wire::Channel));
  socketcand_.reset();
  for (size_t l = 0; l < lines_.size(); ++l) lines_[l]->set_monitor(nullptr);
  if (trace_ != nullptr) std::fclose(trace_);
}

uint64_t Bus::now_us() const { return clock().now() / ticks_per_us(); }

// The returned index shows that the process was forked, not that its program ran: a failed execv
// ends the child, and the first collect_reports() finds that out.
int Bus::add_board(const std::string& name, const std::vector<std::string>& argv) {
  if (started_) {
    error_ = "board " + name + ": boards join before the first slice";
    return -1;
  }
  if (argv.empty() || board(name) >= 0) {
    error_ = "board " + name + ": no program, or the name is taken";
    return -1;
  }
  const int fd = memfd_create("simnet-board", MFD_CLOEXEC);
  void* m = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, sizeof(wire::Channel)) == 0) {
    m = mmap(nullptr, sizeof(wire::Channel), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (m == MAP_FAILED) {
    error_ = "board " + name + ": no channel: " + std::string(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  auto* ch = static_cast<wire::Channel*>(m);
  ch->magic = wire::kChannelMagic;
  std::vector<std::string> args = argv;
  args.push_back("--bus-fd");
  args.push_back(std::to_string(fd));
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork: " + std::string(std::strerror(errno));
    ::close(fd);
    munmap(m, sizeof(wire::Channel));
    return -1;
  }
  if (pid == 0) {
    // The kernel kills the board if the bus dies without running its destructor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The descriptor was made close-on-exec; clearing the flag in this child alone lets the
    // board's own program inherit its channel.
    fcntl(fd, F_SETFD, 0);
    execv(cargs[0], cargs.data());
    std::fprintf(stderr, "bus: cannot start %s: %s\n", cargs[0], std::strerror(errno));
    // _exit rather than exit: the child is still a copy of the bus process and must not run its
    // exit handlers or flush its stdio buffers a second time.
    _exit(127);
  }
  ::close(fd);
  auto b = std::make_unique<Board>();
  b->name = name;
  b->pid = pid;
  b->ch = ch;
  boards_.push_back(std::move(b));
  return static_cast<int>(boards_.size() - 1);
}

int Bus::board(const std::string& name) const {
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i]->name == name) return static_cast<int>(i);
  }
  return -1;
}

const std::string& Bus::board_name(int b) const { return boards_[static_cast<size_t>(b)]->name; }

// Waits for each board's report for the present tick, mirrors it into the proxies and requests
// arbitration on the lines where something is offered. The boards are waited for in turn but run
// in parallel, so a slice takes about as long as its slowest board.
bool Bus::collect_reports() {
  const uint64_t now = clock().now();
  offers_until_ = now + 1;
  for (auto& bp : boards_) {
    Board& b = *bp;
    int waits = 0;
    bool ended = false;
    const bool got = wire::wait(b.ch->to_bus, b.reports_seen, [&] {
      ended = ::waitpid(b.pid, nullptr, WNOHANG) == b.pid;
      // Once reaped, the number may be reused by the system; -1 keeps the destructor and
      // board_cpu_seconds() from touching another process.
      if (ended) b.pid = -1;
      return !ended && ++waits < kReportTimeouts;
    });
    if (!got) {
      error_ = "board " + b.name + (ended ? " ended" : " did not report within 2 min");
      return false;
    }
    const wire::Report& r = b.ch->report;
    b.busy_ns = r.busy_ns;
    // A board that stopped at a different tick would no longer be in lock step with the lines, so
    // the run ends here.
    if (r.time != now) {
      error_ = "board " + b.name + " reported out of step";
      return false;
    }
    const uint32_t count = r.count < wire::kMaxNodes ? r.count : wire::kMaxNodes;
    for (uint32_t k = 0; k < count; ++k) {
      const wire::NodeState& s = r.nodes[k];
      // Nodes are numbered from 0, so the first report creates the proxies in order and later ones
      // find theirs by index; k never exceeds proxies.size().
      if (k == b.proxies.size()) {
        const unsigned line = s.line < lines_.size() ? s.line : 0;
        auto px = std::make_unique<Proxy>();
        px->board = &b;
        px->index = static_cast<uint8_t>(k);
        px->line = line;
        if (s.line < lines_.size()) {
          lines_[line]->attach(px.get());
          lines_[line]->set_connected(px.get(), b.connected[line]);
        }
        b.proxies.push_back(std::move(px));
      }
      Proxy& px = *b.proxies[k];
      px.rate = s.line < lines_.size() ? s.bit_rate : 0;  // a controller on a line this bus lacks
      px.acks = s.acks != 0;
      px.offers = s.offers != 0 && px.rate != 0;
      px.frame = wire::from_wire(s.frame);
      px.fresh_until = now + 1;
      if (px.offers) lines_[px.line]->request();
    }
  }
  for (auto& lo : locals_) {
    CanFrame f{};
    // The frame in f is thrown away: the call only finds out whether one is waiting, and the line
    // asks again through the Local when it arbitrates.
    if (lo->inner->can_bit_rate() != 0 && lo->inner->can_offer(f)) lines_[lo->line]->request();
  }
  return true;
}

bool Bus::step() {
  // The first step needs a report before there is anything to arbitrate. The pacing origin is
  // taken after it, so the time the boards need to start is not caught up later.
  if (!started_) {
    started_ = true;
    if (!collect_reports()) return false;
    pace_wall0_ = wall_seconds();
    pace_virtual0_ = clock().now();
  }
  const int64_t step_from = wire::mono_ns();
  // A board losing power takes no part in this slice.
  for (auto& b : boards_) {
    if (b->command != wire::Command::power_cycle) continue;
    for (auto& px : b->proxies) {
      px->rate = 0;
      px->offers = false;
    }
  }
  // The slice ends at the next point of the grid, or earlier where a frame ends within it,
  // so that a board's next frame can follow the moment the line is idle again.
  const uint64_t start = clock().now();
  // With slice_ticks_ at 1000, a start of 2460 gives 3000 and a start of 3000 gives 4000, so a
  // boundary made by a frame's end never shifts the grid.
  uint64_t until = (start / slice_ticks_ + 1) * slice_ticks_;
  // Arbitrating first puts the winning frame on its line, so the loop below can see when it ends.
  clock().advance_to(start + 1);  // the boundary's arbitration
  for (auto& l : lines_) {
    if (l->busy() && l->frame_end() > start + 1 && l->frame_end() < until) until = l->frame_end();
  }
  clock().advance_to(until);
  for (auto& bp : boards_) {
    Board& b = *bp;
    wire::Grant& g = b.ch->grant;
    g.until = until;
    g.command = b.command;
    b.command = wire::Command::none;
    if (g.command != wire::Command::none) b.events.clear();  // the board is off for the slice
    if (b.events.size() > wire::kMaxEvents) {
      error_ = "board " + b.name + ": more events in a slice than a grant holds (a shorter slice helps)";
      return false;
    }
    g.count = static_cast<uint32_t>(b.events.size());
    std::copy(b.events.begin(), b.events.end(), g.events);
    wire::post(b.ch->to_board);
    b.events.clear();
  }
  ++slices_;
  // The bus's own work ends with the grants: from here it waits for the boards (and paces).
  busy_ns_ += static_cast<uint64_t>(wire::mono_ns() - step_from);
  if (!collect_reports()) return false;
  if (speed_ > 0) {
    // At speed 2, ten virtual seconds after the origin fall due five wall seconds after it.
    const double target = pace_wall0_ + static_cast<double>(clock().now() - pace_virtual0_) /
                                            static_cast<double>(clock().hz()) / speed_;
    for (;;) {
      const double left = target - wall_seconds();
      if (left <= 0) break;
      // The added millisecond rounds up, since a fraction cut to 0 would make this loop spin. The
      // wait may also end early, so the time left is worked out again each round.
      service_io(static_cast<int>(left * 1000.0) + 1);
    }
  }
  service_io(0);
  return true;
}

bool Bus::run_for_us(uint64_t us) {
  const uint64_t end = clock().now() + us * ticks_per_us();
  while (clock().now() < end) {
    if (!step()) return false;
  }
  return true;
}

void Bus::service_io(int timeout_ms) {
  if (socketcand_) {
    socketcand_->poll(timeout_ms);
  } else if (timeout_ms > 0) {
    ::poll(nullptr, 0, timeout_ms);
  }
}

void Bus::set_fault(unsigned line, CanLine::Fault f) {
  if (line < lines_.size()) lines_[line]->set_fault(f);
}

void Bus::set_connected(int board, unsigned line, bool connected) {
  if (board < 0 || static_cast<size_t>(board) >= boards_.size() || line >= lines_.size()) return;
  Board& b = *boards_[static_cast<size_t>(board)];
  b.connected[line] = connected;
  for (auto& px : b.proxies) {
    if (px->line == line) lines_[line]->set_connected(px.get(), connected);
  }
}

// Only marks the board: the next step() sends the command, drops the board's events and keeps its
// controllers off the lines for that slice.
void Bus::power_cycle(int board) {
  if (board >= 0 && static_cast<size_t>(board) < boards_.size()) {
    boards_[static_cast<size_t>(board)]->command = wire::Command::power_cycle;
  }
}

void Bus::send(unsigned line, const CanFrame& f) {
  if (line < lines_.size()) testers_[line]->send(*lines_[line], f);
}

void Bus::set_tester_acknowledges(bool a) {
  for (auto& t : testers_) t->set_acknowledges(a);
}

size_t Bus::tester_queued(unsigned line) const { return line < testers_.size() ? testers_[line]->queued() : 0; }

void Bus::attach(unsigned line, fw::host::CanNode* node) {
  if (line >= lines_.size()) return;
  // A node already wrapped for this line is left alone, since a second wrapper would offer its
  // frames twice. The same node may join both lines, with a wrapper for each.
  for (auto& lo : locals_) {
    if (lo->inner == node && lo->line == line) return;
  }
  auto lo = std::make_unique<Local>();
  lo->inner = node;
  lo->line = line;
  lo->offers_until = &offers_until_;
  lines_[line]->attach(lo.get());
  locals_.push_back(std::move(lo));
}

void Bus::detach(unsigned line, fw::host::CanNode* node) {
  for (size_t i = 0; i < locals_.size(); ++i) {
    if (locals_[i]->inner != node || locals_[i]->line != line) continue;
    // The line was given a pointer to the wrapper, so it lets go before the erase frees it.
    lines_[line]->detach(locals_[i].get());
    locals_.erase(locals_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

void Bus::set_connected(unsigned line, fw::host::CanNode* node, bool connected) {
  for (auto& lo : locals_) {
    if (lo->inner == node && lo->line == line) lines_[line]->set_connected(lo.get(), connected);
  }
}

void Bus::request(unsigned line) {
  if (line < lines_.size()) lines_[line]->request();
}

bool Bus::open_trace(const std::string& path) {
  if (trace_ != nullptr) std::fclose(trace_);
  trace_ = std::fopen(path.c_str(), "w");
  // Line by line, so that tools run during the scenario read the frames so far.
  if (trace_ != nullptr) std::setvbuf(trace_, nullptr, _IOLBF, 0);
  return trace_ != nullptr;
}

void Bus::set_paced(double speed) {
  speed_ = speed;
  // A new origin makes the speed count from now on. With the old one, going from speed 1 to 2
  // after 100 s would put the target 50 s in the past, and the run would go unpaced until it
  // caught up.
  pace_wall0_ = wall_seconds();
  pace_virtual0_ = clock().now();
}

int Bus::listen_socketcand(int port) {
  if (!socketcand_) socketcand_ = std::make_unique<Socketcand>(*this);
  return socketcand_->listen(port);
}

int Bus::socketcand_port() const { return socketcand_ ? socketcand_->port() : -1; }

size_t Bus::socketcand_clients() const { return socketcand_ ? socketcand_->clients() : 0; }

namespace {
// utime + stime of a process and, through /proc's list of children, of its descendants.
double process_tree_cpu(pid_t pid, unsigned depth) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long long utime = 0, stime = 0;
  // p + 2 steps over the closing parenthesis and the space, to the state field.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  double s = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(pid), static_cast<int>(pid));
  // The depth limit bounds the recursion to the board's program and four levels of descendants.
  if (depth < 4 && (f = std::fopen(path, "r")) != nullptr) {
    int child = 0;
    while (std::fscanf(f, "%d", &child) == 1) {
      const double c = process_tree_cpu(child, depth + 1);
      // A child that ended in the meantime gives -1 and is left out of the sum.
      if (c > 0) s += c;
    }
    std::fclose(f);
  }
  return s;
}
}  // namespace

double Bus::board_busy_seconds(int board) const {
  if (board < 0 || static_cast<size_t>(board) >= boards_.size()) return -1;
  return static_cast<double>(boards_[static_cast<size_t>(board)]->busy_ns) * 1e-9;
}

double Bus::board_cpu_seconds(int board) const {
  if (board < 0 || static_cast<size_t>(board) >= boards_.size() || boards_[static_cast<size_t>(board)]->pid <= 0) return -1;
  return process_tree_cpu(boards_[static_cast<size_t>(board)]->pid, 0);
}

}  // namespace sim
