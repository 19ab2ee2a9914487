#pragma once
// FAT file-system layer of the SD card: the function set, records and result codes of the
// generic FAT module revision R0.10c, configured for this system: one volume, 512-byte sectors,
// 8.3 names only (long-name entries are skipped when reading and never written), relative paths
// with a current directory, formatting enabled, FAT12/16/32 chosen by cluster count, volumes
// with or without a partition table.
//
// The layer reaches the medium only through diskio.h and takes time stamps from get_fattime().
// Everything read from the medium is checked before use: a corrupt card gives FR_INT_ERR or
// FR_NO_FILESYSTEM, never a hang or an access outside the volume or outside a buffer.
//
// Not re-entrant: all calls come from one context (the background loop of the I/O module).
#include "platform/fatfs/integer.h"

typedef char TCHAR;

#define FF_SECTOR_SIZE 512u

// Result codes, numbered as in R0.10c.
typedef enum {
  FR_OK = 0,               // (0) succeeded
  FR_DISK_ERR,             // (1) a disk function failed
  FR_INT_ERR,              // (2) inconsistent volume structure (corrupt card) or internal check
  FR_NOT_READY,            // (3) the drive is not ready
  FR_NO_FILE,              // (4) the file (last path component) was not found
  FR_NO_PATH,              // (5) a directory on the path was not found
  FR_INVALID_NAME,         // (6) the path is not a valid 8.3 path
  FR_DENIED,               // (7) refused: read-only, directory full, volume full, not empty ...
  FR_EXIST,                // (8) the name already exists
  FR_INVALID_OBJECT,       // (9) the file/directory object is not open (or was invalidated)
  FR_WRITE_PROTECTED,      // (10) the medium is write protected
  FR_INVALID_DRIVE,        // (11) a drive other than 0 was named
  FR_NOT_ENABLED,          // (12) no work area registered with f_mount
  FR_NO_FILESYSTEM,        // (13) no valid FAT volume found
  FR_MKFS_ABORTED,         // (14) f_mkfs cannot lay out a volume of this size
  FR_TIMEOUT,              // (15) not used (no locking in this configuration)
  FR_LOCKED,               // (16) not used (no file sharing control in this configuration)
  FR_NOT_ENOUGH_CORE,      // (17) not used (no long-name buffer)
  FR_TOO_MANY_OPEN_FILES,  // (18) not used
  FR_INVALID_PARAMETER     // (19) a parameter is out of range
} FRESULT;

// Open modes of f_open.
#define FA_READ 0x01
#define FA_OPEN_EXISTING 0x00
#define FA_WRITE 0x02
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA__WRITTEN 0x20  // internal: the file was changed, its entry needs an update
#define FA__DIRTY 0x40    // internal: the file's sector buffer holds unwritten data

// File attribute bits (FILINFO::fattrib and the directory entry).
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_LFN 0x0F
#define AM_DIR 0x10
#define AM_ARC 0x20
#define AM_MASK 0x3F

// FAT sub-types (FATFS::fs_type).
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// Volume work area. Registered with f_mount; one volume.
struct FATFS {
  BYTE fs_type;      // FS_FAT12/16/32, 0 = not mounted
  BYTE drv;          // physical drive (always 0)
  BYTE csize;        // sectors per cluster (1 ... 128)
  BYTE n_fats;       // number of FAT copies (1 or 2)
  BYTE wflag;        // 1: win[] holds unwritten changes
  BYTE fsi_flag;     // FAT32: 1 = FSInfo free count changed and not yet written
  WORD n_rootdir;    // FAT12/16: entries of the fixed root directory
  DWORD id;          // mount identity; every mount and format gives a new one
  DWORD last_clust;  // allocation hint: last cluster allocated
  DWORD free_clust;  // free clusters, 0xFFFFFFFF = not known yet
  DWORD cdir;        // start cluster of the current directory, 0 = root
  DWORD n_fatent;    // number of FAT entries = number of clusters + 2
  DWORD fsize;       // sectors per FAT copy
  DWORD volbase;     // first sector of the volume
  DWORD fatbase;     // first sector of the first FAT copy
  DWORD dirbase;     // FAT12/16: first sector of the root directory; FAT32: its cluster
  DWORD database;    // first sector of cluster 2
  DWORD n_vol;       // sectors of the volume
  DWORD fsi_sect;    // FAT32: sector of FSInfo (absolute), 0 = none
  DWORD winsect;     // sector held in win[], 0xFFFFFFFF = none
  BYTE win[FF_SECTOR_SIZE];  // window on the FAT and directory sectors
};

// Open file. `fs` is non-null while the object is open; every mount or format of the volume
// invalidates it (the operations then return FR_INVALID_OBJECT).
struct FIL {
  FATFS* fs;         // volume, nullptr = not open
  DWORD id;          // mount identity at open
  BYTE flag;         // open mode and FA__WRITTEN / FA__DIRTY
  BYTE err;          // sticky error: after a disk or structure error every access returns it
  DWORD fptr;        // read/write position
  DWORD fsize;       // file size in bytes
  DWORD sclust;      // first cluster, 0 = no data
  DWORD clust;       // cluster holding byte fptr - 1 (or fptr when not on a cluster boundary)
  DWORD dsect;       // sector held in buf[], 0 = none
  DWORD dir_sect;    // sector of the directory entry
  WORD dir_index;    // entry within that sector (0 ... 15)
  BYTE dir_name[11]; // 8.3 name of the entry, checked before the entry is updated
  BYTE buf[FF_SECTOR_SIZE];  // sector buffer of the file data
};

// Open directory and read position. A plain record: a copy saves a position and restoring the
// copy continues reading from there (while the volume stays mounted).
struct DIR {
  FATFS* fs;     // volume, nullptr = not open
  DWORD id;      // mount identity at open
  DWORD index;   // index of the next entry to read
  DWORD sclust;  // first cluster of the directory, 0 = root
  DWORD clust;   // cluster holding the entry at `index`, 0 = fixed root region
  DWORD sect;    // sector holding the entry at `index`, 0 = end of directory reached
};

// Directory entry as f_readdir and f_stat return it.
struct FILINFO {
  DWORD fsize;     // size in bytes
  WORD fdate;      // date of last change: (year - 1980) << 9 | month << 5 | day
  WORD ftime;      // time of last change: hour << 11 | minute << 5 | second / 2
  BYTE fattrib;    // attribute bits AM_*
  TCHAR fname[13]; // 8.3 name with dot ("NAME.EXT", "DIR", ".", ".."), zero-terminated
};

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, BYTE sfd, UINT au);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, DWORD ofs);
FRESULT f_sync(FIL* fp);
FRESULT f_truncate(FIL* fp);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_chdir(const TCHAR* path);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_closedir(DIR* dp);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);

#define f_eof(fp) ((fp)->fptr == (fp)->fsize)
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->fsize)

// Time stamp for new and changed entries, supplied by the user of the layer:
// (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2.
DWORD get_fattime(void);

// Called when a FAT or directory sector cannot be read (the I/O module journals it).
// nullptr = no report.
extern void (*ff_read_error_hook)(void);
