/*
 * Runs one request at a time from req_data in the background loop and leaves the result in the
 * same record. A non-zero ans_data holds later requests back until the answer is old enough; then
 * the answer is dropped and the waiting request is executed and consumed. The image selects at
 * compile time which log, seconds counter and hour meters are used.
 */
#include "canopen/co_drv_interface.h"

#include "canopen/co_od.h"
#include "common/global_time.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

constinit TDrvInterface drv_interface = DRV_INTERFACE_DEFAULTS;

#if FW_IMAGE_DIO
constinit TLogger* drv_interface_fault_log = nullptr;
#endif

namespace {

// Can be null on the I/O module image, so callers test it before use.
TLogger* fault_log() {
#if FW_IMAGE_DIO
  return drv_interface_fault_log;
#else
  return &FaultLog;
#endif
}

uint32_t seconds() {
#if FW_IMAGE_TRACTION_DRIVE
  return global_time.relative_time1.second_counter;
#else
  return global_time.powerOnTimeStr.second_counter;
#endif
}

// The hour meters of commands 3 and 5.
RELATIVE_TIME& work_time_meter() {
#if FW_IMAGE_TRACTION_DRIVE
  return global_time.relative_time1;
#else
  return global_time.powerOnTimeStr;
#endif
}

RELATIVE_TIME& oper_time_meter() {
#if FW_IMAGE_TRACTION_DRIVE
  return global_time.relative_time2;
#elif FW_IMAGE_TRACTION_MASTER
  return global_time.operationalTimeStr;
#elif FW_IMAGE_CONVERTER_BRAKE
  return global_time.icOperTimeStr;
#else
  // Here commands 3 and 5 reset the same meter.
  return global_time.powerOnTimeStr;
#endif
}

void reset_meter(RELATIVE_TIME& meter) {
  {
    fw::IrqGuard guard;  // the meter counts on in the 1 ms interrupt
    // second_counter is left alone: answer ages are measured with it.
    meter.relative_date.hour = 0;
    meter.relative_date.minute = 0;
  }
  global_time.WtiteSPI_flag = 1;
}

void answer(TDrvInterface* p, uint32_t request, uint32_t high, uint32_t low, uint32_t now) {
  p->data_High = static_cast<int32_t>(high);
  p->data_Low = static_cast<int32_t>(low);
  p->INTERFACE_time_sec = static_cast<int32_t>(now);
  // Non-zero here marks an answer as present, so it is stored after the data it announces.
  p->ans_data = static_cast<int32_t>(request);
}

}  // namespace

void DRV_INTERFACE_Calc(TDrvInterface* p) {
  const uint32_t request = static_cast<uint32_t>(p->req_data);
  const uint32_t now = seconds();
  // Unsigned subtraction survives a counter wrap: now 5 and stamp 0xFFFFFFFE give an age of 7.
  const uint32_t age = now - static_cast<uint32_t>(p->INTERFACE_time_sec);
  p->INTERFACE_delta_time_sec = static_cast<int32_t>(age);
  if (p->ans_data != 0 && age < DRV_INTERFACE_RESET_TIME) return;  // the request waits
  p->ans_data = 0;

  // Request 0x00010005 splits into command 1 and argument 5.
  const uint32_t command = request >> 16;
  const uint16_t argument = static_cast<uint16_t>(request & 0xFFFFu);
  switch (command) {
    case DATA_REQUEST_READ_FAULT: {
      // A record that is not there (beyond the ring, erased, unreadable) is answered with
      // zeros: record number 0 is never given to an event.
      TEvent event{};
      TLogger* log = fault_log();
      if (log == nullptr || log->read(log, argument, &event) != LOGGER_READ_OK) event = TEvent{};
      // Record number 7 with code 0x0012 gives a low word of 0x00070012.
      answer(p, request, event.ev_time, (static_cast<uint32_t>(event.ev_num) << 16) | event.ev_code, now);
      break;
    }
    // The meter resets leave ans_data at 0, so the next request need not wait.
    case DATA_REQUEST_WRITE_WORK_TIME:
      reset_meter(work_time_meter());
      break;
    case DATA_REQUEST_WRITE_OPER_TIME:
      reset_meter(oper_time_meter());
      break;
    case DATA_REQUEST_CLEAR_ALL: {
      TLogger* log = fault_log();
      if (log != nullptr) log->clear(log);
      answer(p, request, 0, 0, now);
      break;
    }
    default:
      break;  // 0, 2, 4, 6-9 and above 10: consumed without an answer
  }

  // A request the tool wrote meanwhile stays for the next pass.
  FW_PREEMPT_POINT("drv_interface_executed");
  // Compare and clear must be one masked step, or a request arriving between them would be erased
  // unexecuted.
  fw::IrqGuard guard;
  if (static_cast<uint32_t>(p->req_data) == request) p->req_data = 0;
}

void DRV_INTERFACE_callback(TDrvInterface* p, uint16_t par) {
  if (par == CO_CALLBACK_DEFAULT || par == CO_CALLBACK_RESTORED) {
    fw::IrqGuard guard;
    p->req_data = 0;
    // Dropping the answer too lets the first new request run without the hold time.
    p->ans_data = 0;
  }
}
