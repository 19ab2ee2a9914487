/*
 * Models the CAN registers, message objects and lists, and moves frames between the objects and
 * the attached lines. Register accesses of any width are reduced to whole words in read_word() and
 * write_word(), which apply the side effects and call kick() when a node may have something to
 * send. For sending, can_offer() picks an object, can_started() fixes that choice and
 * can_finished() settles flags and error counters; receive() handles the other direction. Both
 * directions report through event(), which records a pending bit and raises its line. Enabling,
 * panel commands and bus-off recovery take virtual time, so their state depends on the clock or on
 * scheduled events.
 */
#include "platform/k1921/models/can_model.h"

#include <cstddef>

#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"

namespace k1921::model {
namespace {

using fw::host::CanFrame;
using fw::host::CanTxResult;

constexpr uint32_t kClc = offsetof(CanRegs, CLC);
constexpr uint32_t kId = offsetof(CanRegs, ID);
constexpr uint32_t kFdr = offsetof(CanRegs, FDR);
constexpr uint32_t kList = offsetof(CanRegs, LIST);
constexpr uint32_t kMspnd = offsetof(CanRegs, MSPND);
constexpr uint32_t kMsid = offsetof(CanRegs, MSID);
constexpr uint32_t kMsimask = offsetof(CanRegs, MSIMASK);
constexpr uint32_t kPanctr = offsetof(CanRegs, PANCTR);
constexpr uint32_t kMcr = offsetof(CanRegs, MCR);
constexpr uint32_t kMitr = offsetof(CanRegs, MITR);
constexpr uint32_t kNode = offsetof(CanRegs, NODE);
constexpr uint32_t kMo = offsetof(CanRegs, MO);
constexpr uint32_t kModuleId = 0x002BC000u;  // identification word the model reports

// An object may be sent only with all five flags set at once, so tests compare the masked flags
// with the whole constant.
constexpr uint32_t kTxReady = MO_MSGVAL | MO_TXRQ | MO_TXEN0 | MO_TXEN1 | MO_DIR;
constexpr uint32_t kStdIdField = kStdIdMask << kStdIdShift;
constexpr uint32_t kPassiveLevel = 128;
constexpr uint32_t kRecoveryBits = 128 * 11;

// The module that the process-wide reset hook acts on: the one constructed last, or null once that
// one is destroyed.
CanModule* g_instance = nullptr;

unsigned lowest_bit(uint32_t v) { return v == 0 ? MSID_NONE : static_cast<unsigned>(__builtin_ctz(v)); }

}  // namespace

CanModule::CanModule() {
  for (unsigned i = 0; i < kCanNodes; ++i) {
    nodes_[i].m = this;
    nodes_[i].index = i;
  }
  fw::host::map_model(kCanBase, sizeof(CanRegs), this);
  // One hook for the life of the process; it reaches whichever module exists at the reset.
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    fw::host::machine().on_reset([](fw::host::ResetKind) {
      if (g_instance != nullptr) g_instance->reset();
    });
  }
  g_instance = this;
  reset();
}

CanModule::~CanModule() {
  reset();  // cancels the module's clock events
  for (Node& n : nodes_) {
    if (n.line != nullptr) n.line->detach(&n);
  }
  fw::host::unmap_model(this);
  if (g_instance == this) g_instance = nullptr;
}

// A null line only detaches the node; otherwise the old line is released before the new one is
// attached.
void CanModule::attach(unsigned node, fw::host::CanLine* line) {
  Node& n = nodes_[node];
  if (n.line != nullptr) n.line->detach(&n);
  n.line = line;
  if (line != nullptr) line->attach(&n);
}

