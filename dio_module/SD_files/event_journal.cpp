// Event journal of the I/O module.
#include "dio_module/SD_files/event_journal.h"

#include <cstring>

#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/card_path.h"
#include "dio_module/SD_files/log_data.h"
#include "platform/core/fw_irq.h"
#include "platform/core/fw_preempt.h"

constinit TSDEventLog SDEventLog = SD_EVENT_DEFAULTS;
constinit char FileEvName[13] = {};
constinit uint16_t event_create_fail = 0;
namespace sd_event {
constinit int16_t stat = 0;
}

namespace {

// Must match the size of sd.DataBuf2, which the journal fills; the limits 498 and 510 below follow
// from it.
constexpr uint16_t kBuf = 512;
constexpr const char* kStarted = "Журнал событий (пере)запущен. Версия драйвера SD - 1.2";

// The unit carries only the text's pointer, so the text must stay valid until the background loop
// renders it. The write's result is dropped: a caller does not learn that a unit was refused.
void put(uint16_t type, int32_t dataL, int32_t dataH, uint32_t time, const char* text) {
  if (SDEvFIFO.stop) return;
  const TSDDataUnit u{.index = type, .dataL = dataL, .dataH = dataH, .time = time, .text = text};
  (void)SDEvFIFO.write(&SDEvFIFO, &u);
}

size_t bounded_len(const char* s) {
  size_t n = 0;
  while (n < kBuf && s[n] != 0) ++n;
  return n;
}

// Number as text; 0 characters for a base the journal does not render (the unit is dropped).
uint16_t format_number(char* out, int32_t value, int32_t base) {
  // Digits come out lowest first and are copied back in reverse; ten decimal digits are the most a
  // 32-bit value needs.
  char tmp[12];
  uint16_t n = 0;
  uint16_t len = 0;
  if (base == DEC_NUMBER) {
    // Negating in unsigned arithmetic keeps the lowest int32 value defined: its magnitude is
    // 2147483648.
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      tmp[n++] = static_cast<char>('0' + mag % 10u);
      mag /= 10u;
    } while (mag != 0);
    if (value < 0) out[len++] = '-';
  } else if (base == HEX_NUMBER) {
    // Hex shows the bit pattern, so -1 becomes 0xFFFFFFFF.
    uint32_t v = static_cast<uint32_t>(value);
    do {
      tmp[n++] = "0123456789ABCDEF"[v & 0xFu];
      v >>= 4;
    } while (v != 0);
    out[len++] = '0';
    out[len++] = 'x';
  } else {
    return 0;
  }
  while (n > 0) out[len++] = tmp[--n];
  return len;
}

// A stamp takes 15 bytes: 14 characters and a space, whose index is passed on. From the last
// accepted position, 497, the space lands on 511.
bool put_stamp(TSDEventLog* p, uint8_t* buf, uint32_t time) {
  if (p->EvByte >= 498) return false;
  TimeToASCII(buf, time, static_cast<uint16_t>(p->EvByte + 14u));
  p->EvByte = static_cast<uint16_t>(p->EvByte + 15u);
  return true;
}

bool put_text(TSDEventLog* p, uint8_t* buf, const char* text) {
  const size_t len = bounded_len(text);
  if (p->EvByte + len >= kBuf) return false;
  std::memcpy(buf + p->EvByte, text, len);
  p->EvByte = static_cast<uint16_t>(p->EvByte + len);
  return true;
}

bool put_crlf(TSDEventLog* p, uint8_t* buf) {
  // At 510 the pair fills bytes 510 and 511 exactly.
  if (p->EvByte > 510) return false;
  buf[p->EvByte++] = '\r';
  buf[p->EvByte++] = '\n';
  return true;
}

