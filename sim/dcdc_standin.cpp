#include "sim/dcdc_standin.h"

#include <cmath>

#include "platform/host/can_line.h"
#include "sim/bus.h"

namespace sim {

using fw::host::CanFrame;
using fw::host::CanTxResult;
using fw::host::clock;

namespace {
constexpr unsigned kSlots = 4;           // PDO 1..4
constexpr uint64_t kTickMs = 10;         // the stand-in's own step
constexpr uint64_t kFirstPdoTicks = 100;  // 1000 ms after power-up
constexpr float kUdcFullScale = 1250.0f;  // V for 255 counts
constexpr float kUdcRefFullScale = 1620.0f;  // V for 256 counts
constexpr float kUdcStepRatio = 0.05f;   // of the distance to the target per 10 ms while running
constexpr float kUdcDecayRatio = 0.005f;  // stopped: the DC link discharges slowly
constexpr uint8_t kTemperatureByte = 30 + 40;  // 30 degrees C
// Status bits of the master's view of a DC/DC converter.
constexpr uint8_t kInWork = 0x01, kFaultBit = 0x04, kKm1On = 0x20, kKm2On = 0x40;
}  // namespace

// The stand-in's controller on one line: one transmit slot per PDO, the lowest identifier
// pending offered first, as a controller with one message object per PDO sends them.
struct DcdcStandin::Port final : fw::host::CanNode {
  DcdcStandin* owner = nullptr;
  unsigned line = 0;
  uint32_t rate = 0;
  bool pending[kSlots]{};
  bool renewed[kSlots]{};  // refilled while its frame was on the line
  CanFrame slot[kSlots]{};
  int sending = -1;

  uint32_t can_bit_rate() const override { return rate; }
  bool can_offer(CanFrame& f) override {
    int best = -1;
    for (unsigned k = 0; k < kSlots; ++k) {
      if (pending[k] && (best < 0 || slot[k].id < slot[best].id)) best = static_cast<int>(k);
    }
    if (best < 0) return false;
    f = slot[best];
    return true;
  }
  void can_started(const CanFrame& f) override {
    for (unsigned k = 0; k < kSlots; ++k) {
      if (pending[k] && slot[k].id == f.id) sending = static_cast<int>(k);
    }
  }
  void can_finished(CanTxResult r) override {
    if (r == CanTxResult::acknowledged && sending >= 0 && !renewed[sending]) pending[sending] = false;
    if (sending >= 0) renewed[sending] = false;
    sending = -1;
  }
  void can_received(const CanFrame& f) override {
    if (!f.rtr && f.dlc == 8) owner->heard(f.data.data(), f.id);
  }
};

DcdcStandin::DcdcStandin(Bus& bus, uint8_t node) : bus_(bus), node_(node) {
  lines_ = bus.lines() < 2 ? bus.lines() : 2;
  for (unsigned l = 0; l < lines_; ++l) {
    ports_[l] = std::make_unique<Port>();
    ports_[l]->owner = this;
    ports_[l]->line = l;
    ports_[l]->rate = bus.bit_rate();
    bus.attach(l, ports_[l].get());
  }
  next_ = clock().schedule_in(clock().ms_to_ticks(kTickMs), [this] { tick(); });
}

DcdcStandin::~DcdcStandin() {
  clock().cancel(next_);
  for (unsigned l = 0; l < lines_; ++l) bus_.detach(l, ports_[l].get());
}

void DcdcStandin::set_connected(unsigned line, bool connected) {
  if (line < lines_) bus_.set_connected(line, ports_[line].get(), connected);
}

void DcdcStandin::heard(const uint8_t* d, uint16_t id) {
  if (id == 0x181) {
    const uint32_t word = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    const bool run = node_ < 32 && ((word >> node_) & 1u) != 0;
    if (run && !run_ && fault_ == Fault::until_restart) fault_ = Fault::none;
    run_ = run;
  } else if (id == 0x381) {
    // Reference bytes: DC/DC of drive 1 in byte 0, of drive 2 in byte 2.
    const uint8_t b = d[node_ == 10 ? 2 : 0];
    udc_ref_ = static_cast<float>(b) * kUdcRefFullScale / 256.0f;
  }
}

void DcdcStandin::queue(unsigned slot, uint16_t id, const uint8_t (&data)[8]) {
  for (unsigned l = 0; l < lines_; ++l) {
    Port& p = *ports_[l];
    p.slot[slot].id = id;
    p.slot[slot].dlc = 8;
    p.slot[slot].rtr = false;
    for (unsigned i = 0; i < 8; ++i) p.slot[slot].data[i] = data[i];
    p.renewed[slot] = p.sending == static_cast<int>(slot);
    p.pending[slot] = true;
    bus_.request(l);
  }
}

void DcdcStandin::tick() {
  next_ = clock().schedule_in(clock().ms_to_ticks(kTickMs), [this] { tick(); });
  ++ticks_;
  const bool on = running();
  udc_ += ((on ? udc_ref_ : 0.0f) - udc_) * (on ? kUdcStepRatio : kUdcDecayRatio);
  if (ticks_ < kFirstPdoTicks) return;
  const uint64_t t = ticks_ - kFirstPdoTicks;
  const bool faulted = fault_ != Fault::none;
  if (t % 5 == 0) {
    uint8_t status = 0;
    if (on) status |= kInWork | kKm1On | kKm2On;
    if (faulted) status |= kFaultBit;
    long counts = std::lround(udc_ * 255.0f / kUdcFullScale);
    if (counts < 0) counts = 0;
    if (counts > 255) counts = 255;
    const uint8_t pdo1[8] = {status, static_cast<uint8_t>(counts), 0, 0, 0, 0, 0, 0};
    queue(0, static_cast<uint16_t>(0x180 + node_), pdo1);
  }
  if (t % 20 == 1) {
    const uint8_t pdo2[8] = {static_cast<uint8_t>(faulted ? 1 : 0), 0, 0, 0, 0, 0, 0, 0};
    queue(1, static_cast<uint16_t>(0x280 + node_), pdo2);
  }
  if (t % 100 == 2) {
    const uint8_t pdo3[8] = {};
    queue(2, static_cast<uint16_t>(0x380 + node_), pdo3);
  }
  if (t % 100 == 3) {
    const uint8_t pdo4[8] = {kTemperatureByte, kTemperatureByte, kTemperatureByte, 0, 0, 0, 0, 0};
    queue(3, static_cast<uint16_t>(0x480 + node_), pdo4);
  }
}

}  // namespace sim
