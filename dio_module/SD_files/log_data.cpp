// Data log files of the I/O module.
#include "dio_module/SD_files/log_data.h"

#include <cstring>

#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/card_path.h"
#include "dio_module/SD_files/event_journal.h"

constinit TSD_LOG_DATA logdata = SD_LOG_DATA_DEFAULTS;
constinit char FileName[8] = {};
constinit uint16_t log_create_fail = 0;
constinit uint16_t TitleClearOffset = 0;
constinit uint16_t MonthClearOffset = 0;
constinit uint16_t DayClearOffset = 0;
constinit uint16_t HourClearOffset = 0;

namespace {

// The year of the month directory in NameWayLog: a change of month is a change of year or
// month, so a clock that jumps a whole year on does not keep logging under the old year.
constinit uint16_t g_prev_year = 0;
// A level whose "previous" value is this is rebuilt in the same pass: a change at one level
// rebuilds every level below it from the current date, so the path always holds exactly the
// three levels under /LOGDATA that the deletion relies on.
constexpr uint16_t kRebuild = 0xFFFF;

constexpr uint16_t kBlock = 498;  // 36 records (504 bytes) are written as one block

void read_date(TSD_LOG_DATA* p) {
  p->CurYear = static_cast<uint16_t>(SD_UserFunc_GetDate_Year() + 2000u);
  p->CurMonth = SD_UserFunc_GetDate_Month();
  p->CurDay = SD_UserFunc_GetDate_Day();
  p->CurHour = SD_UserFunc_GetDate_Hour();
  p->CurMinute = SD_UserFunc_GetDate_Minute();
}

void month_name(const TSD_LOG_DATA* p, char* name) {
  SDIntToASCII(name, p->CurYear, 4);
  name[4] = '_';
  SDIntToASCII(name + 5, p->CurMonth, 2);
}

void cut_way(TSD_LOG_DATA* p, uint16_t length) {
  if (length < sizeof p->NameWayLog) std::memset(p->NameWayLog + length, 0, sizeof p->NameWayLog - length);
}

bool append_way(TSD_LOG_DATA* p, const char* name) {
  return GetNewLogWay(p, name, static_cast<uint16_t>(std::strlen(name)),
                      static_cast<uint16_t>(std::strlen(p->NameWayLog)));
}

// Creates the directory `name` in the current one. One that exists already (the clock was
// set back) is entered as it is, so that a clock change does not count towards a format.
bool make_dir(const char* name) {
  const FRESULT r = f_mkdir(name);
  return r == FR_OK || r == FR_EXIST;
}

// Opens the minute file in the current directory: a new one, or an existing one for appending.
bool open_minute_file(TSD_LOG_DATA* p) {
  SDIntToASCII(FileName, p->CurMinute, 2);
  std::strcpy(FileName + 2, ".SDL");
  FRESULT r = f_open(&p->log, FileName, FA_CREATE_NEW | FA_WRITE);
  if (r == FR_EXIST) r = f_open(&p->log, FileName, FA_OPEN_EXISTING | FA_WRITE);
  return r == FR_OK;
}

bool write_out(TSD_LOG_DATA* p) {
  if (f_chdir(p->NameWayLog) != FR_OK || f_lseek(&p->log, f_size(&p->log)) != FR_OK) return false;
  UINT bw = 0;
  if (f_write(&p->log, sd.DataBuf1, p->LogByte, &bw) != FR_OK || bw != p->LogByte) return false;
  if (f_sync(&p->log) != FR_OK) return false;
  p->LogByte = 0;
  return true;
}

void journal(const char* text) {
#if FW_IMAGE_DIO_MODULE
  SDEventLog.put_time_str_enter(&SDEventLog, text);
#else
  (void)text;
#endif
}

}  // namespace

bool GetNewLogWay(TSD_LOG_DATA* p, const char* name, uint16_t nameLength, uint16_t wayLength) {
  return CardPath_append(p->NameWayLog, sizeof p->NameWayLog, wayLength, name, nameLength);
}

void SDIntToASCII(char* buf, uint32_t value, uint16_t count) {
  for (uint16_t i = count; i > 0; --i) {
    buf[i - 1u] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  }
  buf[count] = 0;
}

void SDLogDataInit(TSD_LOG_DATA* p) {
  p->FailCounter++;
  log_create_fail = 0;
  SDLogFIFO.clear(&SDLogFIFO);
  std::memset(sd.DataBuf1, 0, sizeof sd.DataBuf1);
  p->LogByte = 0;  // the cleared buffer holds nothing to write
  std::memset(p->NameDirLog, 0, sizeof p->NameDirLog);
  std::memset(p->NameWayLog, 0, sizeof p->NameWayLog);
  read_date(p);
  do {
    FILINFO fi{};
    if (f_chdir("/") != FR_OK) break;
    if (f_stat("LOGDATA", &fi) != FR_OK && f_mkdir("LOGDATA") != FR_OK) break;
    if (f_chdir("/LOGDATA") != FR_OK) break;
    std::strcpy(p->NameWayLog, "/LOGDATA");
    TitleClearOffset = static_cast<uint16_t>(std::strlen(p->NameWayLog));
    uint16_t* const offsets[3] = {&MonthClearOffset, &DayClearOffset, &HourClearOffset};
    bool ok = true;
    for (int level = 0; level < 3 && ok; ++level) {
      if (level == 0) {
        month_name(p, p->NameDirLog);
      } else {
        SDIntToASCII(p->NameDirLog, level == 1 ? p->CurDay : p->CurHour, 2);
      }
      ok = (f_stat(p->NameDirLog, &fi) == FR_OK || f_mkdir(p->NameDirLog) == FR_OK) &&
           append_way(p, p->NameDirLog) && f_chdir(p->NameWayLog) == FR_OK;
      *offsets[level] = static_cast<uint16_t>(std::strlen(p->NameWayLog));
    }
    if (!ok) break;
    if (!open_minute_file(p)) break;
    sd.LogStatus |= SD_LOG_INIT;
    p->FailCounter = 0;
  } while (false);
  if (!(sd.LogStatus & SD_LOG_INIT)) log_create_fail = 1;
  g_prev_year = p->CurYear;
  p->PrevMonth = p->CurMonth;
  p->PrevDay = p->CurDay;
  p->PrevHour = p->CurHour;
  p->PrevMinute = p->CurMinute;
  if (p->FailCounter > 2) {
    p->TotalMistakeCnt++;
    if (p->TotalMistakeCnt > 5) sd.RunFormat = 1;
    sd.status = SD_FAIL;
  }
}

