#pragma once
// Reset and clock unit (RCU) of the GD32F405 and the library's RCU functions. A peripheral is
// named as in the library by one value that holds its register and bit.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

struct RcuRegs {
  fw::Reg32 CTL;      // 0x00
  fw::Reg32 PLL;      // 0x04
  fw::Reg32 CFG0;     // 0x08
  fw::Reg32 INT;      // 0x0C
  fw::Reg32 AHB1RST;  // 0x10
  fw::Reg32 AHB2RST;  // 0x14
  fw::Reg32 AHB3RST;  // 0x18
  uint32_t reserved0;
  fw::Reg32 APB1RST;  // 0x20
  fw::Reg32 APB2RST;  // 0x24
  uint32_t reserved1[2];
  fw::Reg32 AHB1EN;   // 0x30
  fw::Reg32 AHB2EN;   // 0x34
  fw::Reg32 AHB3EN;   // 0x38
  uint32_t reserved2;
  fw::Reg32 APB1EN;   // 0x40
  fw::Reg32 APB2EN;   // 0x44
  uint32_t reserved3[10];
  fw::Reg32 BDCTL;    // 0x70 backup domain: kept while the backup supply lasts
  fw::Reg32 RSTSCK;   // 0x74
  uint32_t reserved4[2];
  fw::Reg32 PLLSSCTL; // 0x80
  fw::Reg32 PLLI2S;   // 0x84
  fw::Reg32 PLLSAI;   // 0x88
  fw::Reg32 CFG1;     // 0x8C
};
static_assert(offsetof(RcuRegs, APB1RST) == 0x20 && offsetof(RcuRegs, APB1EN) == 0x40);
static_assert(offsetof(RcuRegs, BDCTL) == 0x70 && offsetof(RcuRegs, CFG1) == 0x8C);
inline constexpr uint32_t kRcuBlockSize = 0x400u;
inline RcuRegs& rcu_regs() { return *fw::block_at<RcuRegs>(kRCU); }

// BDCTL
using RCU_BDCTL_LXTALEN = fw::Field<0, 1>;
using RCU_BDCTL_LXTALSTB = fw::Field<1, 1>;  // 32.768 kHz oscillator stable
using RCU_BDCTL_RTCSRC = fw::Field<8, 2>;    // 1 = LXTAL
using RCU_BDCTL_RTCEN = fw::Field<15, 1>;
using RCU_BDCTL_BKPRST = fw::Field<16, 1>;   // backup domain reset

// CFG1
using RCU_CFG1_TIMERSEL = fw::Field<24, 1>;  // timer clocks at 4 x APB instead of 2 x APB

// Register offset and bit of a peripheral's enable or reset bit.
constexpr uint32_t rcu_regidx_bit(uint32_t offset, uint32_t bit) { return offset << 6 | bit; }
constexpr uint32_t rcu_reg_of(uint32_t v) { return v >> 6; }
constexpr uint32_t rcu_bit_of(uint32_t v) { return 1u << (v & 0x1Fu); }

}  // namespace gd32

enum rcu_periph_enum : uint32_t {
  RCU_GPIOA = gd32::rcu_regidx_bit(0x30, 0),
  RCU_GPIOB = gd32::rcu_regidx_bit(0x30, 1),
  RCU_GPIOC = gd32::rcu_regidx_bit(0x30, 2),
  RCU_GPIOD = gd32::rcu_regidx_bit(0x30, 3),
  RCU_GPIOE = gd32::rcu_regidx_bit(0x30, 4),
  RCU_GPIOF = gd32::rcu_regidx_bit(0x30, 5),
  RCU_GPIOG = gd32::rcu_regidx_bit(0x30, 6),
  RCU_GPIOH = gd32::rcu_regidx_bit(0x30, 7),
  RCU_GPIOI = gd32::rcu_regidx_bit(0x30, 8),
  RCU_DMA0 = gd32::rcu_regidx_bit(0x30, 21),
  RCU_DMA1 = gd32::rcu_regidx_bit(0x30, 22),
  RCU_TIMER4 = gd32::rcu_regidx_bit(0x40, 3),
  RCU_SPI1 = gd32::rcu_regidx_bit(0x40, 14),
  RCU_I2C1 = gd32::rcu_regidx_bit(0x40, 22),
  RCU_CAN0 = gd32::rcu_regidx_bit(0x40, 25),
  RCU_CAN1 = gd32::rcu_regidx_bit(0x40, 26),
  RCU_PMU = gd32::rcu_regidx_bit(0x40, 28),
  RCU_RTC = gd32::rcu_regidx_bit(0x70, 15),
};

enum rcu_periph_reset_enum : uint32_t {
  RCU_GPIOARST = gd32::rcu_regidx_bit(0x10, 0),  // GPIOB..I: bits 1-8
  RCU_SPI1RST = gd32::rcu_regidx_bit(0x20, 14),
  RCU_I2C1RST = gd32::rcu_regidx_bit(0x20, 22),
  RCU_CAN0RST = gd32::rcu_regidx_bit(0x20, 25),
  RCU_CAN1RST = gd32::rcu_regidx_bit(0x20, 26),
};

enum rcu_osci_type_enum : uint32_t { RCU_LXTAL = 0 };
inline constexpr uint32_t RCU_RTCSRC_NONE = 0;
inline constexpr uint32_t RCU_RTCSRC_LXTAL = 1;
// Polls of an oscillator's stable flag before rcu_osci_stab_wait gives up: about 1.2 s at 15
// core cycles per poll, the start-up time of a slow 32.768 kHz crystal.
inline constexpr uint32_t LXTAL_STARTUP_POLLS = 0x00FFFFFFu;

void rcu_periph_clock_enable(rcu_periph_enum periph);
void rcu_periph_clock_disable(rcu_periph_enum periph);
void rcu_periph_reset_enable(uint32_t periph_reset);
void rcu_periph_reset_disable(uint32_t periph_reset);
void rcu_osci_on(rcu_osci_type_enum osci);
ErrStatus rcu_osci_stab_wait(rcu_osci_type_enum osci);
void rcu_rtc_clock_config(uint32_t rtc_clock_source);
