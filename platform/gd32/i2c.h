#pragma once
// I2C controllers of the GD32F405 (I2C1 at 0x40005800) and the library's I2C functions.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

struct I2cRegs {
  fw::Reg32 CTL0;    // 0x00
  fw::Reg32 CTL1;    // 0x04
  fw::Reg32 SADDR0;  // 0x08
  fw::Reg32 SADDR1;  // 0x0C
  fw::Reg32 DATA;    // 0x10
  fw::Reg32 STAT0;   // 0x14
  fw::Reg32 STAT1;   // 0x18
  fw::Reg32 CKCFG;   // 0x1C
  fw::Reg32 RT;      // 0x20
  fw::Reg32 FCTL;    // 0x24
};
static_assert(offsetof(I2cRegs, STAT0) == 0x14 && sizeof(I2cRegs) == 0x28);
inline I2cRegs& i2c_regs(uint32_t base) { return *fw::block_at<I2cRegs>(base); }

using I2C_CTL0_I2CEN = fw::Field<0, 1>;
using I2C_CTL0_START = fw::Field<8, 1>;   // cleared by hardware when the start went out
using I2C_CTL0_STOP = fw::Field<9, 1>;    // cleared by hardware when the stop went out
using I2C_CTL0_ACKEN = fw::Field<10, 1>;  // acknowledge received bytes
using I2C_CTL0_SRESET = fw::Field<15, 1>;
using I2C_CTL1_I2CCLK = fw::Field<0, 6>;  // APB1 clock, MHz
using I2C_STAT0_SBSEND = fw::Field<0, 1>;
using I2C_STAT0_ADDSEND = fw::Field<1, 1>;
using I2C_STAT0_BTC = fw::Field<2, 1>;
using I2C_STAT0_RBNE = fw::Field<6, 1>;
using I2C_STAT0_TBE = fw::Field<7, 1>;
using I2C_STAT0_BERR = fw::Field<8, 1>;
using I2C_STAT0_LOSTARB = fw::Field<9, 1>;
using I2C_STAT0_AERR = fw::Field<10, 1>;  // no acknowledge
using I2C_STAT1_MASTER = fw::Field<0, 1>;
using I2C_STAT1_I2CBSY = fw::Field<1, 1>;
using I2C_STAT1_TR = fw::Field<2, 1>;
using I2C_CKCFG_CLKC = fw::Field<0, 12>;
using I2C_CKCFG_DTCY = fw::Field<14, 1>;
using I2C_CKCFG_FAST = fw::Field<15, 1>;

// A flag: register offset and bit.
constexpr uint32_t i2c_regidx_bit(uint32_t offset, uint32_t bit) { return offset << 6 | bit; }

}  // namespace gd32

inline constexpr uint32_t I2C1 = gd32::kI2C1;

enum i2c_flag_enum : uint32_t {
  I2C_FLAG_SBSEND = gd32::i2c_regidx_bit(0x14, 0),
  I2C_FLAG_ADDSEND = gd32::i2c_regidx_bit(0x14, 1),
  I2C_FLAG_BTC = gd32::i2c_regidx_bit(0x14, 2),
  I2C_FLAG_RBNE = gd32::i2c_regidx_bit(0x14, 6),
  I2C_FLAG_TBE = gd32::i2c_regidx_bit(0x14, 7),
  I2C_FLAG_AERR = gd32::i2c_regidx_bit(0x14, 10),
  I2C_FLAG_MASTER = gd32::i2c_regidx_bit(0x18, 0),
  I2C_FLAG_I2CBSY = gd32::i2c_regidx_bit(0x18, 1),
};

inline constexpr uint32_t I2C_DTCY_2 = 0;        // fast-mode duty Tlow/Thigh = 2
inline constexpr uint32_t I2C_DTCY_16_9 = 1;
inline constexpr uint32_t I2C_I2CMODE_ENABLE = 0;
inline constexpr uint32_t I2C_ADDFORMAT_7BITS = 0;
inline constexpr uint32_t I2C_ACK_ENABLE = 1, I2C_ACK_DISABLE = 0;
inline constexpr uint32_t I2C_TRANSMITTER = 0, I2C_RECEIVER = 1;
// APB1 clock of the board (200 MHz core, APB1 = HCLK / 4).
inline constexpr uint32_t I2C_APB1_HZ = 50000000u;

void i2c_deinit(uint32_t i2c_periph);
void i2c_clock_config(uint32_t i2c_periph, uint32_t clkspeed, uint32_t dutycyc);
void i2c_mode_addr_config(uint32_t i2c_periph, uint32_t mode, uint32_t addformat, uint32_t addr);
void i2c_enable(uint32_t i2c_periph);
void i2c_ack_config(uint32_t i2c_periph, uint32_t ack);
void i2c_start_on_bus(uint32_t i2c_periph);
void i2c_stop_on_bus(uint32_t i2c_periph);
// Sends the address byte; bit 0 of `addr` is replaced by the direction.
void i2c_master_addressing(uint32_t i2c_periph, uint32_t addr, uint32_t trandirection);
void i2c_data_transmit(uint32_t i2c_periph, uint8_t data);
uint8_t i2c_data_receive(uint32_t i2c_periph);
FlagStatus i2c_flag_get(uint32_t i2c_periph, i2c_flag_enum flag);
// ADDSEND is cleared by reading STAT0 then STAT1; the error flags by writing 0.
void i2c_flag_clear(uint32_t i2c_periph, i2c_flag_enum flag);
