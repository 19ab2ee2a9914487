/*
 * Simulates a CAN line on the virtual clock, one frame at a time. A request schedules an
 * arbitration, which picks a winner and schedules the end of its frame; finishing works out the
 * result, informs sender and receivers, and arbitrates again. The transmitting node and the
 * pending-arbitration flag keep these steps from overlapping. A queueing probe node and a log
 * formatter complete it.
 */
#include "platform/host/can_line.h"

#include <cinttypes>
#include <cstdio>

#include <algorithm>

namespace fw::host {

// Compares all eight data bytes, including those beyond dlc; arbitrate() zeroes the unused ones
// before a frame is delivered.
bool operator==(const CanFrame& a, const CanFrame& b) {
  return a.id == b.id && a.dlc == b.dlc && a.rtr == b.rtr && a.data == b.data;
}

// Writes out the actual bits, since the number of stuff bits depends on them. Before stuffing, a
// data frame takes 34 + 13 = 47 bits without data and 98 + 13 = 111 with eight bytes.
uint32_t frame_bits(const CanFrame& f) {
  // The stuffed part of the frame: start of frame to the end of the CRC.
  std::array<uint8_t, 1 + 11 + 3 + 4 + 64 + 15> bits{};
  unsigned n = 0;
  auto put = [&](uint32_t value, unsigned width) {
    for (unsigned i = width; i-- > 0;) bits[n++] = static_cast<uint8_t>((value >> i) & 1u);
  };
  const unsigned len = f.dlc > 8 ? 8u : f.dlc;
  put(0, 1);                  // start of frame
  put(f.id & 0x7FFu, 11);     // identifier
  put(f.rtr ? 1u : 0u, 1);    // RTR
  put(0, 2);                  // IDE, r0
  put(f.dlc & 0xFu, 4);       // DLC
  if (!f.rtr) {
    for (unsigned i = 0; i < len; ++i) put(f.data[i], 8);
  }
  uint32_t crc = 0;
  // The CRC covers the bits written so far, so it has to be computed before it is appended itself.
  for (unsigned i = 0; i < n; ++i) {
    const uint32_t next = bits[i] ^ ((crc >> 14) & 1u);
    crc = (crc << 1) & 0x7FFFu;
    if (next) crc ^= 0x4599u;
  }
  put(crc, 15);
  uint32_t stuffed = 0;
  unsigned run = 0;
  // Matches neither bit value, so the first bit opens a run.
  uint8_t last = 2;
  for (unsigned i = 0; i < n; ++i) {
    if (bits[i] == last) {
      ++run;
    } else {
      last = bits[i];
      run = 1;
    }
    if (run == 5) {
      ++stuffed;  // the stuff bit is the complement and starts a new run
      last = static_cast<uint8_t>(last ^ 1u);
      // The stuff bit counts towards the next run: after five zeros and a stuffed one, four more
      // ones already force a second stuff bit.
      run = 1;
    }
  }
  // CRC delimiter, ACK slot and delimiter, end of frame, intermission.
  return n + stuffed + 1 + 2 + 7 + 3;
}

CanLine::~CanLine() {
  // Both pending events capture this object, so they must not outlive it.
  if (arbitration_due_) clock().cancel(arbitration_event_);
  if (tx_ != nullptr) clock().cancel(end_event_);
}

void CanLine::attach(CanNode* node) {
  if (std::none_of(members_.begin(), members_.end(), [&](const Member& m) { return m.node == node; })) {
    members_.push_back(Member{node, true});
  }
  // A node attached twice stays a single member, but the request is still made in case it has a
  // frame waiting.
  request();
}

void CanLine::detach(CanNode* node) {
  members_.erase(std::remove_if(members_.begin(), members_.end(), [&](const Member& m) { return m.node == node; }),
                 members_.end());
  if (tx_ == node) {
    // The frame dies with its sender; the line ends it at its normal time.
    tx_ = nullptr;
    // With the end event cancelled, finish() does not run for this frame, so neither the monitor
    // nor the other nodes hear of it.
    clock().cancel(end_event_);
    request();
  }
}

void CanLine::set_connected(CanNode* node, bool connected) {
  for (Member& m : members_) {
    if (m.node == node) m.connected = connected;
  }
  request();
}

bool CanLine::connected(const CanNode* node) const {
  for (const Member& m : members_) {
    if (m.node == node) return m.connected;
  }
  return false;
}

// A frame already on the line still finishes, but no arbitration follows it. Switching back starts
// nothing until the next request().
void CanLine::set_external(bool external) {
  external_ = external;
  if (external_ && arbitration_due_) {
    clock().cancel(arbitration_event_);
    arbitration_due_ = false;
  }
}

// Requests made during a frame can be dropped because finish() arbitrates anyway. The one-tick
// delay lets nodes asking at the same tick compete together.
void CanLine::request() {
  if (external_ || tx_ != nullptr || arbitration_due_) return;
  arbitration_due_ = true;
  arbitration_event_ = clock().schedule_in(1, [this] {
    arbitration_due_ = false;
    arbitrate();
  });
}

void CanLine::arbitrate() {
  if (external_ || tx_ != nullptr) return;
  CanNode* winner = nullptr;
  CanFrame best{};
  for (const Member& m : members_) {
    // A node cut off alone sends onto its own stub: it takes none of this line's time.
    if (!m.connected || m.node->can_bit_rate() == 0) continue;
    CanFrame f{};
    if (!m.node->can_offer(f)) continue;
    // Lower identifier wins; at equal identifiers the dominant RTR bit of a data frame.
    const bool better = winner == nullptr || f.id < best.id || (f.id == best.id && !f.rtr && best.rtr);
    if (better) {
      winner = m.node;
      best = f;
    }
  }
  if (winner == nullptr) return;
  // Normalises the frame, so that the sender, the receivers and the monitor see the same length
  // and no stray data bytes.
  if (best.dlc > 8) best.dlc = 8;
  if (best.rtr) best.data = {};
  for (unsigned i = best.dlc; i < 8 && !best.rtr; ++i) best.data[i] = 0;
  // Set before can_started(), so a request() made from that callback returns without scheduling
  // anything.
  tx_ = winner;
  tx_frame_ = best;
  tx_rate_ = winner->can_bit_rate();
  ++attempts_;
  winner->can_started(best);
  // Rounds up to whole ticks: 50 bits at 300000 bit/s on a 100 MHz clock take 16667 ticks. The
  // product needs 64 bits, and skipping nodes with rate 0 keeps the divisor non-zero.
  const uint64_t ticks = (static_cast<uint64_t>(frame_bits(best)) * clock().hz() + tx_rate_ - 1) / tx_rate_;
  tx_end_ = clock().now() + ticks;
  end_event_ = clock().schedule_in(ticks, [this] { finish(); });
}

bool CanLine::reaches(const Member& from, const Member& to, uint32_t rate) const {
  return fault_ == Fault::none && from.connected && to.connected && to.node != from.node &&
         to.node->can_bit_rate() == rate;
}

void CanLine::finish() {
  CanNode* const sender = tx_;
  const CanFrame frame = tx_frame_;
  // Cleared before the callbacks, so a request() from one may schedule an arbitration; that one
  // returns early if the call at the end has already started a frame.
  tx_ = nullptr;
  const Member* from = nullptr;
  for (const Member& m : members_) {
    if (m.node == sender) from = &m;
  }
  CanTxResult result = CanTxResult::no_ack;
  std::vector<CanNode*> receivers;
  // A rate changed mid-frame, for example to 0 on bus-off, also aborts. A sender that was merely
  // disconnected reaches nobody and gets no_ack.
  if (from == nullptr || sender->can_bit_rate() != tx_rate_) {
    result = CanTxResult::aborted;  // the sender left the bus during its frame
  } else if (fault_ == Fault::shorted) {
    result = CanTxResult::bit_error;
  } else {
    bool acked = false;
    for (const Member& m : members_) {
      if (!reaches(*from, m, tx_rate_)) continue;
      // Receivers are collected first because delivery depends on whether any of them
      // acknowledges.
      receivers.push_back(m.node);
      acked = acked || m.node->can_acknowledges();
    }
    result = acked ? CanTxResult::acknowledged : CanTxResult::no_ack;
  }
  if (result == CanTxResult::acknowledged) ++acked_;
  if (monitor_) monitor_(frame, result, clock().now());
  if (result != CanTxResult::aborted) sender->can_finished(result);
  if (result == CanTxResult::acknowledged) {
    for (CanNode* r : receivers) r->can_received(frame);
  }
  // No extra gap is needed, as frame_bits() already includes the intermission.
  arbitrate();
}

void CanProbe::send(CanLine& line, const CanFrame& f) {
  tx_.push_back(f);
  line.request();
}

// The frame is copied and stays queued, so without an acknowledgement it is offered again;
// can_finished() removes it.
bool CanProbe::can_offer(CanFrame& frame) {
  if (tx_.empty()) return false;
  frame = tx_.front();
  return true;
}

void CanProbe::can_finished(CanTxResult result) {
  if (result == CanTxResult::acknowledged && !tx_.empty()) {
    tx_.erase(tx_.begin());
    ++sent_;
  }
}

void CanProbe::can_received(const CanFrame& frame) {
  rx_.push_back(frame);
  // Kept in step with rx_: the same index gives a frame and its arrival tick.
  rx_at_.push_back(clock().now());
  if (on_receive) on_receive(frame);
}

std::string candump_line(uint64_t us, unsigned line, const CanFrame& f) {
  // The longest possible line is 59 characters, so the buffer holds it with its terminator.
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "(%" PRIu64 ".%06" PRIu64 ") can%u %03X#", us / 1000000u, us % 1000000u,
                        line, f.id);
  if (f.rtr) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "R");
  } else {
    for (unsigned i = 0; i < f.dlc && i < 8; ++i) {
      n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%02X", f.data[i]);
    }
  }
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace fw::host
