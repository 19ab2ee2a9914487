// Card manager of the I/O module.
#include "dio_module/SD_files/card_manager.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "common/global_time.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/SD_files/log_data.h"
#include "dio_module/SD_files/remote_card.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"
#if FW_IMAGE_DIO_MODULE_EARLY
#include "canopen/co_odvars.h"
#endif

constinit TSDLIB sd = SDLIB_DEFAULTS;
constinit TSDBoardHooks sd_board_hooks = {};
constinit uint16_t SDStatusWord = SD_UNDEFINED;

namespace {

constinit bool g_port_ready = false;   // the once-per-power-up part of SDInit has run
constinit bool g_ctrl_started = false; // SD_ctrl has counted the roots since the full start
#if FW_IMAGE_DIO_MODULE_EARLY
constinit uint32_t g_last_bgnd = 0;    // background pass of the last space supervision
#endif

// Logs opened from the init bits: a successful open sets the init bit, the manager turns it
// into the run bit.
void run_bits_from_init(TSDLIB* p) {
  if (p->LogStatus & SD_LOG_INIT) p->LogStatus |= SD_LOG_RUN;
  if (p->LogStatus & SD_EV_INIT) p->LogStatus |= SD_EV_RUN;
}

void open_logs(TSDLIB* p) {
  if (SDEventLog.FullInitGet == 0) {
    SDEventLog.init(&SDEventLog);
  } else {
    SDEventLog.reinit(&SDEventLog);
  }
  logdata.Init(&logdata);
  run_bits_from_init(p);
  if (p->LogStatus & (SD_LOG_RUN | SD_EV_RUN)) p->AllLogState = ALL_LOG_RUN;
}

void stop_logs(TSDLIB* p) {
  p->LogStatus = 0;
  p->AllLogState = ALL_LOG_STOP;
}

// Steps 3 and 4 of the card start: the block driver's initialisation and the CSD structure.
void bring_up(TSDLIB* p) {
  if (p->Enable) {
    p->status = SD_INIT;
    if (sd_board_hooks.initializeCard) sd_board_hooks.initializeCard();
  } else {
    p->status = SD_STOP;
  }
  if (p->status != SD_INIT) return;
  const uint8_t csd0 = sd_board_hooks.readRegisters ? sd_board_hooks.readRegisters() : 0;
  if (p->status != SD_INIT) return;  // the register read failed
  switch (csd0 >> 6) {
    case 0: p->Version = 1; break;
    case 1: p->Version = 2; break;
    default: p->status = SD_FAIL; return;
  }
  p->status = SD_WORK;
}

void mount(TSDLIB* p) { (void)f_mount(&p->FATFS_Obj, "", 1); }

// ---- deletion -------------------------------------------------------------------------

// Checked before each step of a deletion.
bool deletion_stops(TSDLIB* p) {
  if (p->DelTimer > 45000u) {
    p->LongDel++;
    return true;
  }
  return p->DeleteOldEnable == 0;
}

static_assert(sizeof(SSDLIB::NameObj) >= sizeof(FILINFO::fname), "a card name fits the deletion's work space");

// The entry of the current directory with the smallest name (names beginning with "." and
// the name `keep` are skipped); false if there is none or the directory cannot be read.
bool find_oldest(char* out, uint16_t outSize, const char* keep = nullptr) {
  DIR d{};
  if (f_opendir(&d, ".") != FR_OK) return false;
  bool found = false;
  FILINFO fi{};
  for (uint32_t n = 0; n < 65536u; ++n) {
    if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;  // a read error ends the scan too
    if (fi.fname[0] == '.' || (keep && std::strcmp(fi.fname, keep) == 0)) continue;
    if (!found || std::strcmp(fi.fname, out) < 0) {
      size_t len = 0;
      while (len + 1u < outSize && len < sizeof fi.fname && fi.fname[len] != 0) ++len;
      std::memcpy(out, fi.fname, len);
      out[len] = 0;
      found = true;
    }
  }
  (void)f_closedir(&d);
  return found;
}

bool way_append(char* way, uint16_t size, const char* name) {
  const size_t w = std::strlen(way);
  const size_t n = std::strlen(name);
  if (w + 1u + n + 1u > size) return false;
  if (w == 0 || way[w - 1] != '/') way[w] = '/';
  std::strcpy(way + std::strlen(way), name);
  return true;
}

void way_cut(char* way) {
  char* slash = std::strrchr(way, '/');
  if (!slash) return;
  if (slash == way) {
    way[1] = 0;
  } else {
    *slash = 0;
  }
}

enum class Del { done, stopped, failed };

// Deletes everything inside the directory NameWay: files are emptied and deleted, empty
// directories deleted, others entered (up to `depth` levels). A delete that fails requests a
// format of the card.
Del clear_dir(TSDLIB* p, int depth) {
  for (uint32_t guard = 0; guard < 65536u; ++guard) {
    if (deletion_stops(p)) return Del::stopped;
    if (f_chdir(p->NameWay) != FR_OK) return Del::failed;
    DIR d{};
    if (f_opendir(&d, ".") != FR_OK) return Del::failed;
    FILINFO fi{};
    bool found = false;
    for (uint32_t n = 0; n < 65536u; ++n) {
      if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;
      if (fi.fname[0] == '.') continue;
      if ((fi.fattrib & (AM_ARC | AM_DIR)) || fi.fattrib == 0) {
        found = true;
        break;
      }
    }
    (void)f_closedir(&d);
    if (!found) return Del::done;
    FW_PREEMPT_POINT("sd_delete_step");
    if (fi.fattrib & AM_DIR) {
      if (f_unlink(fi.fname) == FR_OK) continue;
      if (depth <= 0 || !way_append(p->NameWay, sizeof p->NameWay, fi.fname)) return Del::failed;
      const Del r = clear_dir(p, depth - 1);
      way_cut(p->NameWay);
      if (r != Del::done) return r;
      // Leave the emptied directory before deleting it: the current directory cannot be.
      if (f_chdir(p->NameWay) != FR_OK || f_unlink(fi.fname) != FR_OK) return Del::failed;
    } else {
      if (fi.fattrib & AM_ARC) {
        if (f_open(&p->fil, fi.fname, FA_WRITE | FA_OPEN_EXISTING) == FR_OK) {
          (void)f_lseek(&p->fil, 0);
          (void)f_truncate(&p->fil);
          (void)f_close(&p->fil);
        }
      }
      if (f_unlink(fi.fname) != FR_OK) return Del::failed;
    }
  }
  return Del::failed;
}

// Deletes the directory `name` inside NameWay with its contents.
void delete_subtree(TSDLIB* p, const char* name, int depth) {
  if (!way_append(p->NameWay, sizeof p->NameWay, name)) return;
  const Del r = clear_dir(p, depth);
  way_cut(p->NameWay);
  if (r == Del::stopped) return;
  if (r == Del::failed) {
    p->RunFormat = 1;
    return;
  }
  if (deletion_stops(p)) return;
  // From the parent: the layer refuses to delete the current directory.
  if (f_chdir(p->NameWay) != FR_OK || f_unlink(name) != FR_OK) p->RunFormat = 1;
}

void space_line_deleted(TSDLIB* p) {
  {
    fw::IrqGuard g;
    SDEventLog.put_enter(&SDEventLog);
  }
  SD_JournalLine("Удаление <старых> файлов произведено");
  SD_JournalNumberLine("Количество свободный секторов = ", static_cast<int32_t>(p->FreeSect));
  if (p->LongDel != 0) SD_JournalLine("Удаление длилось больше 45 секунд");
  fw::IrqGuard g;
  SDEventLog.put_enter(&SDEventLog);
}

// Space supervision: below a fifth of the data sectors the oldest data-log hour goes.
void space_supervision(TSDLIB* p) {
  (void)SD_GET_FREE();
  const uint32_t before = p->FreeSect;
#if FW_IMAGE_DIO_MODULE
  p->FreeSpaceErrorFlg = 0;
  p->DirNumErrorFlg = 0;
  if (p->DeltaDataDirNum == 0 && p->DeltaEvDirNum == 0) {
    p->FreeSpaceErrorFlg = p->FreeSect < p->TotSect / 5u;
  } else {
    p->DirNumErrorFlg = 1;
  }
  p->ScanLevel = 3;
#endif
  if (!(p->FreeSect < p->TotSect / 5u)) return;
  p->DelCount++;
  SD_JournalLine("Карта переполнена.");
  SD_JournalNumberLine("Количество свободных секторов = ", static_cast<int32_t>(p->FreeSect));
  SD_JournalNumberLine("Ошибок удаления = ", p->DelFailCount);
  if (p->FreeSect > p->TotSect / 50u && (p->LogStatus & SD_EV_INIT)) SD_FlushJournal(p);
  stop_logs(p);
  p->DelTimer = 0;
#if FW_IMAGE_DIO_MODULE
  if (p->DirNumErrorFlg == 0 && p->FreeSpaceErrorFlg == 1) {
    p->ScanLevel = 3;
    SD_DELETE_OLD();
  } else if (p->DirNumErrorFlg == 1) {
    if (p->DeltaDataDirNum != 0) {
      p->ScanLevel = 3;
      SD_DELETE_OLD();
      p->DeltaDataDirNum = GET_DIR_NUMBER(LOGDATA);
    }
    if (p->DeltaEvDirNum != 0) {
      p->ScanLevel = 1;
      SD_DELETE_OLD_EVENTS();
      p->DeltaEvDirNum = GET_DIR_NUMBER(LOGEVENT);
    }
  }
#else
  SD_DELETE_OLD();
#endif
  (void)SD_GET_FREE();
  if (p->FreeSect > before) {
    p->AllLogState = ALL_LOG_INIT;
    open_logs(p);
    space_line_deleted(p);
    p->DelFailCount = 0;
    p->LongDel = 0;
  } else {
    p->DelFailCount++;
    // Nothing freed, but the card is not full: the logs go on (below a fiftieth they stop).
    p->AllLogState = ALL_LOG_INIT;
  }
  if (p->DelFailCount > 4 || p->LongDel > 4) p->DeleteOldError = 1;
}

}  // namespace

