#pragma once
// Data log of the I/O module: 14-byte records from the data-log queue SDLogFIFO go into one
// file per minute, /LOGDATA/YYYY_MM/DD/HH/mm.SDL. A record is time (u32, ms of the day),
// index (u16), dataL (i32), dataH (i32), little-endian, without header; records are appended
// in blocks of up to 504 bytes.
#include <cstdint>

#include "platform/core/fw_image.h"
#include "platform/fatfs/ff.h"

inline constexpr uint16_t SD_LOG_RECORD_BYTES = 14;

struct SSD_LOG_DATA;
typedef struct SSD_LOG_DATA TSD_LOG_DATA;

void SDLogDataInit(TSD_LOG_DATA* p);
void SDLogDataCtrl(TSD_LOG_DATA* p);

struct SSD_LOG_DATA {
  FIL log;  // the open minute file
  uint16_t CurYear;  // in full
  uint16_t CurMonth;
  uint16_t CurDay;
  uint16_t CurHour;
  uint16_t CurMinute;
  uint16_t CurSec;  // kept; nothing uses it
  uint16_t PrevMonth;
  uint16_t PrevDay;
  uint16_t PrevHour;
  uint16_t PrevMinute;
  uint16_t PrevSec;
  uint32_t ms;  // ms of the day: the producers' time stamp
  uint16_t LogByte;  // bytes waiting in sd.DataBuf1
  uint32_t LogCounter;
  uint16_t FailCounter;  // failed Init calls in a row
  uint16_t KBLogCounter;  // pacing counter of the 1 ms step (earlier revision)
  uint16_t TotalMistakeCnt;
  char NameWayLog[25];  // current path, e.g. /LOGDATA/2025_12/01/13
  char NameDirLog[8];
  void (*Init)(TSD_LOG_DATA* p);
  void (*Ctrl)(TSD_LOG_DATA* p);
};

#define SD_LOG_DATA_DEFAULTS {.Init = SDLogDataInit, .Ctrl = SDLogDataCtrl}

extern TSD_LOG_DATA logdata;
extern char FileName[8];
extern uint16_t log_create_fail;
extern uint16_t TitleClearOffset;
extern uint16_t MonthClearOffset;
extern uint16_t DayClearOffset;
extern uint16_t HourClearOffset;

// `count` decimal digits of `value` with leading zeros and a terminating zero.
void SDIntToASCII(char* buf, uint32_t value, uint16_t count);
// Appends "/" and the name to NameWayLog; false (path unchanged) if it would not fit.
bool GetNewLogWay(TSD_LOG_DATA* p, const char* name, uint16_t nameLength, uint16_t wayLength);
// Takes queued records and writes them out (one call of the writer's transfer step).
void GetData(TSD_LOG_DATA* p);
