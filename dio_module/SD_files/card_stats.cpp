// Statistics of the card's volume: free and total sectors, and directories beyond the limit.
#include "dio_module/SD_files/card_manager.h"

// On failure the three fields keep their previous values.
FRESULT SD_GET_FREE() {
  DWORD n = 0;
  FATFS* fs = nullptr;
  const FRESULT r = f_getfree("", &n, &fs);
  if (r == FR_OK && fs) {
    sd.FreeClust = n;
    // FAT cluster numbers start at 2, so n_fatent is two above the number of data clusters.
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
    // Files with an attribute set count as well as directories.
    if (fi.fattrib != 0) count++;
  }
  (void)f_closedir(&d);
  // 1003 entries give 3, 1000 or fewer give 0.
  return static_cast<uint16_t>(count > MAX_DIR_NUMBER ? count - MAX_DIR_NUMBER : 0u);
}
