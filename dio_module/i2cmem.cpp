// The 24LC256 EEPROM on I2C1: request-block transfers with bounded waits and retries.
#include "dio_module/i2cmem.h"

#include <bit>

#include "platform/gd32/gpio.h"
#include "platform/gd32/i2c.h"
#include "platform/gd32/rcu.h"

constinit Ti2cMem i2cmem = I2CMEM_DEFAULTS;

// Bytes go low byte of a word first, which is memory order on this little-endian core: the
// transfer reaches the buffer byte by byte and never touches the byte behind an odd length
// (callers pass byte buffers of any length).
static_assert(std::endian::native == std::endian::little);

int16_t waitI2Cflag(uint32_t flag) {
  for (uint32_t i = 0; i < I2CMEM_FLAG_POLLS; ++i) {
    if (i2c_flag_get(I2C1, static_cast<i2c_flag_enum>(flag)) == SET) return 0;
  }
  return -1;
}

int16_t waitStop() {
  for (uint32_t i = 0; i < I2CMEM_FLAG_POLLS; ++i) {
    if (!(gd32::i2c_regs(I2C1).CTL0 & gd32::I2C_CTL0_STOP::mask)) return 0;
  }
  return 1;
}

int16_t setupEEPROMaddress(uint16_t address) {
  i2c_data_transmit(I2C1, static_cast<uint8_t>(address >> 8));
  if (waitI2Cflag(I2C_FLAG_TBE) != 0) return I2CMEM_ERR_CANT_SET_ADDR;
  i2c_data_transmit(I2C1, static_cast<uint8_t>(address & 0xFFu));
  if (waitI2Cflag(I2C_FLAG_TBE) != 0) return I2CMEM_ERR_CANT_SET_ADDR;
  return 0;
}

uint16_t initiateTransaction(uint16_t address, uint16_t RW) {
  i2c_start_on_bus(I2C1);
  if (waitI2Cflag(I2C_FLAG_SBSEND) != 0) return I2CMEM_ERR_NO_START;
  i2c_master_addressing(I2C1, I2C_EEPROM_ADDRESS, I2C_TRANSMITTER);
  if (waitI2Cflag(I2C_FLAG_ADDSEND) != 0) return I2CMEM_ERR_NO_ADDSEND;
  i2c_flag_clear(I2C1, I2C_FLAG_ADDSEND);
  if (waitI2Cflag(I2C_FLAG_TBE) != 0) return I2CMEM_ERR_NO_TBE;
  const int16_t a = setupEEPROMaddress(address);
  if (a != 0) return static_cast<uint16_t>(a);
  if (RW == 1) {
    i2c_start_on_bus(I2C1);
    if (waitI2Cflag(I2C_FLAG_SBSEND) != 0) return I2CMEM_ERR_NO_RESTART;
    i2c_master_addressing(I2C1, I2C_EEPROM_ADDRESS, I2C_RECEIVER);
    if (waitI2Cflag(I2C_FLAG_ADDSEND) != 0) return I2CMEM_ERR_NO_RESTART;
  }
  return 0;
}

int16_t checkEEPROMready() {
  // Acknowledge polling: the EEPROM refuses its address until its write cycle is over.
  for (uint16_t tries = 0; tries < I2CMEM_READY_TRIES; ++tries) {
    i2c_start_on_bus(I2C1);
    if (waitI2Cflag(I2C_FLAG_SBSEND) != 0) return -1;
    // A refusal left over from an earlier transfer must not end this try early.
    i2c_flag_clear(I2C1, I2C_FLAG_AERR);
    i2c_master_addressing(I2C1, I2C_EEPROM_ADDRESS, I2C_TRANSMITTER);
    bool acked = false;
    for (uint32_t i = 0; i < I2CMEM_FLAG_POLLS; ++i) {
      if (i2c_flag_get(I2C1, I2C_FLAG_ADDSEND) == SET) {
        acked = true;
        break;
      }
      if (i2c_flag_get(I2C1, I2C_FLAG_AERR) == SET) break;
    }
    if (acked) {
      i2c_flag_clear(I2C1, I2C_FLAG_ADDSEND);
      i2c_stop_on_bus(I2C1);
      return waitStop() == 0 ? 0 : -1;
    }
    i2c_flag_clear(I2C1, I2C_FLAG_AERR);
  }
  return -1;
}

