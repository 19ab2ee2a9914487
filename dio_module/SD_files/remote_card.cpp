// Remote card access of the service tool.
#include "dio_module/SD_files/remote_card.h"

#include <cstring>

#include "canopen/co_bt_interface.h"
#include "canopen/co_odvars.h"
#include "dio_module/SD_files/card_path.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/SD_files/log_data.h"
#include "platform/core/fw_irq.h"

namespace {

// The command word is written by the CAN interrupt: every change from here is made masked.
void set_bits(TSDLIB* p, uint16_t bits) {
  fw::IrqGuard g;
  p->Command_Flag = static_cast<uint16_t>(p->Command_Flag | bits);
}
// The complement is taken in int and the cast drops its upper half, so clearing 0x0800 from 0x8801
// leaves 0x8001. The other bits survive because the read and the write back happen under one mask.
void clear_bits(TSDLIB* p, uint16_t bits) {
  fw::IrqGuard g;
  p->Command_Flag = static_cast<uint16_t>(p->Command_Flag & ~bits);
}
uint16_t read_word(const TSDLIB* p) {
  fw::IrqGuard g;
  return p->Command_Flag;
}

// The requested length in 16-bit words, cut to 256 so that one answer holds at most 512 bytes.
uint16_t words(const TSDLIB* p) { return p->LengthMess > 256u ? 256u : p->LengthMess; }

// NameObj from the three name words, least significant byte first. A name without its
// terminating zero within the 12 bytes is refused.
bool assemble_name(TSDLIB* p) {
  // The first character comes from the low byte of the first word: 0x00434241 gives "ABC". The
  // search covers the twelve received bytes only, so the zero added at index 12 does not hide a
  // missing terminator, and eleven characters is the longest name accepted.
  const uint32_t w[3] = {p->NameObj1, p->NameObj2, p->NameObj3};
  for (int i = 0; i < 12; ++i) p->NameObj[i] = static_cast<char>((w[i / 4] >> (8 * (i % 4))) & 0xFFu);
  p->NameObj[12] = 0;
  return std::memchr(p->NameObj, 0, 12) != nullptr;
}

// Words are built low byte first: bytes 0x34, 0x12 become 0x1234. Words past the requested length
// keep their old contents.
void fill_words(TSDLIB* p) {
  const uint16_t n = words(p);
  for (uint16_t i = 0; i < n; ++i)
    p->DataBufU[i] = static_cast<uint16_t>(p->DataBuf1[2 * i] | p->DataBuf1[2 * i + 1] << 8);
}

void hand_over(TSDLIB* p) {
  if (p->BT_Desable) return;
  bool sent = false;
  {
    // Test and claim share one mask, since an interrupt between them could start another transfer
    // whose command would then be overwritten. A busy channel is reported through the error bit
    // and not waited for.
    fw::IrqGuard g;
    if (co1_vars.co_blockTransferCommand == CANBT_INTERFACE_FREE) {
      co1_vars.co_blockTransferCommand = CANBT_SD_DATA;
      sent = true;
    }
  }
  if (!sent) set_bits(p, SD_CMD_F_ERROR);
}

// The FatFs current directory, the open directory object, the path text and the depth describe the
// same place and have to change together.
void set_root(TSDLIB* p) {
  (void)f_chdir("/");
  (void)f_opendir(&p->dir, "/");
  GetNewWay(p, "/", 1, 0, 1);
  p->NumEnclDir = 0;
}

// 0x2E is ".", which open_dir takes as the directory already entered. Leaving it after a move
// shows success and keeps a repeated open command from descending a second time.
void dot_name(TSDLIB* p) {
  p->NameObj1 = 0x2E;
  p->NameObj2 = 0;
  p->NameObj3 = 0;
}

// The flag follows the file object and not the request, so a failed open shows up as a cleared
// bit.
void file_open_flag(TSDLIB* p) {
  if (p->fil.fs) {
    set_bits(p, SD_CMD_F_FILE_OPEN);
  } else {
    clear_bits(p, SD_CMD_F_FILE_OPEN);
  }
}

// Each read seeks to NumCurrentByte and then advances it by the bytes obtained, so repeated
// commands walk through the file and a changed position takes effect at once.
void read_data(TSDLIB* p) {
  p->QDataRead = static_cast<uint16_t>(2u * words(p));
  UINT br = 0;
  if (f_lseek(&p->fil, p->NumCurrentByte) != FR_OK || f_read(&p->fil, p->DataBuf1, p->QDataRead, &br) != FR_OK) {
#if FW_IMAGE_DIO_MODULE_EARLY
    SD_JournalLine("ошибка ST3_READ_DATA");
#endif
    return;
  }
  fill_words(p);
  p->NumCurrentByte += br;
  // A short read marks the end: with 512 bytes requested, a 1000-byte file gives 512, then 488 and
  // the flag. A file of exactly 1024 bytes needs a third read, which returns 0 bytes, before the
  // flag is set.
  if (br < p->QDataRead) set_bits(p, SD_CMD_F_END_FILE);
  hand_over(p);
}

void open_dir(TSDLIB* p) {
  if (p->NameObj1 == 0x2F) {
    set_root(p);
    dot_name(p);
  } else if (p->NameObj1 == 0 || p->NameObj1 == 0x2E) {
    (void)f_opendir(&p->dir, p->NameWay);
  } else if (assemble_name(p)) {
    const bool up = p->NameObj[0] == '.' && p->NameObj[1] == '.';
    FILINFO fi{};
    if (up || f_stat(p->NameObj, &fi) == FR_OK) {
      char before[sizeof p->NameWay];
      std::memcpy(before, p->NameWay, sizeof before);
      GetNewWay(p, p->NameObj, static_cast<uint16_t>(std::strlen(p->NameObj)),
                static_cast<uint16_t>(std::strlen(p->NameWay)), 0);
      // GetNewWay reports nothing when it refuses a name; an unchanged path is the only sign.
      // Without this comparison the old directory would be entered again and counted as one level
      // deeper.
      const bool moved = up || std::strcmp(before, p->NameWay) != 0;
      if (moved && f_chdir(p->NameWay) == FR_OK && f_opendir(&p->dir, p->NameWay) == FR_OK) {
        if (!up) {
          p->NumEnclDir++;
        } else if (p->NumEnclDir > 0) {
          p->NumEnclDir--;
        }
        dot_name(p);
      } else {
        // Not a directory, or the path would be too long: the tool stays where it was.
        std::memcpy(p->NameWay, before, sizeof before);
        (void)f_chdir(p->NameWay);
        (void)f_opendir(&p->dir, p->NameWay);
      }
    }
  }
  // With all three positions equal, the next scan takes the branch that continues from the
  // directory object as it stands.
  p->QReadDirItemRef = 0;
  p->QReadDirItemPrev = 0;
  p->QReadDirItemCur = 0;
}

// Returns one page of the listing. Ref is the wanted first item, Cur the item the directory object
// stands at, Prev the first item of the last page. After a first page of 23 entries Ref and Cur
// are 23 and Prev is 0: Ref left at 23 continues, Ref set to 0 repeats the page from the snapshot,
// and another value reopens the directory and counts forward.
void scan_dir(TSDLIB* p) {
  // The fields of an entry take 22 bytes, or 11 words, so a request of 256 words allows 23
  // entries.
  const uint16_t m = static_cast<uint16_t>(words(p) / 11u);
  if (p->QReadDirItemRef == p->QReadDirItemCur) {
    p->dir_backup = p->dir;
    p->QReadDirItemPrev = p->QReadDirItemRef;
  } else if (p->QReadDirItemRef == p->QReadDirItemPrev) {
    p->dir = p->dir_backup;
    p->QReadDirItemCur = p->QReadDirItemPrev;
  } else {
    (void)f_opendir(&p->dir, p->NameWay);
    p->QReadDirItemCur = 0;
    for (int n = 0; n < 1000 && p->QReadDirItemCur != p->QReadDirItemRef; ++n) {
      if (f_readdir(&p->dir, &p->fno) != FR_OK || p->fno.fname[0] == 0) break;
      // Entries with no attributes are left out here just as in the page loop below, otherwise the
      // two would number the items differently.
      if (p->fno.fattrib != 0) p->QReadDirItemCur++;
    }
    p->QReadDirItemPrev = p->QReadDirItemRef;
    p->dir_backup = p->dir;
  }
  std::memset(p->DataBuf1, 0, sizeof p->DataBuf1);
  uint8_t count = 0;
  FRESULT r = FR_OK;
  for (uint16_t i = 0; i < m; ++i) {
    r = f_readdir(&p->dir, &p->fno);
    if (r != FR_OK || p->fno.fname[0] == 0) break;
    if (p->fno.fattrib == 0) continue;
    uint8_t* e = p->DataBuf1 + 1 + ElemByteTot * count;
    std::memcpy(e, p->fno.fname, 13);
    e[13] = p->fno.fattrib;
    SD_LongToChar(e, p->fno.ftime, 14, 2);
    SD_LongToChar(e, p->fno.fdate, 16, 2);
    SD_LongToChar(e, p->fno.fsize, 18, 4);
    count++;
    p->QReadDirItemCur++;
  }
  // After a read error nothing is sent and Ref stays on this page's first item, equal to Prev. If
  // some entries had been read, the next scan therefore returns to the snapshot and tries the same
  // page again.
  if (r != FR_OK) return;
  p->QReadDirItemRef = p->QReadDirItemCur;
  p->DataBuf1[0] = count;
  fill_words(p);
  hand_over(p);
}

// The shared file object is closed first because the deletion reuses it. Truncating to zero
// releases the data clusters before the entry is removed; if the open fails, the removal is still
// tried. Zeroed name words mean success, unchanged ones mean the file was not deleted.
void delete_file(TSDLIB* p) {
  (void)f_close(&p->fil);
  clear_bits(p, SD_CMD_F_FILE_OPEN);
  if (!assemble_name(p)) return;
  if (f_open(&p->fil, p->NameObj, FA_WRITE | FA_OPEN_EXISTING) == FR_OK) {
    (void)f_lseek(&p->fil, 0);
    (void)f_truncate(&p->fil);
    (void)f_close(&p->fil);
  }
  if (f_unlink(p->NameObj) == FR_OK) {
    p->NameObj1 = 0;
    p->NameObj2 = 0;
    p->NameObj3 = 0;
  }
}

void format_card(TSDLIB* p) {
  (void)f_mkfs("", 0, 0);
  // The new volume starts at its root: the old path and open file are gone with it.
  p->fil.fs = nullptr;
  clear_bits(p, SD_CMD_F_FILE_OPEN);
  set_root(p);
}

}  // namespace

