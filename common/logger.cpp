#include "common/logger.h"

#include "common/param_memory.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

#if !FW_IMAGE_DIO
constinit TLogger FaultLog = LOGGER_DEFAULTS;
#endif

namespace {

uint16_t capacity(const SEventFIFO* f) { return f->size < LOG_FIFO_SIZE ? f->size : LOG_FIFO_SIZE; }

uint16_t next(uint16_t i, uint16_t cap) { return static_cast<uint16_t>(i + 1u >= cap ? 0u : i + 1u); }

uint16_t record_address(const SLogger* p, uint16_t index) {
  return static_cast<uint16_t>(p->SPI_start_addr + LOGGER_RECORD_BYTES * index);
}

void encode(const TEvent& e, uint8_t (&b)[LOGGER_RECORD_BYTES]) {
  b[0] = static_cast<uint8_t>(e.ev_num);
  b[1] = static_cast<uint8_t>(e.ev_num >> 8);
  for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<uint8_t>(e.ev_time >> (8 * i));
  b[6] = static_cast<uint8_t>(e.ev_code);
  b[7] = static_cast<uint8_t>(e.ev_code >> 8);
}

TEvent decode(const uint8_t (&b)[LOGGER_RECORD_BYTES]) {
  TEvent e{};
  e.ev_num = static_cast<uint16_t>(b[0] | (b[1] << 8));
  for (int i = 0; i < 4; ++i) e.ev_time |= static_cast<uint32_t>(b[2 + i]) << (8 * i);
  e.ev_code = static_cast<uint16_t>(b[6] | (b[7] << 8));
  return e;
}

enum class Slot { record, erased, unreadable };

// One record in one request: the records never cross a 256-byte flash page (3000 + 8 i), so
// a power cut cannot leave half a record behind.
Slot read_record(const SLogger* p, uint16_t index, TEvent* e) {
  uint8_t b[LOGGER_RECORD_BYTES];
  if (fw::param_memory::read(record_address(p, index), b, sizeof b) != 0) return Slot::unreadable;
  bool erased = true;
  for (uint8_t x : b) erased = erased && x == 0xFF;
  if (erased) return Slot::erased;
  *e = decode(b);
  return Slot::record;
}

// Numbers run on, modulo 2^16, from each record to the next; a step of 1 to 32767 (gaps come
// from dropped events) continues the sequence, anything else is the break after the newest.
bool continues(uint16_t from, uint16_t to) {
  const uint16_t step = static_cast<uint16_t>(to - from);
  return step >= 1 && step <= 32767;
}

// Whole records of zeros, one request each (the area reads as zeros, byte by byte).
void zero_area(const SLogger* p) {
  const uint8_t zeros[LOGGER_RECORD_BYTES] = {};
  for (uint16_t i = 0; i < p->SPI_buf_size; ++i) {
    (void)fw::param_memory::write(record_address(p, i), zeros, sizeof zeros);
    FW_PREEMPT_POINT("logger.clear_zeroing");
  }
}

}  // namespace

uint16_t Event_FIFO_Write(SEventFIFO* f, const TEvent* e) {
  // Masked: an interrupt's write cannot meet a busy queue and be dropped.
  fw::IrqGuard masked;
  if (f->busy_flag != 0) return EVENT_FIFO_BUSY;
  f->busy_flag = 1;
  FW_PREEMPT_POINT("event_fifo.write");
  const uint16_t cap = capacity(f);
  if (f->number_of_msgs >= cap) {
    f->busy_flag = 0;
    return EVENT_FIFO_FULL;
  }
  f->msg_array[f->write_ptr] = *e;
  f->write_ptr = next(f->write_ptr, cap);
  f->number_of_msgs += 1;
  f->busy_flag = 0;
  return EVENT_FIFO_SUCCESSFUL;
}

uint16_t Event_FIFO_Read(SEventFIFO* f, TEvent* e) {
  fw::IrqGuard masked;
  if (f->busy_flag != 0) return EVENT_FIFO_BUSY;
  if (f->number_of_msgs == 0) return EVENT_FIFO_EMPTY;
  f->busy_flag = 1;
  FW_PREEMPT_POINT("event_fifo.read");
  *e = f->msg_array[f->read_ptr];
  f->read_ptr = next(f->read_ptr, capacity(f));
  f->number_of_msgs -= 1;
  f->busy_flag = 0;
  return EVENT_FIFO_SUCCESSFUL;
}

