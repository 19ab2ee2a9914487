#pragma once
// Card manager `sd` of the I/O module: brings the SD card up through the block driver and the
// FAT layer, re-initialises it after failures, formats it when the logs fail too often,
// supervises free space (deleting the oldest data-log hour when it runs short), and schedules
// the data log, the event journal and the service tool's remote access. All card work runs in
// the background loop; the 1 ms step only counts time.
//
// How the image uses it: sd.Init(&sd) at start-up (twice on dio_module: the network and the
// system init), sd.ms_calc(&sd) in the 1 ms interrupt, sd.slow_calc(&sd) in the background;
// sd.Enable held at 0 until the system is ready (dio_module); sd_board_hooks filled with the
// block driver's card bring-up (and on the earlier revision its clock and counters); the
// dictionary callback of 0x2710 calls SD_CommandCallback; dio_sd_fattime_<image> linked for
// the FAT layer's time stamps. The card manager answers the block-transfer interface's command 4
// (CanBT_SdDataBuffer, canopen/co_bt_interface.h); SDInit hooks the journal's line into the FAT
// layer's read failures.
#include <cstdint>

#include "dio_module/SD_files/sd_fifo.h"
#include "platform/core/fw_image.h"
#include "platform/fatfs/ff.h"

typedef uint8_t SDSTATUS;
inline constexpr SDSTATUS SD_UNDEFINED = 0;
inline constexpr SDSTATUS SD_INIT = 1;
inline constexpr SDSTATUS SD_FAIL = 2;
inline constexpr SDSTATUS SD_WORK = 3;
inline constexpr SDSTATUS SD_STOP = 4;

inline constexpr uint16_t ALL_LOG_INIT = 0;
inline constexpr uint16_t ALL_LOG_RUN = 1;
inline constexpr uint16_t ALL_LOG_STOP = 2;

inline constexpr uint16_t MAX_DIR_NUMBER = 1000;
inline constexpr uint32_t DEL_SLOW_TIMEOUT = 45000;
inline constexpr uint32_t DEL_FAST_TIMEOUT = 5000;  // kept; nothing uses it
inline constexpr int32_t YM_DIR = 1;
inline constexpr int32_t DAY_DIR = 2;
inline constexpr int32_t HOUR_DIR = 3;
inline constexpr uint16_t LOGDATA = 1;
inline constexpr uint16_t LOGEVENT = 2;
inline constexpr uint16_t DEC_NUMBER = 10;
inline constexpr uint16_t HEX_NUMBER = 16;
inline constexpr uint16_t ElemByteTot = 22;  // bytes of one directory-page entry

// Bits of LogStatus.
inline constexpr uint16_t SD_LOG_INIT = 1u << 0;  // log_init
inline constexpr uint16_t SD_LOG_RUN = 1u << 1;   // log_run
inline constexpr uint16_t SD_LOG_ERR = 1u << 2;   // log_err (never set)
inline constexpr uint16_t SD_EV_INIT = 1u << 3;   // ev_init
inline constexpr uint16_t SD_EV_RUN = 1u << 4;    // ev_run
inline constexpr uint16_t SD_EV_ERR = 1u << 5;    // ev_err (never set)

struct SSDLIB;
typedef struct SSDLIB TSDLIB;

void SDInit(TSDLIB* p);
void SDReInit(TSDLIB* p);
void SD_ctrl(TSDLIB* p);
void SD_MS_CALC(TSDLIB* p);
void SD_SLOW_CALC(TSDLIB* p);

