#pragma once
// What the SD-card block driver reads and writes outside itself: five fields of the card
// manager's record `sd` and the event journal's line producer. The card manager binds them at
// start-up (before its first card initialisation); until then they point at a record of the
// driver's own, so the driver never follows a null pointer.
#include <cstdint>

#include "dio_module/SD_files/card_manager.h"  // SDSTATUS and its values SD_INIT, SD_FAIL, ...

struct SSdCardPort {
  SDSTATUS* status;       // sd.status
  int16_t* ReInitBit;     // sd.ReInitBit: 1 while a re-initialisation is pending
  uint16_t* LongFailCnt;  // sd.LongFailCnt: failed operating-condition phases in a row
  uint16_t* Enable;       // sd.Enable: cleared after more than 10 of them
  uint16_t* Version;      // sd.Version: 1 standard capacity, 2 high capacity, 0 not known
  // One journal line (time stamp, text, end of line): SDEventLog.put_time_str_enter. The
  // driver masks interrupts around the call. Null: no journal.
  void (*journal)(const char* text);
};
using TSdCardPort = SSdCardPort;

extern TSdCardPort sd_card_port;

// The card manager's board hooks over this driver (sd_board_hooks.setupPort, .readRegisters;
// .initializeCard is sd_initialization): pins, chip select once, SPI1; the CSD, OCR and CID
// reads, returning the first CSD byte.
void sd_board_setup_port();
uint8_t sd_board_read_registers();