int16_t I2CMEM_Write_Internal(Ti2cMem* p) {
  i2c_ack_config(I2C1, I2C_ACK_ENABLE);
  // The request block is left as it was, so that a retry starts the transfer afresh.
  uint16_t address = p->spiaddr;
  const uint16_t r = initiateTransaction(address, 0);
  if (r != 0) return static_cast<int16_t>(r);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p->startaddr);
  for (uint16_t k = 0; k < p->data_length; ++k) {
    i2c_data_transmit(I2C1, bytes[k]);
    if (waitI2Cflag(I2C_FLAG_TBE) != 0) return I2CMEM_ERR_BYTE;
    ++address;
    const bool last = k + 1u == p->data_length;
    if (last || address % I2C_EEPROM_PAGE == 0) {
      i2c_stop_on_bus(I2C1);
      if (waitStop() != 0) return I2CMEM_ERR_NO_STOP;
      if (checkEEPROMready() != 0) return I2CMEM_ERR_EEPROM_NRDY;
      if (!last) {
        const uint16_t again = initiateTransaction(address, 0);
        if (again != 0) return static_cast<int16_t>(again);
      }
    }
  }
  return 0;
}

int16_t I2CMEM_Read_Internal(Ti2cMem* p) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(p->startaddr);
  const uint16_t r = initiateTransaction(p->spiaddr, 1);
  if (r != 0) return static_cast<int16_t>(r);
  i2c_ack_config(I2C1, p->data_length == 1 ? I2C_ACK_DISABLE : I2C_ACK_ENABLE);
  i2c_flag_clear(I2C1, I2C_FLAG_ADDSEND);
  for (uint16_t k = 0; k < p->data_length; ++k) {
    // The acknowledge is decided as a byte arrives: off before the last one, so the EEPROM
    // stops sending.
    if (k > 0 && k + 1u == p->data_length) i2c_ack_config(I2C1, I2C_ACK_DISABLE);
    if (waitI2Cflag(I2C_FLAG_RBNE) != 0) return I2CMEM_ERR_BYTE;
    bytes[k] = i2c_data_receive(I2C1);
  }
  i2c_stop_on_bus(I2C1);
  return waitStop() == 0 ? 0 : -1;
}

void I2CMEM_Init(Ti2cMem* p) {
  (void)p;
  rcu_periph_clock_enable(RCU_GPIOF);
  rcu_periph_clock_enable(RCU_I2C1);
  gpio_af_set(GPIOF, GPIO_AF_4, GPIO_PIN_0 | GPIO_PIN_1);
  gpio_mode_set(GPIOF, GPIO_MODE_AF, GPIO_PUPD_PULLUP, GPIO_PIN_0 | GPIO_PIN_1);
  gpio_output_options_set(GPIOF, GPIO_OTYPE_OD, GPIO_OSPEED_50MHZ, GPIO_PIN_0 | GPIO_PIN_1);
  i2c_clock_config(I2C1, 100000u, I2C_DTCY_2);
  i2c_mode_addr_config(I2C1, I2C_I2CMODE_ENABLE, I2C_ADDFORMAT_7BITS, 0);
  i2c_enable(I2C1);
  i2c_ack_config(I2C1, I2C_ACK_ENABLE);
}

void I2CMEM_Write(Ti2cMem* p) {
  p->error = 0;
  // Nothing to send: a transfer without data bytes would never end with a stop.
  if (p->data_length == 0) return;
  int16_t last = 0;
  for (uint16_t attempt = 0; attempt < I2CMEM_ATTEMPTS; ++attempt) {
    ++p->W_counter;
    last = I2CMEM_Write_Internal(p);
    if (last == 0) return;
    i2c_stop_on_bus(I2C1);
    (void)waitStop();
    ++p->W_errors;
  }
  p->error = last;
}

void I2CMEM_Read(Ti2cMem* p) {
  p->error = 0;
  if (p->data_length == 0) return;
  for (uint16_t attempt = 0; attempt < I2CMEM_ATTEMPTS; ++attempt) {
    ++p->R_counter;
    if (I2CMEM_Read_Internal(p) == 0) return;
    i2c_stop_on_bus(I2C1);
    (void)waitStop();
    ++p->R_errors;
  }
  p->error = static_cast<int16_t>(p->error | I2CMEM_ERR_READ_FAILED);
}
