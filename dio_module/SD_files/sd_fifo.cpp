// Queues of the card's logs.
#include "dio_module/SD_files/sd_fifo.h"

#include <atomic>

#include "platform/core/fw_preempt.h"

namespace {
constinit TSDDataUnit g_ev_units[SD_EV_FIFO_SIZE] = {};
constinit TSDDataUnit g_log_units[SD_LOG_FIFO_SIZE] = {};

// The flag is taken before the data is touched and given back after it, in program order as
// an interrupt that arrives in between sees it.
void take(TSDDataFIFO* p) {
  p->busy_flag = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
void give(TSDDataFIFO* p) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  p->busy_flag = 0;
}
}  // namespace

constinit TSDDataFIFO SDEvFIFO = SD_DATA_FIFO_DEFAULTS(g_ev_units, SD_EV_FIFO_SIZE);
constinit TSDDataFIFO SDLogFIFO = SD_DATA_FIFO_DEFAULTS(g_log_units, SD_LOG_FIFO_SIZE);

int16_t SD_FIFO_Write(TSDDataFIFO* p, const TSDDataUnit* unit) {
  if (p->busy_flag) return SD_FIFO_BUSY;
  take(p);
  FW_PREEMPT_POINT("sd_fifo_write");
  if (p->number_of_msgs >= p->size) {
    p->FullFLG = 1;
    p->FullTimer = 0;
    give(p);  // a full queue must stay usable for the reader
    return SD_FIFO_FULL;
  }
  p->msg_array[p->write_ptr] = *unit;
  p->write_ptr = static_cast<uint16_t>(p->write_ptr + 1u >= p->size ? 0u : p->write_ptr + 1u);
  p->number_of_msgs++;
  if (p->number_of_msgs > p->max_number_of_msgs) p->max_number_of_msgs = p->number_of_msgs;
  give(p);
  return SD_FIFO_SUCCESSFUL;
}

int16_t SD_FIFO_Read(TSDDataFIFO* p, TSDDataUnit* unit) {
  if (p->busy_flag) return SD_FIFO_BUSY;
  take(p);
  FW_PREEMPT_POINT("sd_fifo_read");
  if (p->number_of_msgs == 0) {
    give(p);
    return SD_FIFO_EMPTY;
  }
  *unit = p->msg_array[p->read_ptr];
  p->read_ptr = static_cast<uint16_t>(p->read_ptr + 1u >= p->size ? 0u : p->read_ptr + 1u);
  p->number_of_msgs--;
  give(p);
  return SD_FIFO_SUCCESSFUL;
}

void SD_FIFO_Clear(TSDDataFIFO* p) {
  take(p);
  p->number_of_msgs = 0;
  p->read_ptr = 0;
  p->write_ptr = 0;
  p->max_number_of_msgs = 0;
  p->FullFLG = 0;
  p->stop = 0;
  for (uint16_t i = 0; i < p->size; ++i) p->msg_array[i] = TSDDataUnit{};
  give(p);
}
