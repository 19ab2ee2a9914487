// The disk functions through which the FAT layer reaches the SD card. There is one drive; the
// drive number is not looked at.
#include "platform/fatfs/diskio.h"

#include "dio_module/SD_files/sd_card.h"

namespace {
// Runs of sectors go to the driver in pieces it can count (16 bits).
constexpr UINT kMaxRun = 0xFFFFu;
}  // namespace

DSTATUS disk_initialize(BYTE pdrv) {
  (void)pdrv;
  return *sd_card_port.status == SD_INIT ? STA_NOINIT : 0;
}

DSTATUS disk_status(BYTE pdrv) {
  (void)pdrv;
  return *sd_card_port.status == SD_INIT ? STA_NOINIT : 0;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count) {
  (void)pdrv;
  if (count == 0) return RES_PARERR;
  while (count > 0) {
    const Uint16 n = static_cast<Uint16>(count > kMaxRun ? kMaxRun : count);
    const BYTE r = n == 1 ? sd_read_block(sector, buff) : sd_read_multiple_block(sector, buff, n);
    if (r != R_W_OK) return RES_PARERR;
    count -= n;
    sector += n;
    buff += 512u * n;
  }
  return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count) {
  (void)pdrv;
  if (count == 0) return RES_PARERR;
  while (count > 0) {
    const Uint16 n = static_cast<Uint16>(count > kMaxRun ? kMaxRun : count);
    const BYTE r = n == 1 ? sd_write_block(sector, buff) : sd_write_multiple_block(sector, buff, n);
    if (r != R_W_OK) return RES_PARERR;
    count -= n;
    sector += n;
    buff += 512u * n;
  }
  return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  (void)pdrv;
  if (cmd != GET_SECTOR_COUNT) return RES_OK;  // a write is complete when disk_write returns
  const Uint16* csd = csd_contents;
  const uint16_t version = *sd_card_port.Version;
  if (version == 1) {
    C_SIZE = (csd[6] & 3u) << 10 | csd[7] << 2 | csd[8] >> 6;
    C_SIZE_MULT = (csd[9] & 3u) << 1 | csd[10] >> 7;
    READ_BL_LEN = csd[5] & 0x0Fu;
    BLOCK_LEN = READ_BL_LEN <= 11 ? (1u << READ_BL_LEN) : 0u;
    MULT = 1u << (C_SIZE_MULT + 2u);
    BLOCKNR = (C_SIZE + 1u) * MULT;
    MEM_CAP = BLOCKNR * BLOCK_LEN;
    // In sectors directly: a 4 GB card's byte count does not fit 32 bits.
    SECTOR_NUM = BLOCKNR * (BLOCK_LEN >> 9);
  } else if (version == 2) {
    // The whole 22-bit field: its low 16 bits alone hold the size only up to 32 GB.
    C_SIZE = (csd[7] & 0x3Fu) << 16 | csd[8] << 8 | csd[9];
    MEM_CAP = (C_SIZE + 1u) << 9;  // KiB
    const uint64_t sectors = (static_cast<uint64_t>(C_SIZE) + 1u) * 1024u;
    SECTOR_NUM = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(sectors);
  }
  *static_cast<DWORD*>(buff) = SECTOR_NUM;
  return SECTOR_NUM == 0 ? RES_PARERR : RES_OK;
}
