/*
 * Register accesses to both controllers arrive through one mapping and are split by block into
 * reads and writes of per-controller state. Writing a transmit request marks a mailbox and wakes
 * the line, which then calls the node: an offer picks the mailbox, the start ties it to the line,
 * and the finish completes it or leaves it requested. Received frames pass the shared filter banks
 * into one of two FIFOs, from which software reads the front entry and releases it. Interrupt
 * lines are recomputed after changes to mailboxes, FIFO 0 or the enable register.
 */
#include "platform/gd32/models/can_model.h"

#include "platform/gd32/rcu.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"

namespace gd32::model {

namespace {
constexpr uint32_t kMtfAll = can_tstat_mtf(0) | can_tstat_mtf(1) | can_tstat_mtf(2);
constexpr uint32_t kTxStatusBits = 0x0F0F0Fu;  // MTF, MTFNERR, MAL, MTE of the three mailboxes

// Packs a frame the way a 16-bit filter sees it: identifier in bits 15-5, remote flag in bit 4,
// extended flag in bit 3, and identifier bits 17-15 of an extended frame in bits 2-0. Standard
// identifier 0x123 gives 0x2460, or 0x2470 as a remote frame.
uint16_t word16(const CanRxFrame& f) {
  if (f.ext) {
    return static_cast<uint16_t>(((f.id >> 18) & 0x7FFu) << 5 | (f.rtr ? 0x10u : 0u) | 0x08u | ((f.id >> 15) & 7u));
  }
  return static_cast<uint16_t>((f.id & 0x7FFu) << 5 | (f.rtr ? 0x10u : 0u));
}
// Has the same layout as the identifier word read from a receive FIFO, so a 32-bit filter can hold
// such a word directly. Standard identifier 0x123 gives 0x24600000.
uint32_t word32(const CanRxFrame& f) {
  if (f.ext) return (f.id & 0x1FFFFFFFu) << 3 | 4u | (f.rtr ? 2u : 0u);
  return (f.id & 0x7FFu) << 21 | (f.rtr ? 2u : 0u);
}
}  // namespace

CanControllers::CanControllers(System& sys) : sys_(sys) {
  for (unsigned k = 0; k < 2; ++k) {
    ctl_[k].node.m = this;
    ctl_[k].node.k = k;
    reset_controller(k);
  }
  reset_filters();
  fw::host::map_model(kCAN0, 2 * kCanBlockSize, this);
  sys_.on_periph_reset(RCU_CAN0RST, [this] {
    reset_controller(0);
    reset_filters();
  });
  sys_.on_periph_reset(RCU_CAN1RST, [this] { reset_controller(1); });
  on_machine_reset(alive_, [this](bool) {
    reset_controller(0);
    reset_controller(1);
    reset_filters();
  });
}

CanControllers::~CanControllers() {
  *alive_ = false;
  fw::host::unmap_model(this);
  for (auto& c : ctl_) {
    if (c.line) c.line->detach(&c.node);
  }
}

// A controller sits on one line at most, so the old line is left before the new one is joined; a
// null line leaves it unconnected.
void CanControllers::attach(unsigned controller, fw::host::CanLine* line) {
  Ctl& c = ctl_[controller];
  if (c.line) c.line->detach(&c.node);
  c.line = line;
  if (line) line->attach(&c.node);
}

void CanControllers::reset_controller(unsigned k) {
  Ctl& c = ctl_[k];
  c.CTL = 0x00010002u;
  c.STAT = 0x00000C02u;
  // Only latched status is stored; the mailbox-empty bits are derived on each read from the
  // request flags.
  c.TSTAT = 0;
  c.INTEN = 0;
  c.ERR = 0;
  c.BT = 0x01230000u;
  c.rfifo_flags[0] = c.rfifo_flags[1] = 0;
  for (auto& mb : c.tx) mb = Mailbox{};
  for (unsigned f = 0; f < 2; ++f) {
    c.fifo[f].clear();
    c.fi[f].clear();
  }
  // Forgetting the mailbox on the line makes can_finished ignore the outcome of a frame that was
  // being sent when the reset came. The line attachment and the dropped count survive a reset.
  c.offered = c.on_line = -1;
  tx_line_[k] = rx_line_[k] = false;
}

void CanControllers::reset_filters() {
  FCTL = 0x2A1C0E01u;
  FMCFG = FSCFG = FAFIFO = FW = 0;
}

// Gates both directions: while this is false the bit rate reads 0, no mailbox is offered and
// received frames are discarded.
bool CanControllers::participates(unsigned k) const {
  const Ctl& c = ctl_[k];
  if (c.CTL & (CAN_CTL_IWMOD::mask | CAN_CTL_SLPWMOD::mask)) return false;
  if (c.BT & (CAN_BT_LCMOD::mask | CAN_BT_SCMOD::mask)) return false;
  return true;
}

uint32_t CanControllers::bit_rate(unsigned k) const {
  if (!participates(k)) return 0;
  const uint32_t bt = ctl_[k].BT;
  // The constant 3 is one synchronisation quantum plus one for each segment field, which holds its
  // length minus one. BAUDPSC 4, BS1 12 and BS2 5 give 20 quanta and 50 MHz / (5 x 20) = 500
  // kbit/s.
  const uint32_t tq = 3u + CAN_BT_BS1::get(bt) + CAN_BT_BS2::get(bt);
  return kApb1Hz / ((CAN_BT_BAUDPSC::get(bt) + 1u) * tq);
}

unsigned CanControllers::fifo_level(unsigned k, unsigned fifo) const {
  return static_cast<unsigned>(ctl_[k].fifo[fifo].size());
}

// Compares each level with the one remembered from the previous call, so a call that finds nothing
// new pends nothing. The repend flags force another entry for a level that stayed high. Call it
// after changing an enable bit, a finished flag or FIFO 0, or the remembered levels go stale and a
// later rise can be missed.
void CanControllers::update_irqs(unsigned k, bool repend_tx, bool repend_rx) {
  const Ctl& c = ctl_[k];
  const bool tx = (c.INTEN & CAN_INTEN_TMEIE::mask) && (c.TSTAT & kMtfAll);
  const bool rx = (c.INTEN & CAN_INTEN_RFNEIE0::mask) && !c.fifo[0].empty();
  const bool tx_rise = tx && (!tx_line_[k] || repend_tx);
  const bool rx_rise = rx && (!rx_line_[k] || repend_rx);
  tx_line_[k] = tx;
  rx_line_[k] = rx;
  if (tx_rise) fw::host::nvic().set_pending(kTxIrq[k]);
  if (rx_rise) fw::host::nvic().set_pending(kRx0Irq[k]);
}

// Returns -1 when nothing can be sent. The comparison is strict, so equal identifiers go out in
// mailbox order: with TFO clear and identifiers 0x200, 0x100, 0x100 in mailboxes 0 to 2, mailbox 1
// is chosen.
int CanControllers::next_mailbox(unsigned k) const {
  const Ctl& c = ctl_[k];
  int best = -1;
  for (int m = 0; m < 3; ++m) {
    const Mailbox& mb = c.tx[m];
    if (!mb.requested || (mb.TMI & CAN_TMI_FF::mask)) continue;
    if (best < 0) {
      best = m;
      continue;
    }
    const Mailbox& b = c.tx[best];
    const bool earlier = (c.CTL & CAN_CTL_TFO::mask) ? mb.order < b.order
                                                     : CAN_TMI_SFID::get(mb.TMI) < CAN_TMI_SFID::get(b.TMI);
    if (earlier) best = m;
  }
  return best;
}

void CanControllers::finish_mailbox(unsigned k, unsigned mb, bool ok) {
  Ctl& c = ctl_[k];
  c.tx[mb].requested = false;
  c.tx[mb].stop = false;
  // TEN is cleared so that TMI no longer reads back as a pending request; an MTE flag set by a
  // failed attempt is left in place.
  c.tx[mb].TMI &= ~CAN_TMI_TEN::mask;
  c.TSTAT |= can_tstat_mtf(mb) | (ok ? can_tstat_mtfnerr(mb) : 0u);
  update_irqs(k, false, false);
}

bool CanControllers::Node::can_offer(fw::host::CanFrame& frame) {
  // Cleared before the checks, so a refused offer leaves no stale mailbox for can_started to pick
  // up.
  m->ctl_[k].offered = -1;
  if (!m->participates(k)) return false;
  const int mb = m->next_mailbox(k);
  if (mb < 0) return false;
  const Mailbox& x = m->ctl_[k].tx[mb];
  frame.id = static_cast<uint16_t>(CAN_TMI_SFID::get(x.TMI));
  frame.rtr = (x.TMI & CAN_TMI_FT::mask) != 0;
  // DLENC can code lengths above 8, but a frame carries eight bytes at most, so 9 and up become 8.
  frame.dlc = static_cast<uint8_t>(CAN_TMP_DLENC::get(x.TMP) > 8 ? 8 : CAN_TMP_DLENC::get(x.TMP));
  for (unsigned i = 0; i < 4; ++i) {
    // The lowest byte goes first: D0 = 0x44332211 puts 0x11 in data[0] and 0x44 in data[3].
    frame.data[i] = static_cast<uint8_t>(x.D0 >> (8 * i));
    frame.data[4 + i] = static_cast<uint8_t>(x.D1 >> (8 * i));
  }
  m->ctl_[k].offered = mb;
  return true;
}

void CanControllers::Node::can_started(const fw::host::CanFrame& frame) {
  (void)frame;
  m->ctl_[k].on_line = m->ctl_[k].offered;
}

void CanControllers::Node::can_finished(fw::host::CanTxResult result) {
  Ctl& c = m->ctl_[k];
  const int mb = c.on_line;
  c.on_line = -1;
  if (mb < 0 || !c.tx[mb].requested) return;
  if (result == fw::host::CanTxResult::acknowledged) {
    m->finish_mailbox(k, static_cast<unsigned>(mb), true);
    return;
  }
  // Each mailbox has its status bits in its own byte, so the flag of mailbox 2 is that of mailbox
  // 0 shifted by 16.
  c.TSTAT |= CAN_TSTAT_MTE0::mask << (8u * static_cast<unsigned>(mb));
  // Without ARD or a pending stop the request stays set, and the next offer chooses again among
  // all requested mailboxes, so another one may go first.
  if ((c.CTL & CAN_CTL_ARD::mask) || c.tx[mb].stop) m->finish_mailbox(k, static_cast<unsigned>(mb), false);
}

void CanControllers::Node::can_received(const fw::host::CanFrame& frame) {
  CanRxFrame f;
  f.id = frame.id;
  f.rtr = frame.rtr;
  f.dlc = frame.dlc;
  for (unsigned i = 0; i < 8; ++i) f.data[i] = frame.data[i];
  m->receive(k, f);
}

// Walks the controller's banks in order and keeps the first hit, while a counter for each FIFO
// numbers the filters. Say bank 0 is a 32-bit mask and bank 1 a 16-bit list, both on FIFO 0: they
// take numbers 0 and 1-4. A bank 2 on FIFO 1 starts again at 0, and a bank 3 on FIFO 0 goes on at
// 5. The outputs are written only when a filter matched.
bool CanControllers::match(unsigned k, const CanRxFrame& f, unsigned* fifo_out, uint32_t* fi_out) const {
  const unsigned start = CAN_FCTL_HBC1F::get(FCTL);
  const unsigned first = k == 0 ? 0u : start;
  // The start bank may exceed the 28 banks that exist: CAN0's range is then capped at 28, and
  // CAN1's loop does not run.
  const unsigned end = k == 0 ? (start > 28u ? 28u : start) : 28u;
  uint32_t number[2] = {0, 0};
  bool found = false;
  uint32_t best_fi = 0;
  unsigned best_fifo = 0;
  auto hit = [&](unsigned fifo, uint32_t fi) {
    if (!found) {
      found = true;
      best_fi = fi;
      best_fifo = fifo;
    }
  };
  const uint16_t w16 = word16(f);
  const uint32_t w32 = word32(f);
  for (unsigned b = first; b < end; ++b) {
    const uint32_t bit = 1u << b;
    const unsigned fifo = (FAFIFO & bit) ? 1u : 0u;
    const bool list = (FMCFG & bit) != 0;
    const bool wide = (FSCFG & bit) != 0;
    const bool on = (FW & bit) != 0;
    const uint32_t d0 = FDATA[b][0], d1 = FDATA[b][1];
    uint32_t& n = number[fifo];
    if (wide) {
      if (list) {
        if (on && w32 == d0) hit(fifo, n);
        if (on && w32 == d1) hit(fifo, n + 1);
        n += 2;
      } else {
        // Mask bits that are 1 must agree and the others are ignored, so a mask of 0 accepts every
        // frame.
        if (on && ((w32 ^ d0) & d1) == 0) hit(fifo, n);
        n += 1;
      }
    } else if (list) {
      const uint16_t ids[4] = {static_cast<uint16_t>(d0), static_cast<uint16_t>(d0 >> 16), static_cast<uint16_t>(d1),
                               static_cast<uint16_t>(d1 >> 16)};
      for (unsigned i = 0; i < 4; ++i) {
        if (on && w16 == ids[i]) hit(fifo, n + i);
      }
      n += 4;
    } else {
      // The low half of the word is the identifier and the high half its mask. 0xFFE02460 compares
      // bits 15-5 only, so it takes 0x123 as a data or remote frame, and also extended frames
      // whose top eleven bits are 0x123.
      if (on && ((w16 ^ d0) & (d0 >> 16) & 0xFFFFu) == 0) hit(fifo, n);
      if (on && ((w16 ^ d1) & (d1 >> 16) & 0xFFFFu) == 0) hit(fifo, n + 1);
      n += 2;
    }
  }
  if (found) {
    *fifo_out = best_fifo;
    *fi_out = best_fi;
  }
  return found;
}

void CanControllers::receive(unsigned k, const CanRxFrame& frame) {
  if (!participates(k) || (FCTL & CAN_FCTL_FLD::mask)) return;
  unsigned fifo = 0;
  uint32_t fi = 0;
  if (!match(k, frame, &fifo, &fi)) return;
  Ctl& c = ctl_[k];
  if (c.fifo[fifo].size() >= 3) {
    c.rfifo_flags[fifo] |= CAN_RFIFO_RFO::mask;
    // Counts one lost frame in either mode: the new one, or the stored one it overwrites.
    ++c.dropped;
    if (c.CTL & CAN_CTL_RFOD::mask) return;
    // The frame and its filter number are replaced together, because the two queues must stay the
    // same length and in step. The FIFO was not empty before, so the interrupt level cannot change
    // here.
    c.fifo[fifo].back() = frame;
    c.fi[fifo].back() = fi;
    return;
  }
  c.fifo[fifo].push_back(frame);
  c.fi[fifo].push_back(fi);
  if (c.fifo[fifo].size() == 3) c.rfifo_flags[fifo] |= CAN_RFIFO_RFF::mask;
  update_irqs(k, false, false);
}

uint32_t CanControllers::read_ctl(unsigned k, uint32_t off) {
  Ctl& c = ctl_[k];
  switch (off) {
    case 0x000:
      return c.CTL;
    case 0x004: {
      uint32_t s = c.STAT & ~(CAN_STAT_IWS::mask | CAN_STAT_SLPWS::mask);
      // If both mode bits are set, the initial working mode takes precedence and SLPWS reads 0.
      if (c.CTL & CAN_CTL_IWMOD::mask) s |= CAN_STAT_IWS::mask;
      else if (c.CTL & CAN_CTL_SLPWMOD::mask) s |= CAN_STAT_SLPWS::mask;
      return s;
    }
    case 0x008: {
      uint32_t t = c.TSTAT & kTxStatusBits;
      for (unsigned m = 0; m < 3; ++m) {
        if (!c.tx[m].requested) t |= can_tstat_tme(m);
      }
      return t;
    }
    case 0x00C:
    case 0x010: {
      const unsigned f = off == 0x00C ? 0u : 1u;
      return static_cast<uint32_t>(c.fifo[f].size()) | c.rfifo_flags[f];
    }
    case 0x014:
      return c.INTEN;
    case 0x018:
      return c.ERR;
    case 0x01C:
      return c.BT;
    default:
      break;
  }
  if (off >= 0x180 && off < 0x1B0) {
    // Each mailbox takes 16 bytes: offset 0x194 is mailbox 1, word 4, its TMP.
    const Mailbox& mb = c.tx[(off - 0x180) / 16];
    switch (off % 16) {
      case 0:
        return mb.TMI;
      case 4:
        return mb.TMP;
      case 8:
        return mb.D0;
      default:
        return mb.D1;
    }
  }
  if (off >= 0x1B0 && off < 0x1D0) {
    const unsigned f = (off - 0x1B0) / 16;
    if (c.fifo[f].empty()) return 0;
    // Reading shows the oldest frame without removing it; only a write of RFD to the FIFO register
    // moves on to the next.
    const CanRxFrame& fr = c.fifo[f].front();
    switch (off % 16) {
      case 0:
        return fr.ext ? ((fr.id & 0x1FFFFFFFu) << 3 | CAN_TMI_FF::mask | (fr.rtr ? CAN_TMI_FT::mask : 0u))
                      : ((fr.id & 0x7FFu) << 21 | (fr.rtr ? CAN_TMI_FT::mask : 0u));
      case 4:
        return CAN_TMP_DLENC::val(fr.dlc) | CAN_RFIFOMP_FI::val(c.fi[f].front());
      case 8:
        return static_cast<uint32_t>(fr.data[0]) | fr.data[1] << 8 | fr.data[2] << 16 | static_cast<uint32_t>(fr.data[3]) << 24;
      default:
        return static_cast<uint32_t>(fr.data[4]) | fr.data[5] << 8 | fr.data[6] << 16 | static_cast<uint32_t>(fr.data[7]) << 24;
    }
  }
  if (k == 0 && off >= 0x200) {
    switch (off) {
      case 0x200:
        return FCTL;
      case 0x204:
        return FMCFG;
      case 0x20C:
        return FSCFG;
      case 0x214:
        return FAFIFO;
      case 0x21C:
        return FW;
      default:
        // Two words per bank: offset 0x24C is 12 bytes in, giving bank 1, word 1.
        if (off >= 0x240 && off < 0x320) return FDATA[(off - 0x240) / 8][((off - 0x240) / 4) & 1u];
    }
  }
  return 0;
}

void CanControllers::write_ctl(unsigned k, uint32_t off, uint32_t value) {
  Ctl& c = ctl_[k];
  switch (off) {
    case 0x000: {
      // A software reset discards the other bits of the same write.
      if (value & CAN_CTL_SWRST::mask) {
        reset_controller(k);
        return;
      }
      const bool was = participates(k);
      c.CTL = value;
      // Mailboxes may have been requested while the controller was out of traffic, so the line is
      // asked again once it joins.
      if (!was && participates(k) && c.line) c.line->request();
      return;
    }
    case 0x008: {
      uint32_t clear = value & kTxStatusBits;
      for (unsigned m = 0; m < 3; ++m) {
        if (value & can_tstat_mtf(m)) clear |= 0x0Fu << (8u * m);
        // A stop request ends a mailbox that is not on the line.
        if ((value & can_tstat_mst(m)) && c.tx[m].requested) {
          if (c.on_line == static_cast<int>(m)) {
            c.tx[m].stop = true;
          } else {
            finish_mailbox(k, m, false);
          }
        }
      }
      // Taken before the flags are cleared: with mailboxes 0 and 1 both finished, clearing 0
      // leaves 1 set, and the still-asserted line must be pended again to get that one served.
      const bool had_other = (c.TSTAT & kMtfAll & ~clear) != 0;
      c.TSTAT &= ~clear;
      update_irqs(k, had_other && (clear & kMtfAll), false);
      return;
    }
    case 0x00C:
    case 0x010: {
      const unsigned f = off == 0x00C ? 0u : 1u;
      if (value & CAN_RFIFO_RFF::mask) c.rfifo_flags[f] &= ~CAN_RFIFO_RFF::mask;
      if (value & CAN_RFIFO_RFO::mask) c.rfifo_flags[f] &= ~CAN_RFIFO_RFO::mask;
      // Releasing an empty FIFO does nothing. Otherwise the FIFO is no longer full, and frames
      // left in FIFO 0 pend the line again, so three waiting frames still give an interrupt entry
      // each.
      if ((value & CAN_RFIFO_RFD::mask) && !c.fifo[f].empty()) {
        c.fifo[f].pop_front();
        c.fi[f].pop_front();
        c.rfifo_flags[f] &= ~CAN_RFIFO_RFF::mask;
        update_irqs(k, false, f == 0 && !c.fifo[0].empty());
      }
      return;
    }
    case 0x014:
      c.INTEN = value;
      update_irqs(k, false, false);
      return;
    case 0x018:
      c.ERR = value;
      return;
    case 0x01C:
      // Bit timing takes writes only in the initial working mode.
      if (c.CTL & CAN_CTL_IWMOD::mask) c.BT = value;
      return;
    default:
      break;
  }
  if (off >= 0x180 && off < 0x1B0) {
    const unsigned m = (off - 0x180) / 16;
    Mailbox& mb = c.tx[m];
    if (mb.requested) return;  // a busy mailbox ignores writes
    switch (off % 16) {
      case 0:
        // Length and data have to be in place before TEN is written, since later writes to the
        // mailbox are dropped until it finishes.
        mb.TMI = value;
        if (value & CAN_TMI_TEN::mask) {
          mb.requested = true;
          // The stamp grows with each request and decides the order when TFO is set. It is taken
          // before the line is woken, so an offer sees a complete request.
          mb.order = ++order_;
          if (c.line) c.line->request();
        }
        break;
      case 4:
        mb.TMP = value;
        break;
      case 8:
        mb.D0 = value;
        break;
      default:
        mb.D1 = value;
    }
    return;
  }
  if (k == 0 && off >= 0x200) {
    const bool lock = (FCTL & CAN_FCTL_FLD::mask) != 0;
    switch (off) {
      case 0x200:
        if (lock) {
          FCTL = value;
        } else {
          // Outside lock mode only FLD itself can change. Moving CAN1's first bank therefore takes
          // one write to set the lock and a second with the new value, which may clear FLD again.
          FCTL = (FCTL & ~CAN_FCTL_FLD::mask) | (value & CAN_FCTL_FLD::mask);
        }
        return;
      case 0x204:
        if (lock) FMCFG = value & 0x0FFFFFFFu;
        return;
      case 0x20C:
        if (lock) FSCFG = value & 0x0FFFFFFFu;
        return;
      case 0x214:
        if (lock) FAFIFO = value & 0x0FFFFFFFu;
        return;
      case 0x21C:
        // Enables can change without the lock, so a bank can be switched off, given new data and
        // switched on again while the others keep filtering.
        FW = value & 0x0FFFFFFFu;
        return;
      default:
        if (off >= 0x240 && off < 0x320) {
          const unsigned b = (off - 0x240) / 8;
          // The data of an enabled bank changes only in filter-lock mode.
          if (lock || !((FW >> b) & 1u)) FDATA[b][((off - 0x240) / 4) & 1u] = value;
        }
    }
  }
}

uint32_t CanControllers::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  // The quotient selects the controller, and the low two address bits are dropped, so a narrow
  // access is handled as one to the whole word.
  return read_ctl(offset / kCanBlockSize, (offset % kCanBlockSize) & ~3u);
}

void CanControllers::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  write_ctl(offset / kCanBlockSize, (offset % kCanBlockSize) & ~3u, value);
}

}  // namespace gd32::model
