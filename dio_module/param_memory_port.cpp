// The parameter memory of the I/O module for the shared services and the stack: one request
// on i2cmem's request block per call.
#include "common/param_memory.h"

#include "dio_module/i2cmem.h"

namespace fw::param_memory {

int16_t read(uint16_t address, void* ram, uint16_t length) {
  i2cmem.spiaddr = address;
  i2cmem.startaddr = static_cast<uint16_t*>(ram);
  i2cmem.data_length = length;
  i2cmem.read(&i2cmem);
  return i2cmem.error;
}

int16_t write(uint16_t address, const void* ram, uint16_t length) {
  i2cmem.spiaddr = address;
  // A write request only reads the RAM it is given; the request block has one pointer for both.
  i2cmem.startaddr = static_cast<uint16_t*>(const_cast<void*>(ram));
  i2cmem.data_length = length;
  i2cmem.write(&i2cmem);
  return i2cmem.error;
}

// Every EEPROM write has gone through its write cycle when its request returns.
int16_t flush() { return 0; }

}  // namespace fw::param_memory