// Returns registers, objects and lists to their start state. Attached lines, the held_disabled_
// fault and the count of ignored panel commands are kept.
void CanModule::reset() {
  auto& clk = fw::host::clock();
  // Pending events must be cancelled before their flags are cleared, as the flags are the only
  // record that the event ids are valid.
  if (panel_pending_) clk.cancel(panel_event_);
  panel_pending_ = false;
  for (Node& n : nodes_) {
    if (n.recovering) clk.cancel(n.recovery_event);
    n.ncr = NCR_INIT::mask;
    n.nsr = n.nipr = n.npcr = n.nbtr = n.nfcr = 0;
    n.tec = n.rec = 0;
    n.ewrnlvl = 96;
    n.boff = n.recovering = false;
    n.offered = n.sending = -1;
  }
  for (auto& l : lists_) l.clear();
  for (unsigned a = 0; a < kCanMsgObjects; ++a) {
    mo_[a] = Obj{};
    mo_[a].amr = 0x3FFFFFFFu;
    lists_[0].push_back(static_cast<uint8_t>(a));
  }
  mspnd_ = {};
  pnd_line_ = {};
  msimask_ = mcr_ = mitr_ = fdr_ = 0;
  // Request and previous state are both 1, so the module counts as disabled at once, whatever the
  // clock reads.
  clc_req_ = clc_prev_ = 1;
  clc_at_ = 0;
  list_init_started_ = false;
  list_init_done_at_ = 0;
  panctr_ = PANCTR_PANCMD::val(PANCMD_INIT_LISTS);
  panel_busy_until_ = 0;
}

bool CanModule::enabled() const {
  // Until clc_at_ the state before the last CLC change still applies.
  const uint32_t diss = fw::host::clock().now() >= clc_at_ ? clc_req_ : clc_prev_;
  return diss == 0;
}

uint32_t CanModule::can_clock() const {
  const uint64_t hz = fw::host::clock().hz();
  const uint32_t step = FDR_STEP::get(fdr_);
  // Normal mode divides by 1024 - STEP, so STEP 1023 passes the full clock; fractional mode
  // multiplies by STEP / 1024, so STEP 512 gives half of it. Other modes give no clock, and
  // bit_rate() then becomes 0.
  switch (FDR_DM::get(fdr_)) {
    case FDR_DM_NORMAL:
      return static_cast<uint32_t>(hz / (1024u - step));
    case FDR_DM_FRACTIONAL:
      return static_cast<uint32_t>(hz * step / 1024u);
    default:
      return 0;
  }
}

uint32_t CanModule::bit_rate(unsigned node) const {
  const Node& n = nodes_[node];
  if (!enabled() || n.boff || n.recovering || (n.ncr & (NCR_INIT::mask | NCR_CANDIS::mask)) != 0) return 0;
  const uint32_t prescale = (NBTR_BRP::get(n.nbtr) + 1u) * (NBTR_DIV8::get(n.nbtr) ? 8u : 1u);
  // The 3 covers the one-quantum sync segment and the +1 of each TSEG field. With a 40 MHz CAN
  // clock, BRP 3, DIV8 0, TSEG1 6 and TSEG2 1, the rate is 40 MHz / (4 * 10) = 1 Mbit/s.
  const uint32_t quanta = NBTR_TSEG1::get(n.nbtr) + NBTR_TSEG2::get(n.nbtr) + 3u;
  return can_clock() / (prescale * quanta);
}

bool CanModule::line_asserted(unsigned line) const {
  for (unsigned p = 0; p < kCanMsgObjects; ++p) {
    if (((mspnd_[p / 32] >> (p % 32)) & 1u) != 0 && pnd_line_[p] == line) return true;
  }
  return false;
}

// List n + 1 belongs to node n. Objects in list 0 or in a list above the node lists have no node
// and give -1, which kick() ignores.
int CanModule::node_of(unsigned obj) const {
  const unsigned l = mo_[obj].list;
  return l >= 1 && l <= kCanNodes ? static_cast<int>(l - 1) : -1;
}

void CanModule::kick(int node) {
  if (node >= 0 && nodes_[static_cast<unsigned>(node)].line != nullptr) {
    nodes_[static_cast<unsigned>(node)].line->request();
  }
}

void CanModule::raise(unsigned line) {
  if (line < kCanIrqLines) fw::host::nvic().set_pending(kCanIrqBase + static_cast<int>(line));
}

// Objects may share a pending bit through the same MPN; the bit then remembers the line of the
// latest event only.
void CanModule::event(unsigned obj, unsigned line) {
  const unsigned p = MOIPR_MPN::get(mo_[obj].ipr);
  mspnd_[p / 32] |= 1u << (p % 32);
  pnd_line_[p] = static_cast<uint8_t>(line);
  raise(line);
}

void CanModule::update_warning(Node& n) {
  const bool ewrn = n.tec >= n.ewrnlvl || n.rec >= n.ewrnlvl;
  // ALERT is set when the warning state changes in either direction, so the comparison must come
  // before EWRN is overwritten. Falling back below the level does not clear ALERT.
  if (ewrn != ((n.nsr & NSR_EWRN::mask) != 0)) n.nsr |= NSR_ALERT::mask;
  n.nsr = (n.nsr & ~NSR_EWRN::mask) | (ewrn ? NSR_EWRN::mask : 0u);
}

