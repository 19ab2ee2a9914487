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

#if FW_IMAGE_DIO_MODULE
// The shortage the later revision tells apart: too many directories in a root, or too little
// space.
void classify_shortage(TSDLIB* p) {
  p->FreeSpaceErrorFlg = 0;
  p->DirNumErrorFlg = 0;
  if (p->DeltaDataDirNum == 0 && p->DeltaEvDirNum == 0) {
    p->FreeSpaceErrorFlg = p->FreeSect < p->TotSect / 5u;
  } else {
    p->DirNumErrorFlg = 1;
  }
  p->ScanLevel = 3;
}

// For space the oldest data-log hour goes; for too many directories the oldest entries of the
// root that holds them.
void delete_for_shortage(TSDLIB* p) {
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
}

// Every pass supervises.
bool supervision_pass() { return true; }
#else
// The earlier revision knows the shortage of space only, and supervises once per background
// pass (when the pass counter has moved since its last run).
void classify_shortage(TSDLIB*) {}
void delete_for_shortage(TSDLIB*) { SD_DELETE_OLD(); }
bool supervision_pass() {
  const uint32_t pass = SD_UserFunc_GetBgndCnt();
  const bool moved = pass != g_last_bgnd;
  g_last_bgnd = pass;
  return moved;
}
#endif

// Space supervision: below a fifth of the data sectors the oldest data-log hour goes.
void space_supervision(TSDLIB* p) {
  (void)SD_GET_FREE();
  const uint32_t before = p->FreeSect;
  classify_shortage(p);
  if (!(p->FreeSect < p->TotSect / 5u)) return;
  p->DelCount++;
  SD_JournalLine("Карта переполнена.");
  SD_JournalNumberLine("Количество свободных секторов = ", static_cast<int32_t>(p->FreeSect));
  SD_JournalNumberLine("Ошибок удаления = ", p->DelFailCount);
  if (p->FreeSect > p->TotSect / 50u && (p->LogStatus & SD_EV_INIT)) SD_FlushJournal(p);
  stop_logs(p);
  p->DelTimer = 0;
  delete_for_shortage(p);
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

void CanBT_SdDataBuffer(const uint16_t** data, uint16_t* length) {
  *data = sd.DataBufU;
  *length = sd.LengthMess > 256u ? 256u : sd.LengthMess;
}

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

#if FW_IMAGE_DIO_MODULE_EARLY
namespace {
// The earlier revision logs a copy of the module's TPDO1 every 100 ms.
void log_own_tpdo1(TSDLIB* p) {
  if (++logdata.KBLogCounter < 100) return;
  logdata.KBLogCounter = 0;
  if ((p->LogStatus & SD_LOG_RUN) && !SDLogFIFO.busy_flag) {
    TSDDataUnit u{};
    u.time = logdata.ms;
    u.index = static_cast<uint16_t>(co1_vars.co_nodeID + 0x180u);
    if (sd_board_hooks.tpdo1Words) sd_board_hooks.tpdo1Words(&u.dataL, &u.dataH);
    (void)SDLogFIFO.write(&SDLogFIFO, &u);
  }
}
}  // namespace
#endif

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
  log_own_tpdo1(p);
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
  const bool pass = supervision_pass();  // the pass is counted whether or not deletion is enabled
  if (p->DeleteOldEnable == 1 && p->MasterModeRun == 0 && pass) space_supervision(p);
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
