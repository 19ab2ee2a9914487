#pragma once
// Variables and the callback behind the protocol tests' dictionary (proto.od).
#include <cstdint>

#include "canopen/co_od.h"

struct SProtoVars {
  uint16_t u16a;
  uint16_t word;  // two bit fields: bits 4-6 (0x5000.2) and 12-15 (0x5005)
  uint32_t u32a;
  uint16_t u8a;
  int16_t q16;
  int32_t q32;
  float fpu;
  uint16_t i8a;
  uint16_t ro16;
  uint16_t wp16;
  uint16_t swp16;
  uint32_t u32b;
  uint16_t u16b;
};
extern SProtoVars proto_vars;
// A 16-bit global on its own (0x5007): reading it as 32 bits leaves the variable.
extern uint16_t proto_edge16;

// The callback of 0x5000, 0x5002 and 0x5003 records each call and what the test's probe
// reported at that moment (for instance how many frames had gone out).
struct SProtoCallbackLog {
  uint16_t calls;
  uint16_t par;
  uint16_t tag;
  uint32_t probe;
};
extern SProtoCallbackLog proto_callback_log;
extern uint32_t (*proto_callback_probe)();
void proto_callback(CO_OD_CALLBACK_ARGS);