// ---- time -----------------------------------------------------------------------------

#if FW_IMAGE_DIO_MODULE_EARLY
namespace {
struct RtcNow {
  uint16_t year, month, day, hour, minute, second, ms;
};
RtcNow rtc_now() {
  RtcNow t{};
  if (sd_board_hooks.rtcDate) sd_board_hooks.rtcDate(&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.ms);
  return t;
}
}  // namespace
uint16_t SD_UserFunc_GetDate_Year() { return rtc_now().year; }
uint16_t SD_UserFunc_GetDate_Month() { return rtc_now().month; }
uint16_t SD_UserFunc_GetDate_Day() { return rtc_now().day; }
uint16_t SD_UserFunc_GetDate_Hour() { return rtc_now().hour; }
uint16_t SD_UserFunc_GetDate_Minute() { return rtc_now().minute; }
uint16_t SD_UserFunc_GetDate_Second() { return rtc_now().second; }
uint16_t SD_UserFunc_GetDate_Ms() { return rtc_now().ms; }
uint32_t SD_UserFunc_GetBgndCnt() { return sd_board_hooks.backgroundPasses ? sd_board_hooks.backgroundPasses() : 0u; }
uint32_t SD_UserFunc_GetMsCnt() { return sd_board_hooks.msInterrupts ? sd_board_hooks.msInterrupts() : 0u; }
#else
namespace {
const RELATIVE_DATE& abs_date() { return global_time.absoluteTimeStr.relative_date; }
}  // namespace
uint16_t SD_UserFunc_GetDate_Year() { return static_cast<uint16_t>(abs_date().year); }
uint16_t SD_UserFunc_GetDate_Month() { return static_cast<uint16_t>(abs_date().month); }
uint16_t SD_UserFunc_GetDate_Day() { return static_cast<uint16_t>(abs_date().day); }
uint16_t SD_UserFunc_GetDate_Hour() { return static_cast<uint16_t>(abs_date().hour); }
uint16_t SD_UserFunc_GetDate_Minute() { return static_cast<uint16_t>(abs_date().minute); }
uint16_t SD_UserFunc_GetDate_Second() { return static_cast<uint16_t>(abs_date().second); }
uint16_t SD_UserFunc_GetDate_Ms() { return static_cast<uint16_t>(abs_date().millisecond); }
#endif

