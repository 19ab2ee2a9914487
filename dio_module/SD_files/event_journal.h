#pragma once
// Event journal of the I/O module: a cp1251 text file on the card, /LOGEVENT/YYYY_MM/DD/
// HHMMSS.TXT, into which every part of the module writes time-stamped lines. Producers queue
// small units (time, number, constant string, end of line, or time + string + end of line)
// into SDEvFIFO; the background renders them into a 512-byte buffer and appends the buffer to
// the file. Only string constants may be queued: the string is read when it is rendered.
// Producers' texts must be cp1251 bytes (their sources are built with -fexec-charset=CP1251).
#include <cstdint>

#include "dio_module/SD_files/sd_fifo.h"
#include "platform/fatfs/ff.h"

// Unit types of the journal queue.
inline constexpr uint16_t SD_EV_TIME = 1;
inline constexpr uint16_t SD_EV_NUMBER = 2;
inline constexpr uint16_t SD_EV_STR = 3;
inline constexpr uint16_t SD_EV_ENTER = 4;
inline constexpr uint16_t SD_EV_TIME_STR_ENTER = 5;

struct SSDEventLog;
typedef struct SSDEventLog TSDEventLog;

void SD_Event_Init(TSDEventLog* p);
void SD_Event_ReInit(TSDEventLog* p);
void SD_Event_Ctrl(TSDEventLog* p);
void SDEventLog_put_str(TSDEventLog* p, const char* text);
void SDEventLog_put_time(TSDEventLog* p);
void SDEventLog_put_number(TSDEventLog* p, int32_t value, uint16_t base);
void SDEventLog_put_enter(TSDEventLog* p);
void SDEventLog_put_time_str_enter(TSDEventLog* p, const char* text);

struct SSDEventLog {
  FIL ev;
  int16_t State;      // 0 filling the buffer, 1 writing it out
  uint16_t EvByte;    // bytes in the buffer (sd.DataBuf2)
  uint16_t TempIndex; // type of the unit in hand, 0 = none
  uint32_t TempData;  // its dataL (a number unit's value)
  int32_t TempData2;  // its dataH (a number unit's base)
  uint32_t TempTime;
  uint16_t FailCounter;   // failed opens in a row
  int16_t FullInitGet;    // 0 = create a new file at the next start, 1 = reopen the file
  uint16_t TotalMistakeCnt;
  char NameWayEvent[25];  // directory of the file, e.g. /LOGEVENT/2025_12/01
  char NameDataEvent[8];
  const char* TempText;   // string of the unit in hand (cleared as it is rendered)
  void (*init)(TSDEventLog* p);
  void (*reinit)(TSDEventLog* p);
  void (*Ctrl)(TSDEventLog* p);
  void (*put_str)(TSDEventLog* p, const char* text);
  void (*put_time)(TSDEventLog* p);
  void (*put_number)(TSDEventLog* p, int32_t value, uint16_t base);
  void (*put_enter)(TSDEventLog* p);
  void (*put_time_str_enter)(TSDEventLog* p, const char* text);
};

#define SD_EVENT_DEFAULTS                                                                    \
  {.init = SD_Event_Init, .reinit = SD_Event_ReInit, .Ctrl = SD_Event_Ctrl,                  \
   .put_str = SDEventLog_put_str, .put_time = SDEventLog_put_time,                           \
   .put_number = SDEventLog_put_number, .put_enter = SDEventLog_put_enter,                   \
   .put_time_str_enter = SDEventLog_put_time_str_enter}

extern TSDEventLog SDEventLog;
extern char FileEvName[13];
extern uint16_t event_create_fail;
// Result of the last queue read; in a namespace, since the C library owns the global name.
namespace sd_event {
extern int16_t stat;
}

// Journal packed time: month << 24 | day << 18 | hour << 12 | minute << 6 | second.
uint32_t SD_EventPackedTime();
// Stamp "MM/DD HH:MM:SS" in the 14 characters before `offset` and a blank at `offset`.
void TimeToASCII(uint8_t* buf, uint32_t packedTime, uint16_t offset);
void SDGetEvNameFile(char* buf, uint16_t hour, uint16_t minute, uint16_t second);
// Appends "/" and the name to NameWayEvent; false (path unchanged) if it would not fit.
bool GetNewEvWay(TSDEventLog* p, const char* name, uint16_t nameLength, uint16_t wayLength);
// Journals a failed FAT or directory sector read (hook of the FAT layer).
void SD_Event_ReadErrorHook();
