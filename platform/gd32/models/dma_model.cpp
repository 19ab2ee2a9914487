/*
 * Answers register accesses to a DMA controller and moves one item from a peripheral to memory per
 * request. Software programs a channel through reg_write; the write that enables it copies count
 * and addresses into working values. request() then works on those, so the programmed addresses
 * stay intact for a reload. Its outcome goes into the flag words intf_, which software reads and
 * clears through the register interface.
 */
#include "platform/gd32/models/dma_model.h"

#include <cstring>

#include "platform/gd32/dma.h"
#include "platform/gd32/models/system_model.h"

namespace gd32::model {
namespace {
constexpr uint32_t kIntf0 = 0x00, kIntf1 = 0x04, kIntc0 = 0x08, kIntc1 = 0x0C, kCh0 = 0x10, kChStride = 0x18;
constexpr uint32_t kTransferError = 1u << 3;  // TAEIF of a channel's flag group
constexpr uint32_t width_bytes(uint32_t code) { return code == 0 ? 1u : code == 1 ? 2u : 4u; }
}  // namespace

Dma::Dma(uint32_t base) {
  fw::host::map_model(base, 0x100, this);
  reset();
  on_machine_reset(alive_, [this](bool) { reset(); });
}

Dma::~Dma() {
  *alive_ = false;
  fw::host::unmap_model(this);
}

void Dma::reset() {
  for (auto& c : ch_) c = Channel{};
  for (auto& c : ch_) c.fctl = kDmaChFctlReset;
  intf_[0] = intf_[1] = 0;
}

// Four channels share a flag word: channel 5 lands in intf_[1]. Bits are or-ed in, so a flag stays
// until software clears it.
void Dma::flag(unsigned channel, uint32_t bits) { intf_[channel / 4] |= bits << dma_flag_shift(channel); }

Dma::Transfer Dma::request(unsigned channel, unsigned sub) {
  Channel& c = ch_[channel & 7];
  if (!(c.ctl & DMA_CHCTL_CHEN::mask) || DMA_CHCTL_PERIEN::get(c.ctl) != sub) return Transfer::none;
  if (DMA_CHCTL_TM::get(c.ctl) != DMA_PERIPH_TO_MEMORY || c.cnt == 0) return Transfer::none;
  const uint32_t pw = width_bytes(DMA_CHCTL_PWIDTH::get(c.ctl));
  const uint32_t mw = width_bytes(DMA_CHCTL_MWIDTH::get(c.ctl));
  // The peripheral is read before the destination is checked, so its model sees the access even
  // when the transfer then fails.
  const uint32_t item = fw::host::reg_read(fw::host::chip_memory(c.pcur), pw);
  void* dst = fw::host::bus_memory(c.mcur, mw);
  if (dst == nullptr) {
    flag(channel, kTransferError);
    c.ctl &= ~DMA_CHCTL_CHEN::mask;
    return Transfer::none;
  }
  std::memcpy(dst, &item, mw);  // little-endian: the low bytes of the item
  ++c.transfers;
  if (c.ctl & DMA_CHCTL_PNAGA::mask) c.pcur += pw;
  if (c.ctl & DMA_CHCTL_MNAGA::mask) c.mcur += mw;
  --c.cnt;
  // Tested after the decrement: a reload of 5 sets the flag with 2 items left, after the third. A
  // reload of 1 sets half and full together.
  if (c.cnt == c.reload / 2u) flag(channel, DMA_FLAG_HTF);
  if (c.cnt != 0) return Transfer::done;
  flag(channel, DMA_FLAG_FTF);
  if (c.ctl & DMA_CHCTL_CMEN::mask) {
    c.cnt = c.reload;
    c.pcur = c.paddr;
    c.mcur = c.m0addr;
  } else {
    c.ctl &= ~DMA_CHCTL_CHEN::mask;
  }
  return Transfer::last;
}

uint32_t Dma::reg_read(uint32_t offset, unsigned) {
  if (offset == kIntf0 || offset == kIntf1) return intf_[offset / 4];
  if (offset < kCh0 || offset >= kCh0 + 8 * kChStride) return 0;
  const Channel& c = ch_[(offset - kCh0) / kChStride];
  switch ((offset - kCh0) % kChStride) {
    case 0x00: return c.ctl;
    case 0x04: return c.cnt;
    case 0x08: return c.paddr;
    case 0x0C: return c.m0addr;
    case 0x10: return c.m1addr;
    case 0x14: return c.fctl;
    default: return 0;
  }
}

void Dma::reg_write(uint32_t offset, uint32_t value, unsigned) {
  if (offset == kIntc0 || offset == kIntc1) {
    // Writing 1 to a bit clears that flag, and zeros leave flags alone.
    intf_[(offset - kIntc0) / 4] &= ~value;
    return;
  }
  if (offset < kCh0 || offset >= kCh0 + 8 * kChStride) return;
  Channel& c = ch_[(offset - kCh0) / kChStride];
  const bool enabled = c.ctl & DMA_CHCTL_CHEN::mask;
  const uint32_t reg = (offset - kCh0) % kChStride;
  if (enabled) {
    if (reg == 0x00 && !(value & DMA_CHCTL_CHEN::mask)) c.ctl &= ~DMA_CHCTL_CHEN::mask;
    return;
  }
  switch (reg) {
    case 0x00:
      c.ctl = value;
      // The count left becomes the new reload. After a finished non-circular run it is 0, so
      // enabling again without writing a count transfers nothing.
      if (value & DMA_CHCTL_CHEN::mask) {  // the channel starts from its programmed addresses
        c.reload = c.cnt;
        c.pcur = c.paddr;
        c.mcur = c.m0addr;
      }
      break;
    case 0x04: c.cnt = value & 0xFFFFu; break;
    case 0x08: c.paddr = value; break;
    case 0x0C: c.m0addr = value; break;
    case 0x10: c.m1addr = value; break;
    case 0x14: c.fctl = value; break;
    default: break;
  }
}

}  // namespace gd32::model
