// The FAT time stamp of files and directories on the card (date and time of the card's
// calendar, two-second resolution), and the little-endian packing of numbers into entries.
#include "dio_module/SD_files/card_manager.h"

uint32_t SD_FatTime() {
  return (static_cast<uint32_t>(SD_UserFunc_GetDate_Year()) + 20u) << 25 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Month()) << 21 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Day()) << 16 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Hour()) << 11 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Minute()) << 5 |
         static_cast<uint32_t>(SD_UserFunc_GetDate_Second()) / 2u;
}

void SD_LongToChar(uint8_t* buf, uint32_t value, uint16_t offset, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) buf[offset + i] = static_cast<uint8_t>(value >> (8u * i));
}
