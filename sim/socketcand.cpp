/*
 * Serves TCP clients that speak the socketcand text protocol and makes each of them a node on a
 * simulated CAN line. Everything runs inside poll(): it accepts a client, cuts the received bytes
 * into messages, passes them to handle(), and writes what is due. A client must open a channel and
 * then ask for raw mode before its sends count. From then on the bus pulls frames from the
 * client's queue and pushes received ones into its text buffers through the node callbacks, and
 * the next poll() calls deliver that text.
 */
#include "sim/socketcand.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "platform/host/can_line.h"
#include "platform/host/vclock.h"
#include "sim/bus.h"

namespace sim {

using fw::host::CanFrame;
using fw::host::CanTxResult;

namespace {

constexpr double kFirstFramePause = 0.1;  // s of wall clock between the raw-mode reply and frames
constexpr size_t kMaxOutput = 4u << 20;   // a client that reads nothing is dropped beyond this
constexpr size_t kMaxInput = 4096;        // an unterminated message longer than this is garbage
// Frames of one client waiting for the line: a client that sends faster than the line carries
// loses what lies beyond, and is told so; the bus never waits for it.
constexpr size_t kMaxQueued = 256;

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// At most eight digits, the width of uint32_t. The end check refuses a partly numeric word such as
// "1G", and v is left untouched on failure.
bool parse_hex(const std::string& s, uint32_t& v) {
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  const unsigned long x = std::strtoul(s.c_str(), &end, 16);
  if (*end != '\0') return false;
  v = static_cast<uint32_t>(x);
  return true;
}

}  // namespace

// The bus keeps the address of the node inside, so a Client must stay where it was allocated;
// clients_ holds pointers for that reason and may grow or shrink freely.
struct Socketcand::Client {
  struct Node final : fw::host::CanNode {
    Client* c = nullptr;
    uint32_t rate = 0;
    std::deque<CanFrame> tx;
    uint32_t can_bit_rate() const override { return rate; }
    // Copies the front frame but leaves it queued, so it can be offered again until it is
    // acknowledged.
    bool can_offer(CanFrame& f) override {
      if (tx.empty()) return false;
      f = tx.front();
      return true;
    }
    // Only an acknowledgement removes the frame; after any other result it stays at the front,
    // which also keeps the client's frames in order.
    void can_finished(CanTxResult r) override {
      if (r == CanTxResult::acknowledged && !tx.empty()) tx.pop_front();
    }
    // Formats a frame as text. For example, ID 0x181 with data 00 11 AA at 1234567 us gives " <
    // frame 181 1.234567 0011AA >". A remote frame gets no data bytes.
    void can_received(const CanFrame& f) override {
      const uint64_t us = fw::host::clock().now() / (fw::host::clock().hz() / 1000000u);
      char buf[64];
      int n = std::snprintf(buf, sizeof buf, " < frame %X %" PRIu64 ".%06" PRIu64 " ", f.id, us / 1000000u,
                            us % 1000000u);
      for (unsigned i = 0; i < f.dlc && i < 8 && !f.rtr; ++i) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%02X", f.data[i]);
      }
      c->frames.append(buf, static_cast<size_t>(n));
      c->frames.append(" >");
    }
  };

  int fd = -1;
  std::string in;
  std::string out;     // due now
  std::string frames;  // held until frames_from
  double frames_from = 0;
  int line = -1;       // channel opened
  bool raw = false;
  bool attached = false;
  // Only marks the client; poll() drops it after its loop, because erasing earlier would shift the
  // indexes that match clients to poll entries.
  bool failed = false;
  uint64_t dropped = 0;  // frames refused since the queue was last below its bound
  Node node;
};

Socketcand::Socketcand(Bus& bus) : bus_(bus) {}