void GetNewWay(TSDLIB* p, const char* name, uint16_t nameLength, uint16_t wayLength, uint16_t root) {
  if (root) {
    std::memset(p->NameWay, 0, sizeof p->NameWay);
    p->NameWay[0] = '/';
    return;
  }
  if (nameLength >= 2 && name[0] == '.' && name[1] == '.') {
    CardPath_up(p->NameWay, wayLength);
    return;
  }
  // The separating slash is not counted: a path of 20 and a name of 23 characters pass, one more
  // is refused and the path stays as it was.
  if (nameLength + wayLength > 43u) return;  // the remote path's own limit
  (void)CardPath_append(p->NameWay, sizeof p->NameWay, wayLength, name, nameLength);
}

// Writing a word without a command leaves BUSY clear, which SD_RemoteConnection takes as the end
// of the connection.
void SD_CommandCallback(uint16_t par) {
  if (par == 0 || (par == 1 && (sd.Command_Flag & SD_CMD_COMMAND_MASK) != 0)) {
    sd.Command_Flag = static_cast<uint16_t>(sd.Command_Flag | SD_CMD_F_BUSY);
  }
}

void SD_FlushJournal(TSDLIB* p) {
  (void)p;
  const uint16_t stop = SDEvFIFO.stop;
  SDEvFIFO.stop = 1;
  // Runs until the queue is empty and no unit is half rendered, but for 100 passes at most, so a
  // failing card cannot hold the background here. State 1 afterwards makes one more pass write out
  // a partly filled buffer.
  for (int i = 0; i < 100 && (SDEvFIFO.number_of_msgs != 0 || SDEventLog.TempIndex != 0); ++i)
    SDEventLog.Ctrl(&SDEventLog);
  SDEventLog.State = 1;
  SDEventLog.Ctrl(&SDEventLog);
  SDEvFIFO.stop = stop;
}

