// SPI, DMA, timer and interrupt-controller functions of the peripheral library stand-in.
#include "platform/gd32/spi.h"

#include "platform/core/cortex_m.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/misc.h"
#include "platform/gd32/timer.h"

using namespace gd32;

// Drives SPI, DMA, timer and interrupt controller registers through a peripheral base address. SPI
// callers load defaults into a parameter struct, change what they need, pass it to spi_init() and
// then enable the unit; the data and flag functions return at once without waiting. The priority
// grouping is shared state: nvic_irq_enable() encodes priorities with the value
// nvic_priority_group_set() stored, so the grouping has to be set first.
void spi_struct_para_init(spi_parameter_struct* p) {
  *p = spi_parameter_struct{.device_mode = 0,
                            .trans_mode = SPI_TRANSMODE_FULLDUPLEX,
                            .frame_size = SPI_FRAMESIZE_8BIT,
                            .nss = 0,
                            .endian = SPI_ENDIAN_MSB,
                            .clock_polarity_phase = SPI_CK_PL_LOW_PH_1EDGE,
                            .prescale = SPI_PSC(0)};
}

// The fields are OR-ed in unmasked, so each must already sit at its CTL0 position: SPI_MASTER,
// SPI_NSS_SOFT and SPI_PSC_256 give 0x104 | 0x200 | 0x38 = 0x33C.
void spi_init(uint32_t spi_periph, const spi_parameter_struct* p) {
  SpiRegs& r = spi_regs(spi_periph);
  // Everything but the enable bit is rewritten.
  r.CTL0 = (r.CTL0 & SPI_CTL0_SPIEN::mask) | p->device_mode | p->trans_mode | p->frame_size | p->nss | p->endian |
           p->clock_polarity_phase | p->prescale;
}
void spi_enable(uint32_t spi_periph) { spi_regs(spi_periph).CTL0 |= SPI_CTL0_SPIEN::mask; }
void spi_disable(uint32_t spi_periph) { spi_regs(spi_periph).CTL0 &= ~SPI_CTL0_SPIEN::mask; }
void spi_i2s_data_transmit(uint32_t spi_periph, uint16_t data) { spi_regs(spi_periph).DATA = data; }
uint16_t spi_i2s_data_receive(uint32_t spi_periph) { return static_cast<uint16_t>(spi_regs(spi_periph).DATA & 0xFFFFu); }
FlagStatus spi_i2s_flag_get(uint32_t spi_periph, uint32_t flag) { return (spi_regs(spi_periph).STAT & flag) ? SET : RESET; }

void dma_deinit(uint32_t dma_periph, dma_channel_enum channelx) {
  DmaRegs& r = dma_regs(dma_periph);
  DmaChannelRegs& ch = r.CH[channelx];
  // The channel is stopped first because the hardware locks its address and count registers while
  // it is enabled.
  ch.CHCTL &= ~DMA_CHCTL_CHEN::mask;
  ch.CHCTL = 0;
  ch.CHCNT = 0;
  ch.CHPADDR = 0;
  ch.CHM0ADDR = 0;
  ch.CHM1ADDR = 0;
  ch.CHFCTL = kDmaChFctlReset;
  // Writing a one clears a flag and a zero leaves it, so the flags of the other channels survive
  // this plain assignment.
  const uint32_t flags = 0x3Du << dma_flag_shift(channelx);
  if (channelx < 4) {
    r.INTC0 = flags;
  } else {
    r.INTC1 = flags;
  }
}

uint32_t timer_counter_read(uint32_t timer_periph) { return timer_regs(timer_periph).CNT; }

namespace {
// The grouping last set (0 after reset: every priority bit pre-empts).
constinit uint32_t g_prigroup = 0;
}  // namespace

void nvic_priority_group_set(uint32_t nvic_prigroup) {
  g_prigroup = nvic_prigroup & 7u;
  NVIC_SetPriorityGrouping(g_prigroup);
}

void nvic_irq_enable(int32_t nvic_irq, uint8_t pre_priority, uint8_t sub_priority) {
  const uint32_t group = g_prigroup;
  // Group 5 gives 2 pre-emption and 2 sub-priority bits, so pre 1 and sub 2 become (1 << 2) | 2 =
  // 6. Groups 0 to 3 give all 4 bits to pre-emption and ignore the sub-priority.
  const uint32_t pre_bits = group >= 3u ? (7u - group) : 4u;
  const uint32_t sub_bits = 4u - (pre_bits > 4u ? 4u : pre_bits);
  const uint32_t prio = (static_cast<uint32_t>(pre_priority) << sub_bits) |
                        (static_cast<uint32_t>(sub_priority) & ((1u << sub_bits) - 1u));
  NVIC_SetPriority(nvic_irq, prio & 0xFu);
  NVIC_EnableIRQ(nvic_irq);
}

void nvic_irq_disable(int32_t nvic_irq) { NVIC_DisableIRQ(nvic_irq); }
