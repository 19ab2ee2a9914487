// Time stamps of the FAT layer on the I/O module: the card manager's calendar.
#include "dio_module/SD_files/card_manager.h"
#include "platform/fatfs/ff.h"

DWORD get_fattime(void) { return SD_FatTime(); }
