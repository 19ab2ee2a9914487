// The parameter memory of the K1921 boards for the shared services and the stack: one request
// on UserMem's request block per call.
#include "common/param_memory.h"

#include "k1921/user_memory.h"

namespace fw::param_memory {

int16_t read(uint16_t address, void* ram, uint16_t length) {
  UserMem.MemStartAddr = address;
  UserMem.MCUStartAddr = ram;
  UserMem.data_length = length;
  UserMem.read(&UserMem);
  return UserMem.receivedCode;
}

int16_t write(uint16_t address, const void* ram, uint16_t length) {
  UserMem.MemStartAddr = address;
  // A write request only reads the RAM it is given; the request block has one pointer for both.
  UserMem.MCUStartAddr = const_cast<void*>(ram);
  UserMem.data_length = length;
  UserMem.write(&UserMem);
  return UserMem.receivedCode;
}

int16_t flush() { return USERMEMORY_Sync(&UserMem); }

}  // namespace fw::param_memory