// Attached nodes are detached here, so the bus must outlive this object.
Socketcand::~Socketcand() {
  while (!clients_.empty()) drop(clients_.size() - 1);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// A second call returns the port already in use and ignores its argument. The members are set only
// once every step has succeeded, so a failed call can be repeated.
int Socketcand::listen(int port) {
  if (listen_fd_ >= 0) return port_;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // getsockname() fills in the port the system chose when 0 was asked for.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  listen_fd_ = fd;
  port_ = ntohs(a.sin_port);
  return port_;
}

size_t Socketcand::clients() const {
  size_t n = 0;
  for (const auto& c : clients_) n += c->attached ? 1 : 0;
  return n;
}

// Detaches before erasing, since erasing destroys the node the bus points to. Clients after i move
// down by one.
void Socketcand::drop(size_t i) {
  Client& c = *clients_[i];
  if (c.attached) bus_.detach(static_cast<unsigned>(c.line), &c.node);
  ::close(c.fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace {
// A handshake reply goes out alone, in one write: the client reads it with a single recv.
void reply_alone(int fd, const char* text) {
  const size_t n = std::strlen(text);
  if (::send(fd, text, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
}
}  // namespace

// Acts on the text between '<' and '>'. A command that comes out of turn, such as rawmode before
// open or a second open, is ignored without a reply.
void Socketcand::handle(Client& c, const std::string& message) {
  std::istringstream is(message);
  std::vector<std::string> t;
  for (std::string w; is >> w;) t.push_back(w);
  if (t.empty()) return;
  if (t[0] == "open" && t.size() >= 2 && c.line < 0) {
    int line = -1;
    if (t[1] == "can0") line = 0;
    if (t[1] == "can1" && bus_.lines() > 1) line = 1;
    if (line < 0) {
      // The line stays unset, so the client may try another channel.
      reply_alone(c.fd, "< error no such channel >");
      return;
    }
    c.line = line;
    reply_alone(c.fd, "< ok >");
  } else if (t[0] == "rawmode" && c.line >= 0 && !c.raw) {
    c.raw = true;
    reply_alone(c.fd, "< ok >");
    c.frames_from = wall_seconds() + kFirstFramePause;
    c.node.c = &c;
    c.node.rate = bus_.bit_rate();
    bus_.attach(static_cast<unsigned>(c.line), &c.node);
    c.attached = true;
  } else if (t[0] == "send" && c.raw && t.size() >= 3) {
    uint32_t id = 0;
    uint32_t len = 0;
    // "send 123 2 A b" has five words, 3 + 2, and passes; a length of 9 or a missing byte refuses
    // the whole frame. Words beyond the length are ignored.
    if (!parse_hex(t[1], id) || id > 0x7FF || !parse_hex(t[2], len) || len > 8 || t.size() < 3 + len) return;
    CanFrame f{};
    f.id = static_cast<uint16_t>(id);
    f.dlc = static_cast<uint8_t>(len);
    for (uint32_t i = 0; i < len; ++i) {
      uint32_t b = 0;
      if (!parse_hex(t[3 + i], b) || b > 0xFF) return;
      f.data[i] = static_cast<uint8_t>(b);
    }
    if (c.node.tx.size() >= kMaxQueued) {
      if (c.dropped++ == 0) {
        std::fprintf(stderr, "socketcand: client on can%d sends faster than the line carries: %zu frames queued, "
                             "further frames are dropped\n", c.line, kMaxQueued);
        // Once for each run of drops; python-can logs what it cannot parse as a frame, so the
        // client's user sees it too.
        c.out += " < error transmit queue full, frames dropped >";
      }
      return;
    }
    // There is room again, so the run of drops is over: report its total and reset the count,
    // which lets the next run warn anew.
    if (c.dropped != 0) {
      std::fprintf(stderr, "socketcand: client on can%d: %" PRIu64 " frames dropped\n", c.line, c.dropped);
      c.dropped = 0;
    }
    c.node.tx.push_back(f);
    bus_.request(static_cast<unsigned>(c.line));
  } else if (t[0] == "echo") {
    reply_alone(c.fd, "< echo >");
  }
}

void Socketcand::poll(int timeout_ms) {
  if (listen_fd_ < 0) {
    // Without a listener the call still waits its full time.
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return;
  }
  const double now = wall_seconds();
  std::vector<pollfd> fds;
  fds.push_back(pollfd{listen_fd_, POLLIN, 0});
  for (auto& c : clients_) {
    if (!c->frames.empty() && now >= c->frames_from) {
      c->out += c->frames;
      c->frames.clear();
    }
    const bool waiting = !c->frames.empty();
    if (waiting && timeout_ms > 0) {
      // Wakes when the held frames fall due. The added 1 makes up for truncation: 50.4 ms left
      // gives 51, and 0.4 ms gives 1 instead of a wait of zero.
      const int until = static_cast<int>((c->frames_from - now) * 1000.0) + 1;
      if (until < timeout_ms) timeout_ms = until;
    }
    // POLLOUT is asked for only with output pending; an idle socket is nearly always writable and
    // would end the wait at once.
    fds.push_back(pollfd{c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
  }
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  if (fds[0].revents & POLLIN) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_unique<Client>();
      c->fd = fd;
      c->node.c = c.get();
      reply_alone(fd, "< hi >");
      clients_.push_back(std::move(c));
    }
  }
  // Runs over the polled entries, not clients_: a client accepted just above has no entry yet and
  // is first read in the next call.
  for (size_t i = 0; i + 1 < fds.size(); ++i) {
    Client& c = *clients_[i];
    const short ev = fds[i + 1].revents;
    if (ev & (POLLIN | POLLHUP | POLLERR)) {
      char buf[2048];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      // Zero means the peer closed the connection; EAGAIN and EINTR are no failure.
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        c.failed = true;
      } else if (n > 0) {
        c.in.append(buf, static_cast<size_t>(n));
        // A stream: take every complete "< ... >", keep the rest for the next read.
        for (;;) {
          const size_t open = c.in.find('<');
          if (open == std::string::npos) {
            c.in.clear();
            break;
          }
          const size_t close = c.in.find('>', open);
          if (close == std::string::npos) {
            // Keeps the unfinished message from its '<': after "< rawmode >< se" the text "< se"
            // waits for the next read.
            c.in.erase(0, open);
            if (c.in.size() > kMaxInput) c.in.clear();
            break;
          }
          handle(c, c.in.substr(open + 1, close - open - 1));
          c.in.erase(0, close + 1);
        }
      }
    }
    if (!c.failed && !c.out.empty() && (ev & POLLOUT)) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n > 0) {
        // A send may take only part of the text; the rest stays for the next call.
        c.out.erase(0, static_cast<size_t>(n));
      } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
        c.failed = true;
      }
    }
    if (c.out.size() + c.frames.size() > kMaxOutput) c.failed = true;
  }
  // Goes backwards so that a drop moves only clients already checked.
  for (size_t i = clients_.size(); i-- > 0;) {
    if (clients_[i]->failed) drop(i);
  }
}

}  // namespace sim
