#pragma once
// Words of the traction drive shared by its modules: the command word, the status word, the
// system switches (dictionary settings) and the nominal values of the drive.
#include <cstddef>
#include <cstdint>

// Command word: bit 0 start, bit 1 stop, bit 2 trip_reset, bit 3 torq_inv, bits 4-8 reserved.
struct SCmdBits {
  uint16_t start : 1;
  uint16_t stop : 1;
  uint16_t trip_reset : 1;
  uint16_t torq_inv : 1;
  uint16_t reserved : 5;
  uint16_t rest : 7;
};
union UCmd {
  uint16_t all;
  SCmdBits bit;
};
using TCmd = UCmd;
static_assert(sizeof(TCmd) == 2);

// Status word: bit 0 ready, 1 running, 2 fault, 3 alarm, 4 testing, 5 overheat.
struct SDrvStatusBits {
  uint16_t ready : 1;
  uint16_t running : 1;
  uint16_t fault : 1;
  uint16_t alarm : 1;
  uint16_t testing : 1;
  uint16_t overheat : 1;
  uint16_t rest : 10;
};
union UDrvStatus {
  uint32_t all;
  SDrvStatusBits bit;
};
using TDrvStatus = UDrvStatus;
static_assert(sizeof(TDrvStatus) == 4);

// The settings records sw and drv_params, which the control modules own.
#include "traction_drive/ctrl/drive_params.h"

extern TCmd cmd;
extern TDrvStatus drv_status;