uint32_t SD_FatTime() {
  return (static_cast<uint32_t>(SD_UserFunc_GetDate_Year()) + 20u) << 25 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Month()) << 21 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Day()) << 16 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Hour()) << 11 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Minute()) << 5 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Second()) / 2u;
}

uint32_t sd_get_ms_time() {
  return static_cast<uint32_t>(SD_UserFunc_GetDate_Hour()) * 3600000u +
         static_cast<uint32_t>(SD_UserFunc_GetDate_Minute()) * 60000u +
         static_cast<uint32_t>(SD_UserFunc_GetDate_Second()) * 1000u + SD_UserFunc_GetDate_Ms();
}

void SD_LongToChar(uint8_t* buf, uint32_t value, uint16_t offset, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) buf[offset + i] = static_cast<uint8_t>(value >> (8u * i));
}

void CanBT_SdDataBuffer(const uint16_t** data, uint16_t* length) {
  *data = sd.DataBufU;
  *length = sd.LengthMess > 256u ? 256u : sd.LengthMess;
}

void SD_JournalLine(const char* text) {
  fw::IrqGuard g;
  SDEventLog.put_time_str_enter(&SDEventLog, text);
}

void SD_JournalNumberLine(const char* text, int32_t value) {
  fw::IrqGuard g;
  SDEventLog.put_str(&SDEventLog, text);
  FW_PREEMPT_POINT("sd_journal_line");
  SDEventLog.put_number(&SDEventLog, value, DEC_NUMBER);
  SDEventLog.put_enter(&SDEventLog);
}

