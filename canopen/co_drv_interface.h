#pragma once
// Drive-interface commands: a small request/answer protocol over record 0x2506 that lets the
// service tool read event-log records one by one, clear the event log and reset an hour
// meter. The tool writes a request (command in bits 31-16, argument in bits 15-0); the
// background loop executes it once and leaves an answer that a new request cannot overwrite
// for 10 seconds, so that the tool can read it.
#include <cstdint>

#include "common/logger.h"
#include "platform/core/fw_image.h"

inline constexpr uint16_t DATA_REQUEST_READ_FAULT = 1;
inline constexpr uint16_t DATA_REQUEST_WRITE_FAULT = 2;
inline constexpr uint16_t DATA_REQUEST_WRITE_WORK_TIME = 3;
inline constexpr uint16_t DATA_REQUEST_READ_WORK_TIME = 4;
inline constexpr uint16_t DATA_REQUEST_WRITE_OPER_TIME = 5;
inline constexpr uint16_t DATA_REQUEST_READ_OPER_TIME = 6;
inline constexpr uint16_t DATA_REQUEST_CLEAR_ALL = 10;
inline constexpr uint32_t DRV_INTERFACE_RESET_TIME = 10;  // s an answer is protected

struct SDrvInterface;
typedef struct SDrvInterface TDrvInterface;

struct SDrvInterface {
  int32_t req_data;  // sub 1: the request
  int32_t ans_data;  // sub 2: the executed request, 0 while there is no answer
  int32_t data_High;  // sub 4
  int32_t data_Low;   // sub 3
  int32_t INTERFACE_time_sec;        // seconds counter when the answer was made
  int32_t INTERFACE_delta_time_sec;  // age of the answer in seconds
  void (*calc)(TDrvInterface* p);
};

void DRV_INTERFACE_Calc(TDrvInterface* p);

#define DRV_INTERFACE_DEFAULTS                                                                 \
  {.req_data = 0, .ans_data = 0, .data_High = 0, .data_Low = 0, .INTERFACE_time_sec = 0,    \
   .INTERFACE_delta_time_sec = 0, .calc = DRV_INTERFACE_Calc}

extern TDrvInterface drv_interface;

#if FW_IMAGE_DIO
// The I/O module's event log is its protection object's log; the protection sets this at
// start-up. Until then requests for records are answered as misses.
extern TLogger* drv_interface_fault_log;
#endif

// The body of the images' callback of 0x2506: a request or answer loaded as default or
// restored from parameter memory is dropped, so that no command (such as clearing the log)
// runs at power-up.
void DRV_INTERFACE_callback(TDrvInterface* p, uint16_t par);