struct SSDLIB {
  uint16_t Enable;  // card allowed; held at 0 by the system until it is ready
#if FW_IMAGE_DIO_MODULE
  uint16_t ShadowEnable;
#endif
  uint16_t Version;  // 1 standard capacity, 2 high capacity, 0 not determined
  FATFS FATFS_Obj;
  FILINFO fno;
  DIR dir;
  DIR dir_backup;
  FIL fil;  // file of the remote access
  SDSTATUS status;
  uint16_t Command_Flag;  // remote-access command word (object 0x2710)
  uint16_t LogStatus;     // SD_LOG_* and SD_EV_* bits
  uint16_t AllLogState;
  uint16_t RunFormat;
  uint16_t MasterModeRun;  // 1 while a remote-access connection is open
  uint16_t DeleteOldEnable;
  uint16_t DeleteOldError;
  uint16_t LengthMess;  // words returned by block transfer, at most 256
  uint32_t NumCurrentByte;
  uint16_t QDataRead;
  uint32_t NameObj1;
  uint32_t NameObj2;
  uint32_t NameObj3;
  uint16_t NumEnclDir;
  uint16_t QReadDirItemRef;
  uint16_t QReadDirItemPrev;
  uint16_t QReadDirItemCur;
  uint32_t FreeClust;
  uint32_t FreeSect;
  uint32_t TotSect;
  uint8_t Entry;
  uint8_t State;
  uint8_t PrevState;
  uint8_t BT_Desable;
  uint32_t SDTimer;
  uint16_t PrevBusy;
  uint16_t PrevSafe;
  uint16_t StartPauseHour;
  uint16_t StartPauseMin;
  int16_t ReInitBit;
  uint32_t ReInitCounter;
  uint32_t ReInitTimer;
  int16_t TempCounter;
  uint16_t DelCount;
  uint32_t DelTimer;
  int16_t LongDel;
  int16_t RunAfterStop;
  int16_t MemFull;
  // An 8.3 name with its dot fills 12 characters; the deletion copies card names here.
  char NameObj[13];
  char NameWay[45];
  uint8_t DataBuf1[512];
  uint8_t DataBuf2[512];
  uint16_t DataBufU[256];
#if FW_IMAGE_DIO_MODULE
  int32_t ScanLevel;
  uint16_t DeltaDataDirNum;
  uint16_t DeltaEvDirNum;
  uint16_t FreeSpaceErrorFlg;
  uint16_t DirNumErrorFlg;
  uint8_t TimeTrigReinit;
  uint32_t DelTimerTimeout;
  uint32_t ReinitTimerTimeout;
#endif
  // Failed operating-condition phases of the block driver in a row. The driver keeps it and
  // also uses status (SD_FAIL on every failure), ReInitBit, Enable and Version; it journals
  // its failures with SD_JournalLine.
  uint16_t LongFailCnt;
  // Deletions in a row that freed nothing.
  uint16_t DelFailCount;
  void (*Init)(TSDLIB* p);
  void (*ReInit)(TSDLIB* p);
  void (*Ctrl)(TSDLIB* p);
  void (*ms_calc)(TSDLIB* p);
  void (*slow_calc)(TSDLIB* p);
};

#if FW_IMAGE_DIO_MODULE
#define SDLIB_SHADOW_DEFAULT .ShadowEnable = 1,
#define SDLIB_TIMEOUT_DEFAULTS .DelTimerTimeout = DEL_SLOW_TIMEOUT, .ReinitTimerTimeout = 2999,
#else
#define SDLIB_SHADOW_DEFAULT
#define SDLIB_TIMEOUT_DEFAULTS
#endif

#define SDLIB_DEFAULTS                                                                        \
  {.Enable = 1, SDLIB_SHADOW_DEFAULT.LengthMess = 256, .Entry = 1, SDLIB_TIMEOUT_DEFAULTS    \
   .Init = SDInit, .ReInit = SDReInit, .Ctrl = SD_ctrl, .ms_calc = SD_MS_CALC,                 \
   .slow_calc = SD_SLOW_CALC}

extern TSDLIB sd;
// The card's status as a 16-bit word for the dictionary, as the last background pass left it.
extern uint16_t SDStatusWord;