// ---- volume ---------------------------------------------------------------------------

FRESULT SD_GET_FREE() {
  DWORD n = 0;
  FATFS* fs = nullptr;
  const FRESULT r = f_getfree("", &n, &fs);
  if (r == FR_OK && fs) {
    sd.FreeClust = n;
    sd.TotSect = (fs->n_fatent - 2u) * fs->csize;
    sd.FreeSect = n * fs->csize;
  }
  return r;
}

uint16_t GET_DIR_NUMBER(uint16_t LogType) {
  DIR d{};
  if (f_opendir(&d, LogType == LOGDATA ? "/LOGDATA" : "/LOGEVENT") != FR_OK) return 0;
  uint32_t count = 0;
  FILINFO fi{};
  for (uint32_t n = 0; n < 65536u; ++n) {
    if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;
    if (fi.fname[0] == '.') continue;
    if (fi.fattrib != 0) count++;
  }
  (void)f_closedir(&d);
  return static_cast<uint16_t>(count > MAX_DIR_NUMBER ? count - MAX_DIR_NUMBER : 0u);
}

void SD_DELETE_OLD() {
  TSDLIB* p = &sd;
  (void)f_close(&logdata.log);
  std::memset(p->NameObj, 0, sizeof p->NameObj);
  std::memset(p->NameWay, 0, sizeof p->NameWay);
  std::strcpy(p->NameWay, "/LOGDATA");
  // Month, day, hour: the oldest entry of each level; one that can be deleted as it is (a file
  // or an empty directory) ends the deletion, otherwise the next level down is searched.
  for (int level = 0; level < 3; ++level) {
    if (deletion_stops(p)) return;
    if (f_chdir(p->NameWay) != FR_OK) return;
    if (!find_oldest(p->NameObj, sizeof p->NameObj)) return;
    if (f_unlink(p->NameObj) == FR_OK) return;
    if (level == 2) break;
    if (!way_append(p->NameWay, sizeof p->NameWay, p->NameObj)) return;
  }
  delete_subtree(p, p->NameObj, 2);
}