void GetData(TSD_LOG_DATA* p) {
  for (int step = 0; step < 250; ++step) {
    if (p->LogByte < kBlock) {
      TSDDataUnit u{};
      const int16_t r = SDLogFIFO.read(&SDLogFIFO, &u);
      if (r == SD_FIFO_SUCCESSFUL) {
        uint8_t* rec = sd.DataBuf1 + p->LogByte;
        SD_LongToChar(rec, u.time, 0, 4);
        SD_LongToChar(rec, u.index, 4, 2);
        SD_LongToChar(rec, static_cast<uint32_t>(u.dataL), 6, 4);
        SD_LongToChar(rec, static_cast<uint32_t>(u.dataH), 10, 4);
        p->LogByte = static_cast<uint16_t>(p->LogByte + SD_LOG_RECORD_BYTES);
        SDLogFIFO.count_empty = 0;
      } else if (r == SD_FIFO_EMPTY) {
        if (++SDLogFIFO.count_empty > 10 && p->LogByte > 0) {
          SDLogFIFO.count_empty = 0;
          if (sd.status == SD_WORK) (void)write_out(p);
        }
        return;
      }
      // busy: read again in the next step
    } else {
      if (sd.status != SD_WORK || !write_out(p)) return;
    }
  }
}

void SDLogDataCtrl(TSD_LOG_DATA* p) {
  read_date(p);
  GetData(p);
  log_create_fail = 0;
  char name[8];
  if (p->PrevMonth != p->CurMonth || g_prev_year != p->CurYear) {
#if FW_IMAGE_DIO_MODULE
    sd.TimeTrigReinit = 1;
#endif
    journal("Сменился год_месяц");
    cut_way(p, TitleClearOffset);
    month_name(p, name);
    if (f_chdir(p->NameWayLog) == FR_OK && make_dir(name) && append_way(p, name) &&
        f_chdir(p->NameWayLog) == FR_OK) {
      p->PrevMonth = p->CurMonth;
      g_prev_year = p->CurYear;
      p->PrevDay = kRebuild;
      MonthClearOffset = static_cast<uint16_t>(std::strlen(p->NameWayLog));
    } else {
      log_create_fail = 1;
    }
  }
  if (!log_create_fail && p->PrevDay != p->CurDay) {
#if FW_IMAGE_DIO_MODULE
    sd.TimeTrigReinit = 1;
#endif
    journal("сменился день");
    p->ms = sd_get_ms_time();
    cut_way(p, MonthClearOffset);
    SDIntToASCII(name, p->CurDay, 2);
    if (f_chdir(p->NameWayLog) == FR_OK && make_dir(name)) {
      p->PrevDay = p->CurDay;
      p->PrevHour = kRebuild;
      SDEventLog.put_time_str_enter(&SDEventLog, "сменился день");
      if (append_way(p, name) && f_chdir(p->NameWayLog) == FR_OK) {
        DayClearOffset = static_cast<uint16_t>(std::strlen(p->NameWayLog));
      } else {
        log_create_fail = 1;
      }
    } else {
      log_create_fail = 1;
    }
  }
  if (!log_create_fail && p->PrevHour != p->CurHour) {
    journal("Сменился час");
    cut_way(p, DayClearOffset);
    SDIntToASCII(name, p->CurHour, 2);
    if (f_chdir(p->NameWayLog) == FR_OK && make_dir(name)) {
      p->PrevHour = p->CurHour;
      p->PrevMinute = kRebuild;
      SDEventLog.put_time_str_enter(&SDEventLog, "сменился час");
      if (append_way(p, name) && f_chdir(p->NameWayLog) == FR_OK) {
        HourClearOffset = static_cast<uint16_t>(std::strlen(p->NameWayLog));
      } else {
        log_create_fail = 1;
      }
    } else {
      log_create_fail = 1;
    }
  }
  if (!log_create_fail && p->PrevMinute != p->CurMinute) {
    if (f_chdir(p->NameWayLog) == FR_OK) {
      (void)f_close(&p->log);
      if (open_minute_file(p)) {
        p->PrevMinute = p->CurMinute;
      } else {
        log_create_fail = 1;
      }
    } else {
      log_create_fail = 1;
    }
  }
  if (log_create_fail) {
    p->TotalMistakeCnt++;
    if (p->TotalMistakeCnt > 10) sd.RunFormat = 1;
  }
}
