#pragma once
// One CAN line on the host: the controllers of a run attach to it as nodes, and frames take
// the time of the bit rate on the virtual clock. Chip-neutral: the K1921 and GD32 controller
// models, the network simulation and test peers all speak to it through CanNode.
//
// Behaviour:
// - When the line is idle and a node has asked (request()), arbitration takes place one tick
//   later: every attached, connected node whose bit rate is set offers its next frame
//   (can_offer), the lowest identifier wins (a data frame before a remote frame of the same
//   identifier; equal frames: the node attached first). The winner is told at once
//   (can_started); the frame is on the line for frame_bits() bit times of the winner's rate.
// - At the end of the frame every other connected node running at the same bit rate receives
//   it (can_received); those that acknowledge (can_acknowledges) make the transmission a
//   success. With no acknowledging peer the transmitter sees an acknowledgement error, and
//   nobody receives the frame. A shorted line makes every transmission end in a bit error.
// - The winner learns the result (can_finished) and the line arbitrates again at once, so an
//   unacknowledged frame is simply offered again, as a controller retransmits it.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/vclock.h"

namespace fw::host {

struct CanFrame {
  uint16_t id = 0;  // 11-bit identifier
  uint8_t dlc = 0;  // 0-8
  bool rtr = false;
  std::array<uint8_t, 8> data{};
};
bool operator==(const CanFrame& a, const CanFrame& b);

// One frame in candump's log format at a time in microseconds: "(1.234567) can0 181#0011AA".
std::string candump_line(uint64_t us, unsigned line, const CanFrame& f);

// Bits of a standard frame on the wire: stuff bits of the real bit stream included, then
// acknowledgement, end of frame and the 3-bit intermission.
uint32_t frame_bits(const CanFrame& f);

enum class CanTxResult { acknowledged, no_ack, bit_error, aborted };

class CanNode {
 public:
  // Bit rate the node runs at, 0 while it takes no part in traffic (off, initialising,
  // bus-off).
  virtual uint32_t can_bit_rate() const = 0;
  // Whether the node acknowledges the frames it receives (false in a listen-only mode).
  virtual bool can_acknowledges() const { return true; }
  // The frame the node would send now, if any.
  virtual bool can_offer(CanFrame& frame) = 0;
  // The frame last offered won arbitration and is on the line now.
  virtual void can_started(const CanFrame& frame) { (void)frame; }
  // End of this node's frame.
  virtual void can_finished(CanTxResult result) = 0;
  // A frame of another node was received without error.
  virtual void can_received(const CanFrame& frame) = 0;

 protected:
  ~CanNode() = default;
};

class CanLine {
 public:
  enum class Fault { none, cut, shorted };
  using Monitor = std::function<void(const CanFrame&, CanTxResult, uint64_t end_time)>;

  CanLine() = default;
  ~CanLine();
  CanLine(const CanLine&) = delete;
  CanLine& operator=(const CanLine&) = delete;

  void attach(CanNode* node);
  void detach(CanNode* node);
  // A node has something new to send: arbitration follows when the line is idle.
  void request();

  // Test controls. A cut line carries no frame between any two nodes; a disconnected node is
  // cut off alone (it hears nothing, and its frames neither reach anybody nor take the line:
  // they wait until it is connected again).
  void set_fault(Fault f) { fault_ = f; }
  Fault fault() const { return fault_; }
  void set_connected(CanNode* node, bool connected);
  bool connected(const CanNode* node) const;

  // A line that stands for a line outside this process (the network simulation's bus): its
  // traffic is decided there, so this line neither arbitrates nor times frames; whoever set
  // it drives the attached nodes (node(i), in attach order) directly.
  void set_external(bool external);
  bool external() const { return external_; }
  size_t node_count() const { return members_.size(); }
  CanNode* node(size_t i) const { return members_[i].node; }

  // Every transmission attempt, with its result, at the end of its frame.
  void set_monitor(Monitor m) { monitor_ = std::move(m); }
  bool busy() const { return tx_ != nullptr; }
  // End of the frame on the line (virtual time), while busy.
  uint64_t frame_end() const { return tx_end_; }
  uint64_t frames_acknowledged() const { return acked_; }
  uint64_t attempts() const { return attempts_; }

 private:
  struct Member {
    CanNode* node;
    bool connected;
  };
  void arbitrate();
  void finish();
  bool reaches(const Member& from, const Member& to, uint32_t rate) const;

  std::vector<Member> members_;
  CanNode* tx_ = nullptr;
  uint32_t tx_rate_ = 0;
  uint64_t tx_end_ = 0;
  CanFrame tx_frame_{};
  bool arbitration_due_ = false;
  VClock::EventId arbitration_event_ = 0;
  VClock::EventId end_event_ = 0;
  Fault fault_ = Fault::none;
  bool external_ = false;
  Monitor monitor_;
  uint64_t acked_ = 0;
  uint64_t attempts_ = 0;
};

// A plain node for tests and tools: sends queued frames in order, records what it receives.
class CanProbe : public CanNode {
 public:
  explicit CanProbe(uint32_t bit_rate) : rate_(bit_rate) {}
  void send(CanLine& line, const CanFrame& f);
  void set_bit_rate(uint32_t r) { rate_ = r; }
  void set_acknowledges(bool a) { ack_ = a; }
  const std::vector<CanFrame>& received() const { return rx_; }
  const std::vector<uint64_t>& received_at() const { return rx_at_; }
  void clear() {
    rx_.clear();
    rx_at_.clear();
  }
  size_t queued() const { return tx_.size(); }
  uint32_t sent() const { return sent_; }
  // Called for each frame received, after it is recorded.
  std::function<void(const CanFrame&)> on_receive;

  uint32_t can_bit_rate() const override { return rate_; }
  bool can_acknowledges() const override { return ack_; }
  bool can_offer(CanFrame& frame) override;
  void can_finished(CanTxResult result) override;
  void can_received(const CanFrame& frame) override;

 private:
  uint32_t rate_;
  bool ack_ = true;
  std::vector<CanFrame> tx_;
  std::vector<CanFrame> rx_;
  std::vector<uint64_t> rx_at_;
  uint32_t sent_ = 0;
};

}  // namespace fw::host
