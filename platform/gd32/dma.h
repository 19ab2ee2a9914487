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
using DMA_CHCTL_TM = fw::Field<6, 2>;      // transfer mode
using DMA_CHCTL_CMEN = fw::Field<8, 1>;    // circular: the count reloads after the last transfer
using DMA_CHCTL_PNAGA = fw::Field<9, 1>;   // peripheral address incremented
using DMA_CHCTL_MNAGA = fw::Field<10, 1>;  // memory address incremented
using DMA_CHCTL_PWIDTH = fw::Field<11, 2>;
using DMA_CHCTL_MWIDTH = fw::Field<13, 2>;
using DMA_CHCTL_PRIO = fw::Field<16, 2>;
using DMA_CHCTL_PERIEN = fw::Field<25, 3>;  // sub-peripheral whose requests the channel serves
inline constexpr uint32_t DMA_PERIPH_TO_MEMORY = 0;  // TM
inline constexpr uint32_t DMA_WIDTH_16BIT = 1;       // PWIDTH, MWIDTH (0: 8, 2: 32 bits)
inline constexpr uint32_t DMA_PRIORITY_HIGH = 2;
// Flags of channel n in INTF0 (n < 4) or INTF1: the full-transfer flag and the half-transfer flag.
constexpr unsigned dma_flag_shift(unsigned ch) { return ch % 2u * 6u + ch % 4u / 2u * 16u; }
inline constexpr uint32_t DMA_FLAG_HTF = 1u << 4, DMA_FLAG_FTF = 1u << 5;
inline constexpr uint32_t kDmaChFctlReset = 0x21u;
}  // namespace gd32

inline constexpr uint32_t DMA0 = gd32::kDMA0;
inline constexpr uint32_t DMA1 = gd32::kDMA1;
enum dma_channel_enum : uint32_t { DMA_CH0 = 0, DMA_CH1, DMA_CH2, DMA_CH3, DMA_CH4, DMA_CH5, DMA_CH6, DMA_CH7 };

// Stops the channel, returns its registers to their reset values and clears its flags.
void dma_deinit(uint32_t dma_periph, dma_channel_enum channelx);
