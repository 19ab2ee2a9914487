#pragma once
// DMA controllers of the GD32F405 (eight channels each) and dma_deinit.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {
struct DmaChannelRegs {
  fw::Reg32 CHCTL;  // enable bit 0
  fw::Reg32 CHCNT;
  fw::Reg32 CHPADDR;
  fw::Reg32 CHM0ADDR;
  fw::Reg32 CHM1ADDR;
  fw::Reg32 CHFCTL;
};
struct DmaRegs {
  fw::Reg32 INTF0;   // 0x00 channels 0-3
  fw::Reg32 INTF1;   // 0x04 channels 4-7
  fw::Reg32 INTC0;   // 0x08 write 1 to clear
  fw::Reg32 INTC1;   // 0x0C
  DmaChannelRegs CH[8];  // 0x10, every 0x18
};
static_assert(offsetof(DmaRegs, CH) == 0x10 && sizeof(DmaChannelRegs) == 0x18);
inline DmaRegs& dma_regs(uint32_t base) { return *fw::block_at<DmaRegs>(base); }
using DMA_CHCTL_CHEN = fw::Field<0, 1>;
inline constexpr uint32_t kDmaChFctlReset = 0x21u;
}  // namespace gd32

inline constexpr uint32_t DMA0 = gd32::kDMA0;
inline constexpr uint32_t DMA1 = gd32::kDMA1;
enum dma_channel_enum : uint32_t { DMA_CH0 = 0, DMA_CH1, DMA_CH2, DMA_CH3, DMA_CH4, DMA_CH5, DMA_CH6, DMA_CH7 };

// Stops the channel, returns its registers to their reset values and clears its flags.
void dma_deinit(uint32_t dma_periph, dma_channel_enum channelx);