// Fields the dictionary exposes (0x2710, 0x2711) keep their widths.
static_assert(sizeof(SSDLIB::Command_Flag) == 2 && sizeof(SSDLIB::LengthMess) == 2 &&
              sizeof(SSDLIB::NumCurrentByte) == 4 && sizeof(SSDLIB::QDataRead) == 2 &&
              sizeof(SSDLIB::NameObj1) == 4 && sizeof(SSDLIB::NameObj2) == 4 && sizeof(SSDLIB::NameObj3) == 4 &&
              sizeof(SSDLIB::NumEnclDir) == 2 && sizeof(SSDLIB::QReadDirItemRef) == 2 &&
              sizeof(SSDLIB::FreeSect) == 4 && sizeof(SSDLIB::TotSect) == 4 && sizeof(SSDLIB::Enable) == 2 &&
              sizeof(SSDLIB::status) == 1 && sizeof(SSDLIB::Version) == 2 && sizeof(SSDLIB::ReInitCounter) == 4 &&
              sizeof(SSDLIB::DelCount) == 2 && sizeof(SSDLIB::RunFormat) == 2);
static_assert(sizeof(SSDLIB::DataBuf1) == 512 && sizeof(SSDLIB::DataBuf2) == 512 && sizeof(SSDLIB::DataBufU) == 512 &&
              sizeof(SSDLIB::NameObj) == 13 && sizeof(SSDLIB::NameWay) == 45);

// What the card manager needs from the board: the block driver's card bring-up and, on the
// earlier revision, its clock and counters. The image fills it at start-up; a null entry is
// skipped (tests use the host disk behind the FAT layer and their own clock).
struct SSDBoardHooks {
  // Once per power-up: card pins, chip select, SPI unit.
  void (*setupPort)();
  // Card initialisation of the block driver; its outcome is sd.status (SD_INIT on success).
  void (*initializeCard)();
  // Reads the CSD, OCR and CID registers; returns the first CSD byte (its bits 7-6 give the
  // CSD structure).
  uint8_t (*readRegisters)();
#if FW_IMAGE_DIO_MODULE_EARLY
  // Calendar of the real-time clock (year after 2000), and its milliseconds.
  void (*rtcDate)(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* minute,
                  uint16_t* second, uint16_t* ms);
  uint32_t (*backgroundPasses)();  // isrCounters.slowCtr
  uint32_t (*msInterrupts)();      // isrCounters.msIsrCtr
  // The module's TPDO1 payload as two words, logged every 100 ms.
  void (*tpdo1Words)(int32_t* lo, int32_t* hi);
#endif
};
typedef struct SSDBoardHooks TSDBoardHooks;
extern TSDBoardHooks sd_board_hooks;

FRESULT SD_GET_FREE();
uint16_t GET_DIR_NUMBER(uint16_t LogType);
void SD_DELETE_OLD();
#if FW_IMAGE_DIO_MODULE
// Removes the oldest month directory of the journal tree (/LOGEVENT) with its contents.
void SD_DELETE_OLD_EVENTS();
#endif

// FAT time stamp from the module's calendar: (year + 20) << 25 | month << 21 | day << 16 |
// hour << 11 | minute << 5 | second / 2. The image's get_fattime returns it.
uint32_t SD_FatTime();
uint32_t sd_get_ms_time();
void SD_LongToChar(uint8_t* buf, uint32_t value, uint16_t offset, uint16_t count);
uint16_t SD_UserFunc_GetDate_Year();  // years after 2000
uint16_t SD_UserFunc_GetDate_Month();
uint16_t SD_UserFunc_GetDate_Day();
uint16_t SD_UserFunc_GetDate_Hour();
uint16_t SD_UserFunc_GetDate_Minute();
uint16_t SD_UserFunc_GetDate_Second();
uint16_t SD_UserFunc_GetDate_Ms();
#if FW_IMAGE_DIO_MODULE_EARLY
uint32_t SD_UserFunc_GetBgndCnt();
uint32_t SD_UserFunc_GetMsCnt();
#endif


// Journal lines of the card services, queued with interrupts masked so that one line stays
// whole: time, text, end of line; and text, decimal number, end of line.
void SD_JournalLine(const char* text);
void SD_JournalNumberLine(const char* text, int32_t value);