// The object goes to the end even when it is already in the target list. Position matters: it
// breaks ties when sending and decides which matching object receives a frame.
void CanModule::move_to_list(unsigned obj, unsigned list) {
  auto& from = lists_[mo_[obj].list];
  for (auto it = from.begin(); it != from.end(); ++it) {
    if (*it == obj) {
      from.erase(it);
      break;
    }
  }
  lists_[list].push_back(static_cast<uint8_t>(obj));
  mo_[obj].list = static_cast<uint8_t>(list);
}

void CanModule::panel_done() {
  panel_pending_ = false;
  // The command is read back from panctr_ when the event fires. It is still the one that was
  // scheduled, since write_word() drops panel writes while one is pending.
  const uint32_t cmd = PANCTR_PANCMD::get(panctr_);
  if (cmd == PANCMD_INIT_LISTS) {
    for (auto& l : lists_) l.clear();
    for (unsigned a = 0; a < kCanMsgObjects; ++a) {
      mo_[a].list = 0;
      lists_[0].push_back(static_cast<uint8_t>(a));
    }
  } else if (cmd == PANCMD_STATIC_ALLOC) {
    const unsigned list = PANCTR_PANAR2::get(panctr_);
    if (list < kCanLists) move_to_list(PANCTR_PANAR1::get(panctr_), list);
  }
  // A moved object may already be ready to send, so the nodes are prompted again.
  for (unsigned i = 0; i < kCanNodes; ++i) kick(static_cast<int>(i));
}

uint32_t CanModule::mostat(unsigned obj) const {
  const auto& l = lists_[mo_[obj].list];
  unsigned pos = 0;
  while (pos < l.size() && l[pos] != obj) ++pos;
  // An object at either end of its list names itself as the missing neighbour. In a list 5, 9, 7,
  // object 9 reports 5 and 7, while object 7 reports 9 and itself.
  const unsigned prev = pos == 0 ? obj : l[pos - 1];
  const unsigned next = pos + 1 >= l.size() ? obj : l[pos + 1];
  return mo_[obj].flags | MOSTAT_LIST::val(mo_[obj].list) | MOSTAT_PPREV::val(prev) | MOSTAT_PNEXT::val(next);
}

