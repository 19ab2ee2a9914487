#pragma once
// The bus's socketcand endpoint on 127.0.0.1: each TCP client that opens a channel (can0 =
// line 1, can1 = line 2) and asks for raw mode becomes an ordinary node of that line: it
// acknowledges what it receives, and its frames take part in arbitration and take bus time.
// A client's frames wait in a queue of bounded length; beyond it they are dropped, with a
// warning on stderr and an "< error ... >" message to the client, and the bus goes on.
//
// The text protocol, as python-can's `socketcand` interface speaks it:
//   server: < hi >                        client: < open can0 >
//   server: < ok >                        client: < rawmode >
//   server: < ok >
//   client: < send 601 8 40 18 10 0 0 0 0 0 >      (identifier, length, bytes: hex)
//   server: < frame 581 12.345678 4318100000000000 >  (identifier, virtual time, data)
// Allowances for python-can 4.1's client: every handshake reply is its own write, and frames
// start a short wall-clock pause after the raw-mode reply (its handshake reads one reply per
// recv); frame data is contiguous hex; each frame message is preceded by one space (its parser
// drops the character after the last message it consumed, which would otherwise be the '<'
// of a frame split across its reads); input is parsed as a stream, so
// commands may coalesce or split across reads. Standard identifiers only; data and remote
// frames carry what the line carries (remote frames are sent as "< send ID 0 >" data frames
// by that client).
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Bus;

class Socketcand {
 public:
  explicit Socketcand(Bus& bus);
  ~Socketcand();
  Socketcand(const Socketcand&) = delete;
  Socketcand& operator=(const Socketcand&) = delete;

  // Listens on 127.0.0.1:port (0: a free port). Returns the port, or -1.
  int listen(int port);
  int port() const { return port_; }
  // Clients in raw mode: nodes of a line.
  size_t clients() const;

  // Accepts clients, reads their commands, writes what they are due; waits up to timeout_ms
  // for something to happen.
  void poll(int timeout_ms);

 private:
  struct Client;
  void handle(Client& c, const std::string& message);
  void drop(size_t i);

  Bus& bus_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace sim