void SD_RemoteConnection(TSDLIB* p) {
  uint16_t w = read_word(p);
  const bool busy = (w & SD_CMD_F_BUSY) != 0;
  if (busy && p->PrevBusy == 0) {
    p->PrevBusy = 1;
    p->PrevSafe = 0;
    {
      // Masked so that an interrupt cannot queue its own units between the blank line and the
      // text.
      fw::IrqGuard g;
      SDEventLog.put_enter(&SDEventLog);
      SDEventLog.put_time_str_enter(&SDEventLog, "Журнал событий остановлен");
    }
    SDEvFIFO.stop = 1;
    // The flush needs more than 2 % of the card free, e.g. over 20000 of 1000000 sectors. It has
    // to precede the clearing of LogStatus, which this test reads, and set_root, which replaces
    // the current directory.
    if (p->FreeSect > p->TotSect / 50u && (p->LogStatus & SD_EV_INIT)) SD_FlushJournal(p);
    SDEvFIFO.stop = 0;
    p->LogStatus = 0;
    p->AllLogState = ALL_LOG_STOP;
    std::memset(p->DataBuf1, 0, sizeof p->DataBuf1);
    // DataBuf1 now serves the remote reads, so data records still waiting in it are dropped.
    logdata.LogByte = 0;
    // Journal bytes not yet written stay for the journal; only the free part is cleared.
    std::memset(p->DataBuf2 + SDEventLog.EvByte, 0, sizeof p->DataBuf2 - SDEventLog.EvByte);
    std::memset(p->DataBufU, 0, sizeof p->DataBufU);
    set_root(p);
    p->QReadDirItemRef = 0;
    p->QReadDirItemCur = 0;
    p->QReadDirItemPrev = 0;
    p->MasterModeRun = 1;
    // The idle time of a new connection starts now, whatever the last one left behind: its
    // first pass may already carry a command, which does not restart the timer.
    p->StartPauseHour = SD_UserFunc_GetDate_Hour();
    p->StartPauseMin = SD_UserFunc_GetDate_Minute();
    // The flush may have taken long enough for a command to arrive, so the word is read again
    // before SAFE and the command byte are evaluated.
    w = read_word(p);
  } else if (!busy && p->PrevBusy == 1) {
    if (p->fil.fs) (void)f_close(&p->fil);
    p->State = 0;
    p->PrevState = 0;
    p->Entry = 1;
    p->AllLogState = ALL_LOG_INIT;
    p->MasterModeRun = 0;
    // Bit and remembered level both return to 0, so a leftover SAFE is not taken for a command on
    // the next connection.
    clear_bits(p, SD_CMD_F_SAFE);
    p->PrevSafe = 0;
    p->PrevBusy = 0;
  }
  if (p->MasterModeRun != 1) return;
  // A command counts as new when SAFE changes level, which lets the same code be sent twice in a
  // row. The first command of a connection needs SAFE = 1, the next one 0. A pass without a change
  // sets State to 0, so each command runs once.
  const uint16_t safe = (w & SD_CMD_F_SAFE) ? 1u : 0u;
  if (safe == p->PrevSafe) {
    p->State = 0;
    p->PrevState = 0;
    if (p->Entry == 1) {
      p->StartPauseHour = SD_UserFunc_GetDate_Hour();
      p->StartPauseMin = SD_UserFunc_GetDate_Minute();
      p->Entry = 0;
    }
  } else {
    p->State = static_cast<uint8_t>(w & SD_CMD_COMMAND_MASK);
    p->PrevState = p->State;
    p->Entry = 1;
    p->PrevSafe = safe;
  }
  const int32_t minute = SD_UserFunc_GetDate_Minute();
  // Start 13:55, now 14:06: 6 + 60 - 55 = 11, which is over the limit; at 14:05 the result is 10
  // and the connection stays.
  const int32_t idle = SD_UserFunc_GetDate_Hour() == p->StartPauseHour ? minute - p->StartPauseMin
                                                                        : minute + 60 - p->StartPauseMin;
  if (idle > 10) {
    fw::IrqGuard g;
    // Clearing the word also clears BUSY, so the next pass takes the release branch above and
    // closes the file.
    p->Command_Flag = 0;
  }
}

