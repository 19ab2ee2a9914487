#pragma once
// Host model of a DMA controller of the GD32F405 (DMA0 or DMA1, eight channels), for
// peripheral-to-memory transfers on a peripheral's request.
//
// Choices of the model:
// - A transfer takes no time. At a request of sub-peripheral `sub` on channel n, an enabled
//   channel whose CHCTL.PERIEN names `sub` and whose mode is peripheral to memory reads one
//   item of PWIDTH from the peripheral address (through the register bus, so the peripheral's
//   model answers) and writes it, cut or zero-extended to MWIDTH, to the memory address. The
//   memory address is a bus address of the image's RAM (fw::host::bus_memory); one that names
//   no RAM object stops the channel with its transfer-error flag.
// - The addresses advance by their widths when PNAGA / MNAGA are set. The count register reads
//   the items left; at 0 the full-transfer flag is set and the channel reloads its count and
//   start addresses (CMEN) or disables itself. The half-transfer flag is set at half the count.
// - While a channel is enabled, writes to its registers other than its enable are ignored.
// - Memory-to-peripheral and memory-to-memory modes, bursts, the FIFO and the second memory
//   address are not modelled (such a channel transfers nothing). A machine reset clears all.
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"

namespace gd32::model {

class Dma final : public fw::host::RegModel {
 public:
  explicit Dma(uint32_t base);
  ~Dma();
  Dma(const Dma&) = delete;
  Dma& operator=(const Dma&) = delete;

  enum class Transfer { none, done, last };  // last: the count ran out with this transfer
  Transfer request(unsigned channel, unsigned sub);
  uint32_t transfers(unsigned channel) const { return ch_[channel & 7].transfers; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  struct Channel {
    uint32_t ctl = 0, cnt = 0, paddr = 0, m0addr = 0, m1addr = 0, fctl = 0;
    uint32_t reload = 0, pcur = 0, mcur = 0;
    uint32_t transfers = 0;
  };
  void reset();
  void flag(unsigned channel, uint32_t bits);
  Channel ch_[8];
  uint32_t intf_[2] = {};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
