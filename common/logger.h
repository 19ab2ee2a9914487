#pragma once
// Event log: numbered, time-stamped events (mostly newly set fault bits) in a ring of 8-byte
// records in the parameter memory. Writers in any context only queue an event in RAM; the
// background stores one queued event per pass. At start-up the log finds its newest record
// again from the running numbers.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_image.h"

inline constexpr uint16_t LOG_FIFO_SIZE = 10;

// Queue results.
inline constexpr uint16_t EVENT_FIFO_SUCCESSFUL = 0;
inline constexpr uint16_t EVENT_FIFO_EMPTY = 1;
inline constexpr uint16_t EVENT_FIFO_FULL = 2;
inline constexpr uint16_t EVENT_FIFO_BUSY = 3;

// Results of Logger_Event_Read; every miss zeroes the caller's record.
inline constexpr int16_t LOGGER_READ_OK = 0;
inline constexpr int16_t LOGGER_READ_OUT_OF_RANGE = 1;  // k beyond the ring
inline constexpr int16_t LOGGER_READ_EMPTY = 2;         // the slot is erased memory
inline constexpr int16_t LOGGER_READ_MEMORY_FAULT = 3;  // the parameter memory refused the read

// The ring every image uses: 50 records from byte 3000 (bytes 3000-3399).
inline constexpr uint16_t LOGGER_RECORDS = 50;
inline constexpr uint16_t LOGGER_START_ADDR = 3000;
inline constexpr uint16_t LOGGER_RECORD_BYTES = 8;  // ev_num, ev_time, ev_code, little-endian

struct TEvent {
  uint16_t ev_num;   // running number
  uint32_t ev_time;  // packed calendar time or packed power-on meter, as the log's time source
  uint16_t ev_code;  // the writer's code
};

struct SEventFIFO;
using TEventFIFO = SEventFIFO;

uint16_t Event_FIFO_Read(SEventFIFO* fifo, TEvent* event);
uint16_t Event_FIFO_Write(SEventFIFO* fifo, const TEvent* event);

struct SEventFIFO {
  uint16_t busy_flag;  // 1 while a read or write is in progress
  uint16_t size;       // capacity
  uint16_t number_of_msgs;
  uint16_t read_ptr;
  uint16_t write_ptr;
  TEvent msg_array[LOG_FIFO_SIZE];
  uint16_t (*read)(SEventFIFO*, TEvent*);
  uint16_t (*write)(SEventFIFO*, const TEvent*);
};

inline constexpr SEventFIFO EVENT_FIFO_DEFAULTS = {
    .size = LOG_FIFO_SIZE,
    .read = Event_FIFO_Read,
    .write = Event_FIFO_Write,
};

struct SLogger;
using TLogger = SLogger;

// Once at start-up, after the parameter memory and the global time.
void Logger_Init(SLogger* p, uint16_t size, uint16_t address, const volatile uint32_t* time_ptr);
// Stores one queued event; every background pass.
void Logger_Background_Calc(SLogger* p);
void Logger_ms_Calc(SLogger* p);
// Zeros the area, restarts the numbering and drops the queued events; background.
void Logger_Clear(SLogger* p);
// Queues an event from any context; returns the queue result (a number is used up even when
// the queue drops the event).
uint16_t Logger_Event_Write(SLogger* p, uint16_t code);
// The k-th newest stored record (k = 0 the newest) into `event`; background.
int16_t Logger_Event_Read(SLogger* p, uint16_t k, TEvent* event);

struct SLogger {
  uint16_t INTERNAL_last_log_index;  // ring index of the newest stored record
  uint16_t INTERNAL_last_log_num;    // number of the newest event written (queued)
  uint16_t INTERNAL_last_log_code;
  uint16_t SPI_buf_size;  // ring size in records
  uint16_t SPI_start_addr;
  const volatile uint32_t* time_ptr;  // time stamp source, read when an event is written
#if !FW_IMAGE_CONVERTER_BRAKE
  uint16_t bit_fault_written[4];  // kept for the writers: fault bits already logged
  uint16_t WriteCounter;
#endif
#if FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER
  uint16_t mainDCDCwritten;
  uint16_t DCDC3phwritten;
  uint16_t mcwritten;
  uint16_t chargerwritten;
#endif
  TEventFIFO FIFO;
  void (*init)(SLogger*, uint16_t, uint16_t, const volatile uint32_t*);
  void (*background_calc)(SLogger*);
  void (*ms_calc)(SLogger*);
  void (*clear)(SLogger*);
  uint16_t (*write)(SLogger*, uint16_t);
  int16_t (*read)(SLogger*, uint16_t, TEvent*);
};

inline constexpr SLogger LOGGER_DEFAULTS = {
    .SPI_buf_size = 1,
    .FIFO = EVENT_FIFO_DEFAULTS,
    .init = Logger_Init,
    .background_calc = Logger_Background_Calc,
    .ms_calc = Logger_ms_Calc,
    .clear = Logger_Clear,
    .write = Logger_Event_Write,
    .read = Logger_Event_Read,
};

#if !FW_IMAGE_DIO
// The board's event log (on the I/O module the protection object owns its log).
extern TLogger FaultLog;
#endif

static_assert(sizeof(TEvent) == 12 && offsetof(TEvent, ev_time) == 4 && offsetof(TEvent, ev_code) == 8);
static_assert(offsetof(SEventFIFO, msg_array) == 12);
static_assert(offsetof(SLogger, SPI_start_addr) == 8 && 
              offsetof(SLogger, time_ptr) == (10 + alignof(void*) - 1) / alignof(void*) * alignof(void*));
