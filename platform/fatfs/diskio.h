#pragma once
// Disk interface of the FAT file-system layer: the five functions through which it reaches
// the medium. On the I/O module the SD-card block driver supplies them; on the host the image
// disk (platform/fatfs/host/host_disk.h) does. There is one drive; `pdrv` is always 0.
#include "platform/fatfs/integer.h"

typedef BYTE DSTATUS;

typedef enum {
  RES_OK = 0,  // done
  RES_ERROR,   // read/write error
  RES_WRPRT,   // write protected
  RES_NOTRDY,  // not ready
  RES_PARERR   // failed (the card driver's only failure result)
} DRESULT;

// Disk status bits.
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

// disk_ioctl commands. The card driver answers GET_SECTOR_COUNT only; it returns RES_OK for
// every other command and writes nothing, so the layer asks for nothing else that it relies on.
#define CTRL_SYNC 0
#define GET_SECTOR_COUNT 1
#define GET_SECTOR_SIZE 2
#define GET_BLOCK_SIZE 3
#define CTRL_ERASE_SECTOR 4

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);
