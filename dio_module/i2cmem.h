#pragma once
// Parameter memory of the I/O module: a 24LC256 serial EEPROM (32 KB, 64-byte pages, two
// address bytes) on I2C1, with the same request-block interface as the K1921 user flash: fill
// in the EEPROM address, a RAM buffer and a length, then call write or read. Calls block until
// the transfer is done; every wait is a bounded poll, and a failed transfer is retried.
#include <cstdint>

inline constexpr uint16_t I2C_EEPROM_ADDRESS = 0xA0;  // write; 0xA1 read
inline constexpr uint16_t I2C_EEPROM_PAGE = 64;
inline constexpr uint32_t I2C_EEPROM_SIZE = 32768;
inline constexpr uint32_t I2CMEM_FLAG_POLLS = 5001;   // waitI2Cflag, waitStop
inline constexpr uint16_t I2CMEM_READY_TRIES = 1000;  // acknowledge polling after a page
inline constexpr uint16_t I2CMEM_ATTEMPTS = 5;

// Results of a transfer step (the last failing step's code is kept by a failed write).
inline constexpr int16_t I2CMEM_ERR_OK = 0;
inline constexpr int16_t I2CMEM_ERR_NO_START = 1;
inline constexpr int16_t I2CMEM_ERR_NO_ADDSEND = 2;
inline constexpr int16_t I2CMEM_ERR_NO_TBE = 3;
inline constexpr int16_t I2CMEM_ERR_CANT_SET_ADDR = 4;
inline constexpr int16_t I2CMEM_ERR_NO_STOP = 5;
inline constexpr int16_t I2CMEM_ERR_EEPROM_NRDY = 6;
inline constexpr int16_t I2CMEM_ERR_BYTE = -1;                // a byte of the transfer timed out
inline constexpr uint16_t I2CMEM_ERR_NO_RESTART = 0xFFFF;     // repeated start of a read failed
inline constexpr int16_t I2CMEM_ERR_READ_FAILED = 2;          // bit set in error by a failed read

struct Si2cMem {
  uint16_t spiaddr;      // EEPROM byte address of the transfer
  uint16_t* startaddr;   // RAM buffer; bytes packed into its words low byte first
  uint16_t data_length;  // bytes
  int16_t error;         // result of the last call
  uint16_t waitStates;   // no code uses it
  uint16_t W_errors, R_errors;    // failed write and read attempts since start
  uint32_t W_counter, R_counter;  // write and read attempts since start
  void (*init)(Si2cMem* p);
  void (*write)(Si2cMem* p);
  void (*read)(Si2cMem* p);
};
using Ti2cMem = Si2cMem;

void I2CMEM_Init(Ti2cMem* p);
void I2CMEM_Write(Ti2cMem* p);
void I2CMEM_Read(Ti2cMem* p);

#define I2CMEM_DEFAULTS                                                                       \
  {.spiaddr = 0, .startaddr = nullptr, .data_length = 0, .error = 0, .waitStates = 0,        \
   .W_errors = 0, .R_errors = 0, .W_counter = 0, .R_counter = 0, .init = I2CMEM_Init,        \
   .write = I2CMEM_Write, .read = I2CMEM_Read}

extern Ti2cMem i2cmem;

// Transfer steps (blocking, bounded).
int16_t waitI2Cflag(uint32_t flag);  // 0 once set, -1 after the polls
int16_t waitStop();                  // 0 once the stop went out, 1 after the polls
uint16_t initiateTransaction(uint16_t address, uint16_t RW);
int16_t setupEEPROMaddress(uint16_t address);
int16_t checkEEPROMready();
int16_t I2CMEM_Write_Internal(Ti2cMem* p);
int16_t I2CMEM_Read_Internal(Ti2cMem* p);
