#pragma once
// A DC/DC converter of the traction network (node 5 for drive 1, node 10 for drive 2) as its
// peers expect it, simulated in the bus process: no image of this tree runs on it. It is a
// node on every line of the bus and
//   - sends its four PDOs on every line, in the layouts the master decodes: PDO 1 (status,
//     DC-link voltage, currents) every 50 ms, PDO 2 (64 fault bits) every 200 ms, PDO 3
//     (64 alarm bits, none) and PDO 4 (temperatures) every 1000 ms, from 1000 ms after it was
//     powered, each PDO in its own transmit slot (a newer frame replaces one the line could
//     not carry yet);
//   - follows its run bit, bit `node` of the master's command PDO 0x181: while it runs it
//     closes both contactors and its DC-link voltage moves towards the master's reference
//     (0x381, byte 0 for node 5, byte 2 for node 10, 256 counts for 1620 V); stopped, the
//     voltage decays;
//   - on command reports a fault (status bit `fault`, fault bit 0), which it clears at its
//     next rising run edge, or a lasting fault, which stays until it is cleared by command; a
//     faulted converter does not run.
// Falling silent is the bus's business: the scenario cuts the stand-in off its lines.
//
// Byte scales as the master decodes them: the voltage byte is 255 counts for 1250 V (the
// converter units read it as 256 counts for 1250 V), the currents are 0 (bipolar bytes), the
// temperature bytes are degrees C + 40.
#include <cstdint>
#include <memory>

#include "platform/host/vclock.h"

namespace sim {

class Bus;

class DcdcStandin {
 public:
  enum class Fault { none, until_restart, lasting };

  DcdcStandin(Bus& bus, uint8_t node);
  ~DcdcStandin();
  DcdcStandin(const DcdcStandin&) = delete;
  DcdcStandin& operator=(const DcdcStandin&) = delete;

  uint8_t node() const { return node_; }
  void set_fault(Fault f) { fault_ = f; }
  Fault fault() const { return fault_; }
  bool running() const { return run_ && fault_ == Fault::none; }
  // DC-link voltage in volts.
  float udc() const { return udc_; }
  // Cuts the stand-in off one line of the bus (it hears nothing there and reaches nobody).
  void set_connected(unsigned line, bool connected);

 private:
  struct Port;
  void tick();
  void heard(const uint8_t* data, uint16_t id);
  void queue(unsigned slot, uint16_t id, const uint8_t (&data)[8]);

  Bus& bus_;
  uint8_t node_;
  std::unique_ptr<Port> ports_[2];
  unsigned lines_ = 0;
  uint64_t ticks_ = 0;  // of 10 ms since power-up
  fw::host::VClock::EventId next_ = 0;
  bool run_ = false;
  float udc_ref_ = 0;
  float udc_ = 0;
  Fault fault_ = Fault::none;
};

}  // namespace sim
