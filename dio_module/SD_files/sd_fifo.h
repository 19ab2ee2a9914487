#pragma once
// The two queues that feed the card's logs: the journal queue (text units of the event
// journal) and the data-log queue (records of the minute files). Producers may run in any
// context; the busy flag makes a write or read that meets another one in progress give
// SD_FIFO_BUSY instead of mixing them, and the unit is then lost (or read again later).
#include <cstdint>

inline constexpr int16_t SD_FIFO_SUCCESSFUL = 0;
inline constexpr int16_t SD_FIFO_EMPTY = 1;
inline constexpr int16_t SD_FIFO_FULL = 2;
inline constexpr int16_t SD_FIFO_BUSY = 3;

inline constexpr uint16_t SD_EV_FIFO_SIZE = 200;
inline constexpr uint16_t SD_LOG_FIFO_SIZE = 700;

// One queue unit. The journal's string units keep the string's address in `text` (an address
// never fits the 32-bit data words on every build); the data log writes index, dataL, dataH
// and time into its records.
struct SSDDataUnit {
  uint16_t index;
  int32_t dataL;
  int32_t dataH;
  uint32_t time;
  const char* text;
};
typedef struct SSDDataUnit TSDDataUnit;

struct SSDDataFIFO;
typedef struct SSDDataFIFO TSDDataFIFO;

int16_t SD_FIFO_Read(TSDDataFIFO* p, TSDDataUnit* unit);
int16_t SD_FIFO_Write(TSDDataFIFO* p, const TSDDataUnit* unit);
void SD_FIFO_Clear(TSDDataFIFO* p);

struct SSDDataFIFO {
  volatile uint16_t busy_flag;
  uint16_t size;
  uint16_t number_of_msgs;
  uint16_t read_ptr;
  uint16_t write_ptr;
  uint16_t max_number_of_msgs;
  uint16_t prev_number_of_msgs;  // kept for the layout
  uint16_t count_empty;          // consecutive empty reads, kept by the reader
  uint32_t FullTimer;            // s since the queue was last found full
  uint16_t FullFLG;
  uint16_t stop;                 // nonzero: the journal's put operations queue nothing
  TSDDataUnit* msg_array;
  int16_t (*read)(TSDDataFIFO* p, TSDDataUnit* unit);
  int16_t (*write)(TSDDataFIFO* p, const TSDDataUnit* unit);
  void (*clear)(TSDDataFIFO* p);
};

#define SD_DATA_FIFO_DEFAULTS(array, n)                                                        \
  {.busy_flag = 0, .size = (n), .number_of_msgs = 0, .read_ptr = 0, .write_ptr = 0,            \
   .max_number_of_msgs = 0, .prev_number_of_msgs = 0, .count_empty = 0, .FullTimer = 0,        \
   .FullFLG = 0, .stop = 0, .msg_array = (array), .read = SD_FIFO_Read, .write = SD_FIFO_Write, \
   .clear = SD_FIFO_Clear}

static_assert(sizeof(SSDDataFIFO::FullFLG) == 2 && sizeof(SSDDataFIFO::FullTimer) == 4 &&
              sizeof(SSDDataFIFO::max_number_of_msgs) == 2 && sizeof(SSDDataFIFO::number_of_msgs) == 2,
              "queue fields the dictionary exposes");

extern TSDDataFIFO SDEvFIFO;
extern TSDDataFIFO SDLogFIFO;
