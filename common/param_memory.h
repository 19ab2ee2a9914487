#pragma once
// The parameter memory as the shared services and the stack reach it: one request (start
// address, RAM address, length, then read or write) on the board's store, which is `UserMem`
// in user flash on the K1921 boards and `i2cmem` in the I2C EEPROM on the I/O module. Each
// board layer defines these two functions over its store's request block; host tests of the
// services define a model of their own.
#include <cstdint>

namespace fw::param_memory {

// Both return the store's result code of the request: 0 on success.
int16_t read(uint16_t address, void* ram, uint16_t length);
int16_t write(uint16_t address, const void* ram, uint16_t length);
// Brings every write so far into the memory itself (a store that holds writes back in RAM
// programs them now) and makes the following reads come from the memory, so that reading back
// shows what a restart will find. 0 on success, else the store's code.
int16_t flush();

}  // namespace fw::param_memory