#if FW_IMAGE_DIO_MODULE
void SD_DELETE_OLD_EVENTS() {
  TSDLIB* p = &sd;
  std::memset(p->NameObj, 0, sizeof p->NameObj);
  std::memset(p->NameWay, 0, sizeof p->NameWay);
  std::strcpy(p->NameWay, "/LOGEVENT");
  if (deletion_stops(p) || f_chdir(p->NameWay) != FR_OK) return;
  // The month of the open journal file stays.
  char keep[12] = {};
  const char* month = SDEventLog.NameWayEvent + 10;  // after "/LOGEVENT/"
  if (std::strncmp(SDEventLog.NameWayEvent, "/LOGEVENT/", 10) == 0) {
    for (size_t i = 0; i + 1 < sizeof keep && month[i] != 0 && month[i] != '/'; ++i) keep[i] = month[i];
  }
  if (!find_oldest(p->NameObj, sizeof p->NameObj, keep)) return;
  if (f_unlink(p->NameObj) == FR_OK) return;
  delete_subtree(p, p->NameObj, 2);
}
#endif

// ---- operations -----------------------------------------------------------------------

void SDInit(TSDLIB* p) {
#if FW_IMAGE_DIO_MODULE
  p->ReinitTimerTimeout = 2999;
  p->ShadowEnable = 1;
#endif
  p->RunAfterStop = 1;
  p->MemFull = 0;
  logdata.ms = sd_get_ms_time();
  if (!g_port_ready) {
    g_port_ready = true;
    p->ReInitCounter = 0;
    if (sd_board_hooks.setupPort) sd_board_hooks.setupPort();
    ff_read_error_hook = SD_Event_ReadErrorHook;
  }
  bring_up(p);
  if (p->status != SD_WORK) return;
  mount(p);
  (void)SD_GET_FREE();
  p->Command_Flag = 0;
  p->PrevSafe = 0;
  p->PrevBusy = 0;
  p->LogStatus = 0;
  p->AllLogState = ALL_LOG_INIT;
  SDLogFIFO.clear(&SDLogFIFO);  // the journal queue keeps its lines
  SDEventLog.FullInitGet = 0;   // a full start begins a new journal file
  SD_JournalLine("SD-карта готова к работе");
  p->RunAfterStop = 0;
  g_ctrl_started = false;  // the roots are counted again on this card
}

void SDReInit(TSDLIB* p) {
  p->MemFull = 0;
  SDEventLog.FailCounter = 0;
  logdata.FailCounter = 0;
  bring_up(p);
  if (p->status != SD_WORK) return;
  mount(p);
  p->Command_Flag = 0;
  p->PrevSafe = 0;
  p->PrevBusy = 0;
  p->LogStatus = 0;
  p->AllLogState = ALL_LOG_INIT;
  open_logs(p);
  SD_JournalLine("Переинициализация SD-карты");
}

void SD_MS_CALC(TSDLIB* p) {
  p->DelTimer++;
  logdata.ms++;
  if (logdata.ms < sd_get_ms_time()) logdata.ms++;
  if (++p->TempCounter >= 1000) {
    p->TempCounter = 0;
    if (p->Enable == 1) {
      SDEvFIFO.FullTimer++;
      SDLogFIFO.FullTimer++;
      if (p->status == SD_FAIL) p->ReInitBit = 1;
      if (p->status == SD_STOP) {
        p->ReInitBit = 1;
        p->RunAfterStop = 1;
      }
    }
  }
  if (p->ReInitBit == 1) p->ReInitTimer++;
#if FW_IMAGE_DIO_MODULE_EARLY
  // A copy of the module's TPDO1 every 100 ms.
  if (++logdata.KBLogCounter >= 100) {
    logdata.KBLogCounter = 0;
    if ((p->LogStatus & SD_LOG_RUN) && !SDLogFIFO.busy_flag) {
      TSDDataUnit u{};
      u.time = logdata.ms;
      u.index = static_cast<uint16_t>(co1_vars.co_nodeID + 0x180u);
      if (sd_board_hooks.tpdo1Words) sd_board_hooks.tpdo1Words(&u.dataL, &u.dataH);
      (void)SDLogFIFO.write(&SDLogFIFO, &u);
    }
  }
#endif
}

