#pragma once
// Host model of the GD32F405's two CAN controllers (platform/gd32/can.h) with the shared
// filter banks, each controller attached to a host CAN line.
//
// Choices of the model, beyond those named in can.h:
// - Working modes: STAT.IWS and SLPWS follow CTL.IWMOD and SLPWMOD at once. A controller
//   takes part in traffic while it is neither in the initial working mode nor asleep and BT
//   is not silent or loopback; its bit rate is 50 MHz (APB1) / ((BAUDPSC + 1)(3 + BS1 + BS2)).
// - Reset: the clock unit's reset line of a controller (can_deinit) puts its registers back to
//   their reset values (CTL 0x00010002, STAT 0x00000C02, TSTAT 0x1C000000, BT 0x01230000,
//   FIFOs empty); CAN0's line also resets the filter registers (FCTL 0x2A1C0E01: lock mode,
//   CAN1 from bank 14; modes, scales, FIFO assignment and enables 0; the data registers keep
//   their contents). CTL.SWRST resets the controller but not the filters.
// - Transmission: a TMI write with TEN into an empty mailbox requests it (a write into a busy
//   mailbox is ignored); among requested mailboxes the lowest identifier goes first (TFO 0) or
//   the oldest request (TFO 1). Acknowledged: MTF, MTFNERR and TME set. Not acknowledged or a
//   bit error: MTE set, and the mailbox stays requested (the line offers it again) unless
//   CTL.ARD is set, which ends it with MTF and TME but without MTFNERR. A mailbox stop (MST)
//   ends a requested mailbox the same way, at once or, while it is on the line, after an
//   unsuccessful attempt. Extended identifiers are not
//   sent: the host line carries 11-bit frames only. Error counters are not modelled.
// - TSTAT: writing 1 to MTFm clears MTFm, MTFNERRm, MALm and MTEm; writing 1 to one of the
//   others clears that bit alone.
// - Reception: the frames of the line and those injected with receive() pass the controller's
//   banks (CAN0: banks 0 .. HBC1F-1, CAN1: HBC1F .. 27) while FCTL.FLD is 0. Filter numbers
//   (RFIFOMP.FI) count per FIFO through the controller's banks in bank order, enabled or not:
//   a 32-bit bank counts 1 (mask) or 2 (list), a 16-bit bank 2 or 4. Of several matching
//   filters the lowest number wins. A full FIFO (3 frames) keeps its frames and drops the new
//   one when CTL.RFOD is set (RFO set), else the new frame replaces the newest.
// - Interrupts: the transmit line (CAN0 19, CAN1 63) while INTEN.TMEIE and any MTF is set; the
//   FIFO 0 line (CAN0 20, CAN1 64) while INTEN.RFNEIE0 and FIFO 0 is not empty. A line is made
//   pending when it becomes asserted and again after a write that leaves it asserted (a FIFO
//   release with frames left, a TSTAT write with other MTF set), so each served event gives one
//   further entry.
#include <cstdint>
#include <deque>

#include "platform/gd32/can.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/can_line.h"
#include "platform/host/reg_bus.h"

namespace gd32::model {

struct CanRxFrame {
  uint32_t id = 0;  // 11-bit, or 29-bit with ext
  bool ext = false;
  bool rtr = false;
  uint8_t dlc = 0;
  uint8_t data[8] = {};
};

class CanControllers : public fw::host::RegModel {
 public:
  static constexpr uint32_t kApb1Hz = 50000000u;
  static constexpr int kTxIrq[2] = {19, 63};
  static constexpr int kRx0Irq[2] = {20, 64};

  explicit CanControllers(System& sys);
  ~CanControllers();
  CanControllers(const CanControllers&) = delete;
  CanControllers& operator=(const CanControllers&) = delete;

  void attach(unsigned controller, fw::host::CanLine* line);
  // A frame as the controller would receive it from its line (also extended frames).
  void receive(unsigned controller, const CanRxFrame& frame);

  uint32_t bit_rate(unsigned controller) const;
  unsigned fifo_level(unsigned controller, unsigned fifo) const;
  uint32_t dropped(unsigned controller) const { return ctl_[controller].dropped; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Ctl;
  struct Node final : fw::host::CanNode {
    CanControllers* m = nullptr;
    unsigned k = 0;
    uint32_t can_bit_rate() const override { return m->bit_rate(k); }
    bool can_offer(fw::host::CanFrame& frame) override;
    void can_started(const fw::host::CanFrame& frame) override;
    void can_finished(fw::host::CanTxResult result) override;
    void can_received(const fw::host::CanFrame& frame) override;
  };
  struct Mailbox {
    uint32_t TMI = 0, TMP = 0, D0 = 0, D1 = 0;
    bool requested = false;
    bool stop = false;  // stop requested while on the line: ends after this attempt
    uint64_t order = 0;
  };
  struct Ctl {
    uint32_t CTL = 0, STAT = 0, TSTAT = 0, INTEN = 0, ERR = 0, BT = 0;
    uint32_t rfifo_flags[2] = {0, 0};  // RFF, RFO
    Mailbox tx[3];
    std::deque<CanRxFrame> fifo[2];
    std::deque<uint32_t> fi[2];
    // The mailbox of the last offer, and the one whose frame is on the line. They differ when
    // the controller is asked again while it sends (the simulation's report at a slice
    // boundary): only can_started moves the offer onto the line.
    int offered = -1;
    int on_line = -1;
    fw::host::CanLine* line = nullptr;
    Node node;
    uint32_t dropped = 0;
  };

  void reset_controller(unsigned k);
  void reset_filters();
  bool participates(unsigned k) const;
  void update_irqs(unsigned k, bool repend_tx, bool repend_rx);
  int next_mailbox(unsigned k) const;
  void finish_mailbox(unsigned k, unsigned mb, bool ok);
  bool match(unsigned k, const CanRxFrame& f, unsigned* fifo, uint32_t* fi) const;
  uint32_t read_ctl(unsigned k, uint32_t off);
  void write_ctl(unsigned k, uint32_t off, uint32_t value);

  System& sys_;
  Ctl ctl_[2];
  bool tx_line_[2] = {false, false};
  bool rx_line_[2] = {false, false};
  uint64_t order_ = 0;
  // Filter registers (in CAN0's block).
  uint32_t FCTL = 0, FMCFG = 0, FSCFG = 0, FAFIFO = 0, FW = 0;
  uint32_t FDATA[28][2] = {};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
