#pragma once
// Host model of the K1921VK01T CAN module (platform/k1921/can.h): the global part, both nodes
// and the 256 message objects, with the nodes attached to host CAN lines.
//
// Choices of the model, beyond those named in can.h:
// - CLC: DISS follows DISR kEnableTicks after the write. After a reset the list panel reads
//   BUSY and RBUSY (command 1, list initialisation) until kListInitTicks after the module was
//   first enabled; every other panel command is busy for kPanelTicks and takes effect at its
//   end. A command written while the panel is busy is ignored. Reads of CLC and PANCTR cost
//   kPollTicks of virtual time while a change is under way, so polling loops end.
// - Panel commands: 1 (all objects back to list 0, in object order) and 2 (object PANAR1 to
//   the end of list PANAR2); others are accepted and do nothing.
// - NBTR, NPCR and NECNT take writes only while NCR.CCE is set.
// - A node takes part in traffic while the module is enabled, FDR gives a CAN clock, NCR.INIT
//   and NCR.CANDIS are 0 and the node is not bus-off; its bit rate is the CAN clock over
//   (BRP + 1) (DIV8 ? 8 : 1) (TSEG1 + TSEG2 + 3). NCR.CALM: it receives but neither
//   acknowledges nor sends.
// - Transmission: among the node's objects (its list, MSGVAL, TXRQ, TXEN0, TXEN1, DIR, standard
//   identifier) the lowest MOAR.PRI wins, then for PRI 2 the lowest identifier, then the list
//   order. The frame is copied and NEWDAT reset when it starts; on an acknowledged end TXPND is
//   set and TXRQ reset, unless NEWDAT was set again meanwhile (then the new contents go next).
//   An unacknowledged frame stays requested and is sent again.
// - Reception: the first object in the node's list (MSGVAL, RXEN, not DIR) whose identifier
//   matches under MOAMR.AM (for standard frames ID bits 18-28 only) and, with MOAMR.MIDE, whose
//   IDE is 0, takes the frame: MODATAL/H, MOFCR.DLC and MOAR.ID (the received identifier) are
//   written, MSGLST is set if NEWDAT still was, then NEWDAT and RXPND. Remote frames are not
//   stored or answered; extended identifiers are not sent (the line carries 11-bit frames).
// - Errors as in ISO 11898-1: TEC + 8 per transmit error, except an acknowledgement error while
//   error-passive (TEC >= 128), so a node without peer never goes bus-off; - 1 per success.
//   TEC above 255: NSR.BOFF, NCR.INIT set by the module. Clearing INIT then starts the
//   recovery: 128 x 11 bit times later BOFF, TEC and REC are 0 and the node is back.
// - Interrupts: a receive (RXIE) or transmit (TXIE) event sets bit MPN of MSPND and asserts
//   line RXINP / TXINP. A line stays asserted while any pending bit set by an event of that
//   line is still set: it is made pending in the interrupt controller (IRQ 116 + line) at each
//   event and again whenever a write of MSPND clears some of its bits while others remain, so
//   each served pending bit gives one further entry. MSIMASK only affects MSID. Node
//   interrupts (NIPR) are not modelled.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/host/can_line.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"
#include "platform/k1921/can.h"

namespace k1921::model {

class CanModule : public fw::host::RegModel {
 public:
  static constexpr uint64_t kPollTicks = 4;
  static constexpr uint64_t kEnableTicks = 64;
  static constexpr uint64_t kPanelTicks = 32;
  static constexpr uint64_t kListInitTicks = 512;

  CanModule();  // owns the module's address range and follows the machine's resets
  ~CanModule();
  CanModule(const CanModule&) = delete;
  CanModule& operator=(const CanModule&) = delete;

  void attach(unsigned node, fw::host::CanLine* line);
  void reset();

  // A frame as the node would receive it from its line (tests inject with it).
  void receive(unsigned node, const fw::host::CanFrame& frame);

  // Views for tests.
  uint32_t bit_rate(unsigned node) const;
  bool line_asserted(unsigned line) const;
  const std::vector<uint8_t>& list(unsigned k) const { return lists_[k]; }
  uint32_t flags(unsigned obj) const { return mo_[obj].flags; }
  uint32_t tec(unsigned node) const { return nodes_[node].tec; }
  bool bus_off(unsigned node) const { return nodes_[node].boff; }
  uint32_t panel_commands_ignored() const { return panel_ignored_; }
  // A fault for tests: while set, the module's clock is not granted (CLC.DISS reads 1), so a
  // channel start waiting for the enable times out.
  void hold_disabled(bool held) { held_disabled_ = held; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Node final : fw::host::CanNode {
    CanModule* m = nullptr;
    unsigned index = 0;
    fw::host::CanLine* line = nullptr;
    uint32_t ncr = 0, nsr = 0, nipr = 0, npcr = 0, nbtr = 0, nfcr = 0;
    uint32_t tec = 0, rec = 0, ewrnlvl = 96;
    bool boff = false;
    bool recovering = false;
    fw::host::VClock::EventId recovery_event = 0;
    int offered = -1;
    int sending = -1;

    uint32_t can_bit_rate() const override { return m->bit_rate(index); }
    bool can_acknowledges() const override { return (ncr & NCR_CALM::mask) == 0; }
    bool can_offer(fw::host::CanFrame& frame) override;
    void can_started(const fw::host::CanFrame& frame) override;
    void can_finished(fw::host::CanTxResult result) override;
    void can_received(const fw::host::CanFrame& frame) override { m->receive(index, frame); }
  };
  struct Obj {
    uint32_t fcr = 0, fgpr = 0, ipr = 0, amr = 0, datal = 0, datah = 0, ar = 0;
    uint32_t flags = 0;
    uint8_t list = 0;
  };

  bool enabled() const;
  uint32_t can_clock() const;
  int node_of(unsigned obj) const;
  void kick(int node);
  void event(unsigned obj, unsigned line);
  void raise(unsigned line);
  void update_warning(Node& n);
  void panel_done();
  void move_to_list(unsigned obj, unsigned list);
  uint32_t mostat(unsigned obj) const;
  uint32_t read_word(uint32_t offset);
  void write_word(uint32_t offset, uint32_t value);

  std::array<Node, kCanNodes> nodes_{};
  std::array<Obj, kCanMsgObjects> mo_{};
  std::array<std::vector<uint8_t>, kCanLists> lists_{};
  std::array<uint32_t, 8> mspnd_{};
  std::array<uint8_t, kCanMsgObjects> pnd_line_{};
  uint32_t msimask_ = 0, mcr_ = 0, mitr_ = 0, fdr_ = 0;
  uint32_t clc_req_ = 1, clc_prev_ = 1;
  bool held_disabled_ = false;
  uint64_t clc_at_ = 0;
  bool list_init_started_ = false;
  uint64_t list_init_done_at_ = 0;
  uint32_t panctr_ = 0;
  uint64_t panel_busy_until_ = 0;
  bool panel_pending_ = false;
  fw::host::VClock::EventId panel_event_ = 0;
  uint32_t panel_ignored_ = 0;
};

}  // namespace k1921::model