// Renders the unit in hand into the buffer; false if (a part of) it does not fit, in which
// case the unit stays in hand and what was rendered of it stays rendered.
bool render(TSDEventLog* p, uint8_t* buf) {
  switch (p->TempIndex) {
    case SD_EV_TIME:
      return put_stamp(p, buf, p->TempData);
    case SD_EV_NUMBER: {
      char text[16];
      const uint16_t len = format_number(text, static_cast<int32_t>(p->TempData), p->TempData2);
      if (p->EvByte + len > kBuf) return false;
      std::memcpy(buf + p->EvByte, text, len);
      p->EvByte = static_cast<uint16_t>(p->EvByte + len);
      return true;
    }
    case SD_EV_STR:
      if (p->TempText && !put_text(p, buf, p->TempText)) return false;
      p->TempText = nullptr;
      return true;
    case SD_EV_ENTER:
      return put_crlf(p, buf);
    case SD_EV_TIME_STR_ENTER:
      // Each finished part is cleared, so a retry continues where the unit stopped. With EvByte at
      // 490 and a 30-character text, the stamp ends at 505 and the text is refused (535); those
      // 505 bytes go to the card and the text opens the next buffer without a second stamp.
      if (p->TempTime != 0) {
        if (!put_stamp(p, buf, p->TempTime)) return false;
        p->TempTime = 0;
      }
      if (p->TempText) {
        if (!put_text(p, buf, p->TempText)) return false;
        p->TempText = nullptr;
      }
      return put_crlf(p, buf);
    default:
      return true;  // an unknown unit is dropped
  }
}

// FailCounter returns to 0 only when a file is opened, so it counts failures in a row. The third
// and each later one fails the card and adds to TotalMistakeCnt, which is not reset here; its
// sixth count requests a format.
void fail_rule(TSDEventLog* p) {
  if (p->FailCounter > 2) {
    p->TotalMistakeCnt++;
    if (p->TotalMistakeCnt > 5) sd.RunFormat = 1;
    sd.status = SD_FAIL;
  }
}

void clear_names(TSDEventLog* p) {
  std::memset(p->NameDataEvent, 0, sizeof p->NameDataEvent);
  std::memset(p->NameWayEvent, 0, sizeof p->NameWayEvent);
}

// Enters the directory `name` of the current directory, creating it when it is missing.
bool enter_dir(TSDEventLog* p, const char* name) {
  // The name is looked up relative to the current directory, so the parent must already be
  // entered; NameWayEvent grows in step and stays the full path.
  FILINFO fi{};
  if (f_stat(name, &fi) != FR_OK && f_mkdir(name) != FR_OK) return false;
  return GetNewEvWay(p, name, static_cast<uint16_t>(std::strlen(name)),
                     static_cast<uint16_t>(std::strlen(p->NameWayEvent))) &&
         f_chdir(p->NameWayEvent) == FR_OK;
}

// The start line is only queued here; SD_Event_Ctrl writes it later.
void opened(TSDEventLog* p) {
  sd.LogStatus |= SD_EV_INIT;
  p->FullInitGet = 1;
  p->FailCounter = 0;
  p->put_time_str_enter(p, kStarted);
}

void create_file(TSDEventLog* p) {
  // Set first so that every early return below leaves it at 1; only an opened file clears it.
  event_create_fail = 1;
  if (f_chdir("/") != FR_OK) return;
  FILINFO fi{};
  if (f_stat("LOGEVENT", &fi) != FR_OK && f_mkdir("LOGEVENT") != FR_OK) return;
  if (f_chdir("/LOGEVENT") != FR_OK) return;
  std::strcpy(p->NameWayEvent, "/LOGEVENT");
  // Exactly "2025_12" and its terminator.
  char name[8];
  SDIntToASCII(name, 2000u + SD_UserFunc_GetDate_Year(), 4);
  name[4] = '_';
  SDIntToASCII(name + 5, SD_UserFunc_GetDate_Month(), 2);
  std::memcpy(p->NameDataEvent, name, sizeof name);
  if (!enter_dir(p, name)) return;
  SDIntToASCII(name, SD_UserFunc_GetDate_Day(), 2);
  std::memcpy(p->NameDataEvent, name, 3);
  if (!enter_dir(p, name)) return;
  // 14:05:09 gives 140509.TXT.
  SDGetEvNameFile(FileEvName, SD_UserFunc_GetDate_Hour(), SD_UserFunc_GetDate_Minute(),
                  SD_UserFunc_GetDate_Second());
  std::strcpy(FileEvName + 6, ".TXT");
  const FRESULT r = f_open(&p->ev, FileEvName, FA_CREATE_NEW | FA_WRITE);
  if (r == FR_EXIST) {
    // A file of the same second (clock not set, or set back) holds an earlier journal: it is
    // continued, never deleted.
    if (f_open(&p->ev, FileEvName, FA_OPEN_EXISTING | FA_WRITE) != FR_OK) return;
    if (f_lseek(&p->ev, f_size(&p->ev)) != FR_OK) return;
    event_create_fail = 0;
    opened(p);
    return;
  }
  if (r != FR_OK) return;
  UINT bw = 0;
  // The journal counts as opened only after one byte has really been written and synced.
  if (f_write(&p->ev, "*", 1, &bw) == FR_OK && bw == 1 && f_sync(&p->ev) == FR_OK) {
    event_create_fail = 0;
    opened(p);
  } else {
    SD_JournalLine("Ошибка f_write при создании файла");
  }
}