uint32_t CanModule::reg_read(uint32_t offset, unsigned width) {
  const uint32_t word = read_word(offset & ~3u);
  if (width == 4) return word;
  // The byte offset within the word selects the lane: a 16-bit read at offset 2 returns bits
  // 16-31.
  const uint32_t shift = (offset & 3u) * 8u;
  return (word >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void CanModule::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  if (width != 4) {
    // Narrow writes merge into the word; set/reset and clear-on-0 registers see the whole word.
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t mask = (width == 2 ? 0xFFFFu : 0xFFu) << shift;
    value = (read_word(offset & ~3u) & ~mask) | ((value << shift) & mask);
  }
  write_word(offset & ~3u, value);
}

uint32_t CanModule::read_word(uint32_t off) {
  auto& clk = fw::host::clock();
  if (off >= kMo) {
    const unsigned a = (off - kMo) / sizeof(CanMsgObj);
    const Obj& o = mo_[a];
    switch ((off - kMo) % sizeof(CanMsgObj)) {
      case offsetof(CanMsgObj, MOFCR): return o.fcr;
      case offsetof(CanMsgObj, MOFGPR): return o.fgpr;
      case offsetof(CanMsgObj, MOIPR): return o.ipr;
      case offsetof(CanMsgObj, MOAMR): return o.amr;
      case offsetof(CanMsgObj, MODATAL): return o.datal;
      case offsetof(CanMsgObj, MODATAH): return o.datah;
      case offsetof(CanMsgObj, MOAR): return o.ar;
      default: return mostat(a);
    }
  }
  if (off >= kNode && off < kNode + kCanNodes * sizeof(CanNodeRegs)) {
    const Node& n = nodes_[(off - kNode) / sizeof(CanNodeRegs)];
    switch ((off - kNode) % sizeof(CanNodeRegs)) {
      case offsetof(CanNodeRegs, NCR): return n.ncr;
      // Bus-off is kept in boff and merged in here; the stored nsr does not carry it.
      case offsetof(CanNodeRegs, NSR): return n.nsr | (n.boff ? NSR_BOFF::mask : 0u);
      case offsetof(CanNodeRegs, NIPR): return n.nipr;
      case offsetof(CanNodeRegs, NPCR): return n.npcr;
      case offsetof(CanNodeRegs, NBTR): return n.nbtr;
      case offsetof(CanNodeRegs, NECNT):
        // A transmit error can take tec past 255, for instance from 248 to 256, so the reported
        // count is capped at 255.
        return NECNT_REC::val(n.rec) | NECNT_TEC::val(n.tec > 255 ? 255u : n.tec) | NECNT_EWRNLVL::val(n.ewrnlvl);
      case offsetof(CanNodeRegs, NFCR): return n.nfcr;
      default: return 0;
    }
  }
  if (off == kClc) {
    const uint32_t diss = held_disabled_ ? 1u : clk.now() >= clc_at_ ? clc_req_ : clc_prev_;
    // While the reported state differs from the request, including under held_disabled_, each read
    // moves time on, so a polling loop reaches either the change or its timeout.
    if (diss != clc_req_) clk.advance(kPollTicks);
    return CLC_DISR::val(clc_req_) | CLC_DISS::val(diss);
  }
  if (off == kId) return kModuleId;
  if (off == kFdr) return fdr_;
  if (off >= kList && off < kList + 4 * kCanLists) {
    const auto& l = lists_[(off - kList) / 4];
    if (l.empty()) return LIST_EMPTY::mask;
    // SIZE holds the count minus one, so a single object reads 0; an empty list is told apart by
    // the EMPTY flag above.
    return LIST_BEGIN::val(l.front()) | LIST_END::val(l.back()) | LIST_SIZE::val(static_cast<uint32_t>(l.size() - 1));
  }
  if (off >= kMspnd && off < kMspnd + 32) return mspnd_[(off - kMspnd) / 4];
  // Gives the lowest pending bit that MSIMASK lets through: pending bits 2 and 3 with only bit 3
  // in the mask give 3.
  if (off >= kMsid && off < kMsid + 32) return lowest_bit(mspnd_[(off - kMsid) / 4] & msimask_);
  if (off == kMsimask) return msimask_;
  if (off == kPanctr) {
    // Before the first enable there is no end time yet, so the panel counts as busy until list
    // initialisation has both started and run out.
    const bool init_busy = !list_init_started_ || clk.now() < list_init_done_at_;
    const bool busy = init_busy || panel_pending_;
    if (busy) clk.advance(kPollTicks);
    const uint32_t flags = busy ? (PANCTR_BUSY::mask | PANCTR_RBUSY::mask) : 0u;
    return (panctr_ & ~(PANCTR_BUSY::mask | PANCTR_RBUSY::mask)) | flags;
  }
  if (off == kMcr) return mcr_;
  if (off == kMitr) return 0;
  return 0;
}

void CanModule::write_word(uint32_t off, uint32_t v) {
  auto& clk = fw::host::clock();
  if (off >= kMo) {
    const unsigned a = (off - kMo) / sizeof(CanMsgObj);
    Obj& o = mo_[a];
    switch ((off - kMo) % sizeof(CanMsgObj)) {
      case offsetof(CanMsgObj, MOFCR): o.fcr = v; break;
      case offsetof(CanMsgObj, MOFGPR): o.fgpr = v; break;
      case offsetof(CanMsgObj, MOIPR): o.ipr = v; break;
      case offsetof(CanMsgObj, MOAMR): o.amr = v & 0x3FFFFFFFu; break;
      case offsetof(CanMsgObj, MODATAL): o.datal = v; break;
      case offsetof(CanMsgObj, MODATAH): o.datah = v; break;
      case offsetof(CanMsgObj, MOAR): o.ar = v; break;
      default: {
        const uint32_t res = v & MO_FLAGS;
        const uint32_t set = (v >> 16) & MO_FLAGS;
        // The low half of the word resets flags and the high half sets them; a flag named in both
        // halves keeps its value. With bits 0 and 1 in MO_FLAGS, 0x00020001 sets bit 1 and clears
        // bit 0, while 0x00010001 changes nothing.
        o.flags = (o.flags | (set & ~res)) & ~(res & ~set);
        if ((o.flags & kTxReady) == kTxReady) kick(node_of(a));
        break;
      }
    }
    return;
  }
  if (off >= kNode && off < kNode + kCanNodes * sizeof(CanNodeRegs)) {
    const unsigned i = (off - kNode) / sizeof(CanNodeRegs);
    Node& n = nodes_[i];
    const bool cce = (n.ncr & NCR_CCE::mask) != 0;
    switch ((off - kNode) % sizeof(CanNodeRegs)) {
      case offsetof(CanNodeRegs, NCR): {
        const bool was_init = (n.ncr & NCR_INIT::mask) != 0;
        n.ncr = v & 0xFFu;
        // Recovery starts only on the change of INIT from 1 to 0. The recovering flag keeps a
        // second toggle from scheduling another event.
        if (was_init && (n.ncr & NCR_INIT::mask) == 0 && n.boff && !n.recovering) {
          // Bus-off recovery: the node must see 128 x 11 recessive bits before it is back.
          const uint32_t saved = n.ncr;
          n.ncr &= ~NCR_INIT::mask;
          // bit_rate() answers 0 for a bus-off node, so boff is lifted just for this call to learn
          // the rate the node will run at.
          n.boff = false;
          const uint32_t rate = bit_rate(i);
          n.boff = true;
          n.ncr = saved;
          // Without a usable rate no recovery is scheduled and the node stays bus-off; INIT has to
          // be set and cleared again once the timing and clock are configured.
          if (rate != 0) {
            n.recovering = true;
            // Rounded up so that recovery does not end early. At 1 Mbit/s and a 100 MHz core
            // clock, 1408 bits take 140800 ticks.
            const uint64_t ticks = (static_cast<uint64_t>(kRecoveryBits) * clk.hz() + rate - 1) / rate;
            // Capturing this is sound because reset(), which the destructor also calls, cancels
            // the event.
            n.recovery_event = clk.schedule_in(ticks, [this, i] {
              Node& nn = nodes_[i];
              nn.recovering = false;
              nn.boff = false;
              nn.tec = nn.rec = 0;
              nn.nsr |= NSR_ALERT::mask;
              // With the counters back at 0 this recomputes EWRN before the node is prompted to
              // send.
              update_warning(nn);
              kick(static_cast<int>(i));
            });
          }
        }
        kick(static_cast<int>(i));
        break;
      }
      case offsetof(CanNodeRegs, NSR):
        // LEC, TXOK, RXOK, ALERT, LLE and LOE are written by software (to clear them).
        n.nsr = (n.nsr & (NSR_EWRN::mask | NSR_BOFF::mask)) |
                (v & (NSR_LEC::mask | NSR_TXOK::mask | NSR_RXOK::mask | NSR_ALERT::mask | NSR_LLE::mask |
                      NSR_LOE::mask));
        break;
      case offsetof(CanNodeRegs, NIPR): n.nipr = v & 0xFFFFu; break;
      case offsetof(CanNodeRegs, NPCR):
        if (cce) n.npcr = v & (NPCR_RXSEL::mask | NPCR_LBM::mask);
        break;
      case offsetof(CanNodeRegs, NBTR):
        // Software has to set CCE in an earlier NCR write; without it the value is dropped
        // silently.
        if (cce) n.nbtr = v & 0xFFFFu;
        kick(static_cast<int>(i));
        break;
      case offsetof(CanNodeRegs, NECNT):
        if (cce) {
          n.rec = NECNT_REC::get(v);
          n.tec = NECNT_TEC::get(v);
          n.ewrnlvl = NECNT_EWRNLVL::get(v);
          // Counters and warning level can both be loaded here, so EWRN must be worked out again.
          update_warning(n);
        }
        break;
      case offsetof(CanNodeRegs, NFCR): n.nfcr = v; break;
      default: break;
    }
    return;
  }
  if (off == kClc) {
    const uint64_t now = clk.now();
    // Settles an earlier change that has already taken effect. If one is still under way, the old
    // effective state stays in clc_prev_.
    clc_prev_ = now >= clc_at_ ? clc_req_ : clc_prev_;
    clc_req_ = CLC_DISR::get(v);
    if (clc_req_ != clc_prev_) clc_at_ = now + kEnableTicks;
    // Only the first enable after a reset starts list initialisation. It ends 64 + 512 = 576 ticks
    // after that write, and later disabling and enabling do not repeat it.
    if (clc_req_ == 0 && !list_init_started_) {
      list_init_started_ = true;
      list_init_done_at_ = clc_at_ + kListInitTicks;
    }
    for (unsigned i = 0; i < kCanNodes; ++i) kick(static_cast<int>(i));
    return;
  }
  if (off == kFdr) {
    fdr_ = v & (FDR_STEP::mask | FDR_DM::mask);
    return;
  }
  if (off >= kMspnd && off < kMspnd + 32) {
    const unsigned k = (off - kMspnd) / 4;
    const uint32_t cleared = mspnd_[k] & ~v;
    mspnd_[k] &= v;
    // A line that still has pending bits after an acknowledgement asks again.
    uint32_t lines = 0;
    for (unsigned b = 0; b < 32; ++b) {
      if ((cleared >> b) & 1u) lines |= 1u << pnd_line_[32 * k + b];
    }
    for (unsigned line = 0; line < kCanIrqLines; ++line) {
      if (((lines >> line) & 1u) && line_asserted(line)) raise(line);
    }
    return;
  }
  if (off == kMsimask) {
    msimask_ = v;
    return;
  }
  if (off == kPanctr) {
    const bool busy = !list_init_started_ || clk.now() < list_init_done_at_ || panel_pending_;
    if (busy) {
      ++panel_ignored_;
      return;
    }
    // The busy flags are stripped because read_word() derives them from the panel's state on each
    // read.
    panctr_ = v & ~(PANCTR_BUSY::mask | PANCTR_RBUSY::mask);
    panel_pending_ = true;
    panel_event_ = clk.schedule_in(kPanelTicks, [this] { panel_done(); });
    return;
  }
  if (off == kMcr) {
    mcr_ = v;
    return;
  }
  if (off == kMitr) mitr_ = v;
}

void CanModule::receive(unsigned node, const CanFrame& frame) {
  if (frame.rtr) return;
  Node& n = nodes_[node];
  const uint32_t field = (static_cast<uint32_t>(frame.id) & kStdIdMask) << kStdIdShift;
  for (const uint8_t a : lists_[node + 1]) {
    Obj& o = mo_[a];
    // Requiring exactly MSGVAL and RXEN out of the three masked flags also rejects objects with
    // DIR set, which are for sending.
    if ((o.flags & (MO_MSGVAL | MO_RXEN | MO_DIR)) != (MO_MSGVAL | MO_RXEN)) continue;
    if ((o.amr & MOAMR_MIDE::mask) != 0 && (o.ar & MOAR_IDE::mask) != 0) continue;
    // XOR marks the differing identifier bits and the mask keeps those that count. With object
    // identifier 0x120 and mask 0x7F0, 0x125 is accepted and 0x135 is not.
    if (((field ^ o.ar) & o.amr & kStdIdField) != 0) continue;
    o.flags |= MO_RXUPD;
    // Byte 0 goes to the low end of the word. All eight bytes are copied whatever the DLC says.
    o.datal = static_cast<uint32_t>(frame.data[0]) | (static_cast<uint32_t>(frame.data[1]) << 8) |
              (static_cast<uint32_t>(frame.data[2]) << 16) | (static_cast<uint32_t>(frame.data[3]) << 24);
    o.datah = static_cast<uint32_t>(frame.data[4]) | (static_cast<uint32_t>(frame.data[5]) << 8) |
              (static_cast<uint32_t>(frame.data[6]) << 16) | (static_cast<uint32_t>(frame.data[7]) << 24);
    o.fcr = (o.fcr & ~MOFCR_DLC::mask) | MOFCR_DLC::val(frame.dlc);
    // The received identifier replaces the object's own and IDE is cleared. It agrees with the old
    // one in every masked bit, so the filter accepts the same frames afterwards.
    o.ar = (o.ar & MOAR_PRI::mask) | field;
    // Must run before NEWDAT is set below, or every frame would look like an overrun.
    if ((o.flags & MO_NEWDAT) != 0) o.flags |= MO_MSGLST;
    o.flags = (o.flags & ~MO_RXUPD) | MO_NEWDAT | MO_RXPND;
    n.nsr = (n.nsr & ~NSR_LEC::mask) | NSR_RXOK::mask;
    if (n.rec > 0) --n.rec;
    update_warning(n);
    if ((o.fcr & MOFCR_RXIE::mask) != 0) event(a, MOIPR_RXINP::get(o.ipr));
    // The first match ends the search, so one frame lands in one object at most.
    return;
  }
}

bool CanModule::Node::can_offer(CanFrame& frame) {
  // The choice is left in offered for can_started(); clearing it first keeps an earlier choice
  // from surviving when nothing is ready.
  offered = -1;
  if ((ncr & NCR_CALM::mask) != 0) return false;
  uint64_t best_key = UINT64_MAX;
  unsigned pos = 0;
  for (const uint8_t a : m->lists_[index + 1]) {
    const Obj& o = m->mo_[a];
    ++pos;
    if ((o.flags & kTxReady) != kTxReady || (o.ar & MOAR_IDE::mask) != 0) continue;
    const uint32_t pri = MOAR_PRI::get(o.ar);
    const uint32_t id = pri == MOAR_PRI_BY_ID ? (o.ar >> kStdIdShift) & kStdIdMask : 0u;
    // The smallest key wins: priority from bit 40, identifier from bit 16, list position below. At
    // equal priority by identifier, 0x100 in position 1 gives 0x01000001 and 0x080 in position 5
    // gives 0x00800005, so the second goes first.
    const uint64_t key = (static_cast<uint64_t>(pri) << 40) | (static_cast<uint64_t>(id) << 16) | pos;
    if (key < best_key) {
      best_key = key;
      offered = a;
    }
  }
  if (offered < 0) return false;
  const Obj& o = m->mo_[static_cast<unsigned>(offered)];
  frame.id = static_cast<uint16_t>((o.ar >> kStdIdShift) & kStdIdMask);
  const uint32_t dlc = MOFCR_DLC::get(o.fcr);
  // DLC codes above 8 still mean eight data bytes.
  frame.dlc = static_cast<uint8_t>(dlc > 8 ? 8 : dlc);
  frame.rtr = false;
  for (unsigned b = 0; b < 4; ++b) {
    frame.data[b] = static_cast<uint8_t>(o.datal >> (8 * b));
    frame.data[4 + b] = static_cast<uint8_t>(o.datah >> (8 * b));
  }
  return true;
}

void CanModule::Node::can_started(const CanFrame&) {
  // Held apart from offered so that a later can_offer() cannot change which object this frame
  // completes. Clearing NEWDAT lets can_finished() detect contents written during the frame.
  sending = offered;
  if (sending >= 0) m->mo_[static_cast<unsigned>(sending)].flags &= ~MO_NEWDAT;
}

void CanModule::Node::can_finished(CanTxResult result) {
  const int a = sending;
  sending = -1;
  switch (result) {
    case CanTxResult::acknowledged: {
      if (tec > 0) --tec;
      nsr = (nsr & ~NSR_LEC::mask) | NSR_TXOK::mask;
      m->update_warning(*this);
      // A module reset during the frame sets sending to -1; the counters are then still updated,
      // but no object is touched.
      if (a < 0) break;
      Obj& o = m->mo_[static_cast<unsigned>(a)];
      if ((o.flags & MO_NEWDAT) == 0) o.flags &= ~MO_TXRQ;
      o.flags |= MO_TXPND;
      if ((o.fcr & MOFCR_TXIE::mask) != 0) m->event(static_cast<unsigned>(a), MOIPR_TXINP::get(o.ipr));
      break;
    }
    case CanTxResult::no_ack:
      nsr = (nsr & ~NSR_LEC::mask) | NSR_LEC::val(LEC_ACK);
      // The count climbs by 8 up to 128 and then stays there, so missing acknowledgements alone
      // cannot reach the bus-off limit.
      if (tec < kPassiveLevel) tec += 8;
      m->update_warning(*this);
      break;
    case CanTxResult::bit_error:
      nsr = (nsr & ~NSR_LEC::mask) | NSR_LEC::val(LEC_BIT0);
      tec += 8;
      // Reached by a bit error at 248 or more. With boff and INIT set, bit_rate() gives 0 until
      // software clears INIT and recovery completes.
      if (tec > 255) {
        boff = true;
        ncr |= NCR_INIT::mask;
        nsr |= NSR_ALERT::mask;
      }
      m->update_warning(*this);
      break;
    // Neither the counters nor TXRQ change, so the object remains requested and can be offered
    // again.
    case CanTxResult::aborted:
      break;
  }
}

}  // namespace k1921::model