// READY means the command has ended, not that it succeeded. The outcome has to be read from the
// other flags, the name words or the data.
void SD_RemoteCommand(TSDLIB* p) {
  if (p->State < ST1_LSEEK || p->State > ST10_FORMAT_CARD) return;
  set_bits(p, SD_CMD_F_WORK);
#if FW_IMAGE_DIO_MODULE_EARLY
  const uint32_t t0 = SD_UserFunc_GetMsCnt();
#endif
  switch (p->State) {
    case ST1_LSEEK:
      (void)f_lseek(&p->fil, p->NumCurrentByte);
      break;
    case ST2_OPEN_FILE:
      if (p->fil.fs) (void)f_close(&p->fil);
      if (assemble_name(p)) (void)f_open(&p->fil, p->NameObj, FA_READ | FA_OPEN_EXISTING);
      file_open_flag(p);
      break;
    case ST3_READ_DATA:
      read_data(p);
      break;
    case ST4_CLOSE_FILE:
      if (p->fil.fs) (void)f_close(&p->fil);
      file_open_flag(p);
      break;
    case ST5_OPEN_DIR:
      open_dir(p);
      break;
    case ST6_SCAN_DIR:
      scan_dir(p);
      break;
    case ST7_FREE_SIZE_STATUS:
      (void)SD_GET_FREE();
      break;
    case ST8_DELETE_FILE:
      delete_file(p);
#if FW_IMAGE_DIO_MODULE_EARLY
      p->SDTimer = SD_UserFunc_GetMsCnt() - t0;
#endif
      break;
    case ST9_DELETE_DIR:
      // f_unlink refuses a directory that is not empty, and the name words then stay unchanged.
      if (assemble_name(p) && f_unlink(p->NameObj) == FR_OK) dot_name(p);
      break;
    case ST10_FORMAT_CARD:
      format_card(p);
#if FW_IMAGE_DIO_MODULE_EARLY
      p->SDTimer = SD_UserFunc_GetMsCnt() - t0;
#endif
      break;
    default:
      break;
  }
  clear_bits(p, SD_CMD_F_WORK);
  set_bits(p, SD_CMD_F_READY);
}