// Appends the buffer to the file; false if the seek or the write failed (the buffer stays).
bool write_out(TSDEventLog* p) {
  // Seeking to the end each time makes every write an append, also after SD_Event_ReInit reopened
  // the file at position 0.
  if (f_chdir(p->NameWayEvent) != FR_OK || f_lseek(&p->ev, f_size(&p->ev)) != FR_OK) {
    SD_JournalLine("Ошибка f_lseek в ивентах");
    return false;
  }
  UINT bw = 0;
  if (f_write(&p->ev, sd.DataBuf2, p->EvByte, &bw) != FR_OK || bw != p->EvByte || f_sync(&p->ev) != FR_OK) {
    SD_JournalLine("Ошибка f_write в ивентах");
    return false;
  }
  p->EvByte = 0;
  return true;
}

}  // namespace

// Six bits per field with the month on top; the year is left to the directory name. 25 December
// 14:05:09 packs to 0x0C64E149.
uint32_t SD_EventPackedTime() {
  return static_cast<uint32_t>(SD_UserFunc_GetDate_Month()) << 24 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Day()) << 18 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Hour()) << 12 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Minute()) << 6 | SD_UserFunc_GetDate_Second();
}

// Writes backwards from the closing space at `offset`, which must be at least 14. With offset 14
// the example above fills bytes 0 to 14 with "12/25 14:05:09 ".
void TimeToASCII(uint8_t* buf, uint32_t packedTime, uint16_t offset) {
  // Every group is written, so a stamp never keeps bytes of an earlier line in the buffer.
  static constexpr char kSep[5] = {':', ':', ' ', '/', 0};
  buf[offset] = ' ';
  // Signed, because it ends at -1 when offset is 14.
  int32_t pos = offset - 1;
  uint32_t v = packedTime;
  for (int g = 0; g < 5; ++g) {
    const uint32_t field = g == 4 ? (v & 0xFFu) % 100u : (v & 0x3Fu) % 100u;
    buf[pos--] = static_cast<uint8_t>('0' + field % 10u);
    buf[pos--] = static_cast<uint8_t>('0' + field / 10u);
    if (kSep[g]) buf[pos--] = static_cast<uint8_t>(kSep[g]);
    v >>= 6;
  }
}

// Writes six digits and no terminator; the caller adds the extension.
void SDGetEvNameFile(char* buf, uint16_t hour, uint16_t minute, uint16_t second) {
  const uint16_t f[3] = {hour, minute, second};
  for (int i = 0; i < 3; ++i) {
    buf[2 * i] = static_cast<char>('0' + (f[i] / 10u) % 10u);
    buf[2 * i + 1] = static_cast<char>('0' + f[i] % 10u);
  }
}

bool GetNewEvWay(TSDEventLog* p, const char* name, uint16_t nameLength, uint16_t wayLength) {
  return CardPath_append(p->NameWayEvent, sizeof p->NameWayEvent, wayLength, name, nameLength);
}

void SD_Event_ReadErrorHook() { SD_JournalLine("Ошибка move_window"); }