namespace {
void slow_calc_steps(TSDLIB* p) {
  p->DeleteOldEnable = 1;
  if (p->RunFormat == 1 && p->Enable == 1) {
    stop_logs(p);
    (void)f_mount(&p->FATFS_Obj, "", 0);
    (void)f_mkfs("", 0, 0);
    (void)SD_GET_FREE();
    p->AllLogState = ALL_LOG_INIT;
    p->RunAfterStop = 1;
    p->ReInitBit = 1;
    p->ReInitTimer = 3000;  // the full start follows at once
    p->RunFormat = 0;
    logdata.TotalMistakeCnt = 0;
    SDEventLog.TotalMistakeCnt = 0;
  }
#if FW_IMAGE_DIO_MODULE
  if (p->TimeTrigReinit == 1) {
    p->ReInitBit = 1;
    p->TimeTrigReinit = 0;
  }
#endif
  if (p->ReInitBit == 1 && p->ReInitTimer > 2999u) {
    p->ReInitCounter++;
    stop_logs(p);
    if (p->RunAfterStop == 1) {
      p->Init(p);
    } else {
      p->ReInit(p);
    }
    if (p->status == SD_WORK) {
      p->ReInitBit = 0;
      p->RunAfterStop = 0;
    }
    p->ReInitTimer = 0;
  }
  if (p->Enable == 0) {
    stop_logs(p);
    p->status = SD_STOP;
    return;
  }
  if (p->status != SD_WORK) return;
  if (p->AllLogState == ALL_LOG_RUN) {
    if (!(p->LogStatus & SD_LOG_RUN)) {
      p->LogStatus &= static_cast<uint16_t>(~SD_LOG_INIT);
      logdata.Init(&logdata);
      if (p->LogStatus & SD_LOG_INIT) p->LogStatus |= SD_LOG_RUN;
    }
    if (!(p->LogStatus & SD_EV_RUN)) {
      p->LogStatus &= static_cast<uint16_t>(~SD_EV_INIT);
      SDEventLog.init(&SDEventLog);
      if (p->LogStatus & SD_EV_INIT) p->LogStatus |= SD_EV_RUN;
    }
  }
  p->Ctrl(p);
}
}  // namespace

void SD_SLOW_CALC(TSDLIB* p) {
  slow_calc_steps(p);
  SDStatusWord = p->status;
}

void SD_ctrl(TSDLIB* p) {
  if (!g_ctrl_started) {
    g_ctrl_started = true;
#if FW_IMAGE_DIO_MODULE
    p->DeltaDataDirNum = GET_DIR_NUMBER(LOGDATA);
    p->DeltaEvDirNum = GET_DIR_NUMBER(LOGEVENT);
#endif
  }
  if (p->DeleteOldError == 1) p->DeleteOldEnable = 0;
  bool supervise = p->DeleteOldEnable == 1 && p->MasterModeRun == 0;
#if FW_IMAGE_DIO_MODULE_EARLY
  const uint32_t pass = SD_UserFunc_GetBgndCnt();
  if (pass == g_last_bgnd) supervise = false;
  g_last_bgnd = pass;
#endif
  if (supervise) space_supervision(p);
  SD_RemoteConnection(p);
  if (p->MasterModeRun == 0) {
    (void)SD_GET_FREE();
    if (p->FreeSect < p->TotSect / 50u) {
      stop_logs(p);
      if (p->MemFull == 0) SD_JournalLine("Память переполнена. Запись логов остановлена");
      p->MemFull = 1;
    } else if (p->MemFull == 1) {
      p->AllLogState = ALL_LOG_INIT;
      p->MemFull = 0;
    }
  }
  if (p->State == ST0_STOP) {
    if (p->AllLogState == ALL_LOG_INIT) {
      open_logs(p);
    } else if (p->AllLogState == ALL_LOG_RUN) {
      if (p->LogStatus & SD_LOG_RUN) logdata.Ctrl(&logdata);
      if (p->LogStatus & SD_EV_RUN) SDEventLog.Ctrl(&SDEventLog);
    }
    p->BT_Desable = 0;
  } else {
    SD_RemoteCommand(p);
  }
}
