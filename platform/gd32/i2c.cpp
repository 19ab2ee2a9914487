// I2C functions of the peripheral library stand-in.
#include "platform/gd32/i2c.h"

using namespace gd32;

void i2c_deinit(uint32_t i2c_periph) {
  I2cRegs& r = i2c_regs(i2c_periph);
  // Setting and then releasing the software reset also leaves I2CEN at 0, so i2c_enable has to be
  // called again after configuration.
  r.CTL0 = I2C_CTL0_SRESET::mask;
  r.CTL0 = 0;
}

void i2c_clock_config(uint32_t i2c_periph, uint32_t clkspeed, uint32_t dutycyc) {
  I2cRegs& r = i2c_regs(i2c_periph);
  const uint32_t mhz = I2C_APB1_HZ / 1000000u;
  r.CTL1.modify(I2C_CTL1_I2CCLK::mask, I2C_CTL1_I2CCLK::val(mhz));
  if (clkspeed <= 100000u) {
    // Standard mode: SCL high and low each CLKC periods of the APB1 clock.
    uint32_t clkc = I2C_APB1_HZ / (clkspeed * 2u);
    // CLKC has a minimum of 4 in standard mode. At 100 kHz the 50 MHz clock gives 250, well above
    // it.
    if (clkc < 4u) clkc = 4u;
    // RT is the longest allowed SCL rise time in APB1 periods plus one: 1000 ns at 50 MHz gives
    // 51.
    r.RT = mhz + 1u;
    r.CKCFG = I2C_CKCFG_CLKC::val(clkc);
  } else {
    // One SCL period is 3 CLKC units at duty 2 (2 low, 1 high) and 25 at 16/9. For 400 kHz that
    // gives 41 and 5.
    uint32_t clkc = dutycyc == I2C_DTCY_2 ? I2C_APB1_HZ / (clkspeed * 3u) : I2C_APB1_HZ / (clkspeed * 25u);
    if (clkc < 1u) clkc = 1u;
    // Fast mode allows a 300 ns rise: 50 * 300 / 1000 + 1 = 16.
    r.RT = (mhz * 300u) / 1000u + 1u;
    r.CKCFG = I2C_CKCFG_FAST::mask | (dutycyc == I2C_DTCY_16_9 ? I2C_CKCFG_DTCY::mask : 0u) | I2C_CKCFG_CLKC::val(clkc);
  }
}

void i2c_mode_addr_config(uint32_t i2c_periph, uint32_t mode, uint32_t addformat, uint32_t addr) {
  (void)mode;
  (void)addformat;
  // A 7-bit own address sits in bits 1-7, so `addr` is passed already shifted and bit 0 is
  // dropped.
  i2c_regs(i2c_periph).SADDR0 = addr & 0xFEu;
}

void i2c_enable(uint32_t i2c_periph) { i2c_regs(i2c_periph).CTL0 |= I2C_CTL0_I2CEN::mask; }

void i2c_ack_config(uint32_t i2c_periph, uint32_t ack) {
  I2cRegs& r = i2c_regs(i2c_periph);
  if (ack == I2C_ACK_ENABLE) {
    r.CTL0 |= I2C_CTL0_ACKEN::mask;
  } else {
    r.CTL0 &= ~I2C_CTL0_ACKEN::mask;
  }
}

void i2c_start_on_bus(uint32_t i2c_periph) { i2c_regs(i2c_periph).CTL0 |= I2C_CTL0_START::mask; }
void i2c_stop_on_bus(uint32_t i2c_periph) { i2c_regs(i2c_periph).CTL0 |= I2C_CTL0_STOP::mask; }

void i2c_master_addressing(uint32_t i2c_periph, uint32_t addr, uint32_t trandirection) {
  // `addr` is the address shifted left by one: 0xA0 goes out as 0xA1 for receiving and 0xA0 for
  // transmitting.
  const uint32_t byte = trandirection == I2C_RECEIVER ? (addr | 1u) : (addr & 0xFEu);
  i2c_regs(i2c_periph).DATA = byte & 0xFFu;
}

void i2c_data_transmit(uint32_t i2c_periph, uint8_t data) { i2c_regs(i2c_periph).DATA = data; }
uint8_t i2c_data_receive(uint32_t i2c_periph) { return static_cast<uint8_t>(i2c_regs(i2c_periph).DATA & 0xFFu); }

FlagStatus i2c_flag_get(uint32_t i2c_periph, i2c_flag_enum flag) {
  // Undoes i2c_regidx_bit: I2C_FLAG_AERR is 0x50A, which splits into offset 0x14 and bit 10.
  const uint32_t offset = static_cast<uint32_t>(flag) >> 6;
  const uint32_t v = *fw::block_at<fw::Reg32>(i2c_periph + offset);
  return ((v >> (flag & 0x1Fu)) & 1u) ? SET : RESET;
}

void i2c_flag_clear(uint32_t i2c_periph, i2c_flag_enum flag) {
  I2cRegs& r = i2c_regs(i2c_periph);
  // The reads themselves do the clearing, so both must stay, in this order, though their values
  // are dropped.
  if (flag == I2C_FLAG_ADDSEND) {
    (void)r.STAT0.read();
    (void)r.STAT1.read();
  } else {
    r.STAT0 &= ~(1u << (flag & 0x1Fu));
  }
}