// Time is taken when the unit is queued, so a stamp shows the event's moment, not that of the card
// write.
void SDEventLog_put_time(TSDEventLog*) { put(SD_EV_TIME, static_cast<int32_t>(SD_EventPackedTime()), 0, 0, nullptr); }
void SDEventLog_put_number(TSDEventLog*, int32_t value, uint16_t base) { put(SD_EV_NUMBER, value, base, 0, nullptr); }
void SDEventLog_put_str(TSDEventLog*, const char* text) { put(SD_EV_STR, 0, 0, 0, text); }
void SDEventLog_put_enter(TSDEventLog*) { put(SD_EV_ENTER, 0, 0, 0, nullptr); }
// Stamp, text and line end travel as one unit, so no other caller's unit can come between them.
void SDEventLog_put_time_str_enter(TSDEventLog*, const char* text) {
  put(SD_EV_TIME_STR_ENTER, 0, 0, SD_EventPackedTime(), text);
}

void SD_Event_Init(TSDEventLog* p) {
  p->FullInitGet = 0;
  // Counted as a failure in advance; opened() clears it on success before fail_rule looks.
  p->FailCounter++;
  event_create_fail = 0;
  std::memset(sd.DataBuf2, 0, sizeof sd.DataBuf2);
  clear_names(p);
  p->State = 0;
  p->EvByte = 0;
  p->TempIndex = 0;
  p->TempData = 0;
  p->TempText = nullptr;
  sd_event::stat = 0;
#if FW_IMAGE_DIO_MODULE_EARLY
  // Must come before create_file, which queues the start line.
  SDEvFIFO.clear(&SDEvFIFO);
#endif
  create_file(p);
  fail_rule(p);
}

// Continues the same file if it is still on the card, keeping the buffered bytes and the unit in
// hand; otherwise starts a new one. Clearing `stop` lets callers queue again.
void SD_Event_ReInit(TSDEventLog* p) {
  p->FailCounter++;
  SDEvFIFO.stop = 0;
  FILINFO fi{};
  if (p->NameWayEvent[0] != 0 && f_chdir(p->NameWayEvent) == FR_OK && f_stat(FileEvName, &fi) == FR_OK &&
      f_open(&p->ev, FileEvName, FA_OPEN_EXISTING | FA_WRITE) == FR_OK) {
    sd.LogStatus |= SD_EV_INIT;
    p->FailCounter = 0;
  } else {
    clear_names(p);
    create_file(p);
  }
  fail_rule(p);
}

// State 0 collects units into the buffer, state 1 writes it to the card.
void SD_Event_Ctrl(TSDEventLog* p) {
  uint8_t* buf = sd.DataBuf2;
  // Each step either finishes a unit, writes the buffer out or ends the call; the bound only
  // guards against a queue that never runs dry.
  for (uint32_t step = 0; step < 4u * SD_EV_FIFO_SIZE; ++step) {
    if (p->State == 0) {
      // A unit that did not fit is still in hand and goes first, which keeps the order.
      if (p->TempIndex == 0) {
        TSDDataUnit u{};
        int16_t r;
        {
          // Interrupts are masked for the queue read alone, not for rendering or card work.
          fw::IrqGuard g;
          r = SDEvFIFO.read(&SDEvFIFO, &u);
        }
        sd_event::stat = r;
        if (r == SD_FIFO_SUCCESSFUL) {
          SDEvFIFO.count_empty = 0;
          p->TempIndex = u.index;
          p->TempData = static_cast<uint32_t>(u.dataL);
          p->TempData2 = u.dataH;
          p->TempTime = u.time;
          p->TempText = u.text;
          continue;
        }
        if (r == SD_FIFO_EMPTY) {
          p->TempIndex = 0;
          if (++SDEvFIFO.count_empty > 20) {
            // A part-filled buffer goes out in this call after 21 empty reads in a row.
            SDEvFIFO.count_empty = 0;
            p->State = 1;
            continue;
          }
        }
        return;  // empty, or busy: read again in the next call
      }
      if (!render(p, buf)) {
        p->State = 1;
        return;
      }
      p->TempIndex = 0;
      continue;
    }
    // Until the card works and the journal runs, the full buffer is held and no more units are
    // read.
    if (sd.status == SD_FAIL || !(sd.LogStatus & SD_EV_RUN)) return;
    if (p->EvByte == 0) {
      p->State = 0;
      continue;
    }
    // State stays 1 on failure, so the next call tries the same bytes again.
    if (!write_out(p)) return;
    p->State = 0;
  }
}