void Logger_Init(SLogger* p, uint16_t size, uint16_t address, const volatile uint32_t* time_ptr) {
  p->SPI_buf_size = size;
  p->SPI_start_addr = address;
  p->time_ptr = time_ptr;
  p->INTERNAL_last_log_index = 0;
  p->INTERNAL_last_log_num = 0;

  // One pass over the ring, erased slots skipped. The newest record is the one after which
  // the numbering breaks; with exactly one break that holds across a wrap past 65535. With
  // several breaks (the zeros of a cleared area behind the newest record, or damage) the
  // largest number wins, the first among equals.
  bool any = false, all_erased = true;
  uint16_t first_num = 0, prev_num = 0, prev_idx = 0;
  uint16_t breaks = 0, break_num = 0, break_idx = 0;
  uint16_t max_num = 0, max_idx = 0;
  auto note_break = [&](uint16_t num, uint16_t idx) {
    if (breaks++ == 0) {
      break_num = num;
      break_idx = idx;
    }
  };
  for (uint16_t i = 0; i < size; ++i) {
    TEvent e{};
    const Slot s = read_record(p, i, &e);
    if (s != Slot::erased) all_erased = false;
    if (s != Slot::record) continue;
    if (!any) {
      first_num = e.ev_num;
      max_num = e.ev_num;
      max_idx = i;
    } else {
      if (!continues(prev_num, e.ev_num)) note_break(prev_num, prev_idx);
      if (e.ev_num > max_num) {
        max_num = e.ev_num;
        max_idx = i;
      }
    }
    any = true;
    prev_num = e.ev_num;
    prev_idx = i;
  }
  uint16_t newest_num = 0, newest_idx = 0;
  if (size > 0 && all_erased) {
    zero_area(p);  // fresh memory: start from a zeroed area
  } else if (any) {
    if (!continues(prev_num, first_num)) note_break(prev_num, prev_idx);
    newest_num = breaks == 1 ? break_num : max_num;
    newest_idx = breaks == 1 ? break_idx : max_idx;
  }
  // Events queued by interrupts before this point were numbered from 0; they continue the
  // stored sequence instead, so that the ring stays in order.
  fw::IrqGuard masked;
  p->INTERNAL_last_log_num = newest_num;
  p->INTERNAL_last_log_index = newest_idx;
  SEventFIFO& f = p->FIFO;
  const uint16_t cap = capacity(&f);
  for (uint16_t n = 0, i = f.read_ptr; n < f.number_of_msgs && n < cap; ++n, i = next(i, cap)) {
    p->INTERNAL_last_log_num = static_cast<uint16_t>(p->INTERNAL_last_log_num + 1u);
    f.msg_array[i].ev_num = p->INTERNAL_last_log_num;
  }
}

uint16_t Logger_Event_Write(SLogger* p, uint16_t code) {
  // Numbering and queueing in one masked section, so numbers reach the queue in order.
  fw::IrqGuard masked;
  TEvent e{};
  e.ev_time = p->time_ptr != nullptr ? *p->time_ptr : 0u;  // an event before init has no time yet
  p->INTERNAL_last_log_num = static_cast<uint16_t>(p->INTERNAL_last_log_num + 1u);
  e.ev_num = p->INTERNAL_last_log_num;
  e.ev_code = code;
  p->INTERNAL_last_log_code = code;
  return p->FIFO.write(&p->FIFO, &e);
}

void Logger_Background_Calc(SLogger* p) {
  TEvent e{};
  if (p->FIFO.read(&p->FIFO, &e) != EVENT_FIFO_SUCCESSFUL) return;
  if (p->SPI_buf_size == 0) return;
  p->INTERNAL_last_log_index =
      p->INTERNAL_last_log_index >= p->SPI_buf_size - 1 ? 0 : static_cast<uint16_t>(p->INTERNAL_last_log_index + 1u);
  uint8_t b[LOGGER_RECORD_BYTES];
  encode(e, b);
  (void)fw::param_memory::write(record_address(p, p->INTERNAL_last_log_index), b, sizeof b);
}

void Logger_ms_Calc(SLogger*) {}

void Logger_Clear(SLogger* p) {
  {
    // Events still queued belong to the log being cleared; the numbering restarts with them
    // gone. Done first, in one masked step: an event raised while the area is zeroed is then
    // queued under the new numbering and stored after the clear, not told "queued" and lost.
    fw::IrqGuard masked;
    p->INTERNAL_last_log_index = 0;
    p->INTERNAL_last_log_num = 0;
    p->FIFO.number_of_msgs = 0;
    p->FIFO.read_ptr = 0;
    p->FIFO.write_ptr = 0;
  }
  zero_area(p);
}

int16_t Logger_Event_Read(SLogger* p, uint16_t k, TEvent* event) {
  *event = TEvent{};
  if (k >= p->SPI_buf_size) return LOGGER_READ_OUT_OF_RANGE;
  int32_t index = static_cast<int32_t>(p->INTERNAL_last_log_index) - k;
  if (index < 0) index += p->SPI_buf_size;
  TEvent e{};
  switch (read_record(p, static_cast<uint16_t>(index), &e)) {
    case Slot::unreadable: return LOGGER_READ_MEMORY_FAULT;
    case Slot::erased: return LOGGER_READ_EMPTY;
    case Slot::record: break;
  }
  *event = e;
  return LOGGER_READ_OK;
}
