// FAT file-system layer: volume mount, FAT chains, directories, files and formatting.
//
// Every value read from the medium (BPB fields, cluster numbers, directory positions) is
// checked against the mounted volume before it is used to address a sector, and every walk
// (cluster chains, directories, free-space scans) has a bound, so a corrupt card ends in an
// error code. All sector traffic goes through one window per volume (FAT and directory
// sectors) and one buffer per file (file data); a sector already in a window is never read
// again.
#include "platform/fatfs/ff.h"

#include <cstring>

#include "platform/fatfs/diskio.h"

void (*ff_read_error_hook)(void) = nullptr;

namespace {

constexpr DWORD kNoSector = 0xFFFFFFFFu;
constexpr DWORD kUnknown = 0xFFFFFFFFu;
constexpr UINT kSS = FF_SECTOR_SIZE;
constexpr UINT kEntrySize = 32;
constexpr UINT kEntriesPerSector = kSS / kEntrySize;
constexpr DWORD kMaxDirEntries = 65536;  // a FAT directory holds at most 65536 entries
constexpr BYTE kDeleted = 0xE5;
constexpr BYTE kLfnLast = 0x40;

// Directory entry fields.
constexpr UINT DIR_Name = 0;
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_WrtTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
constexpr UINT LDIR_Chksum = 13;

// Boot sector / BPB fields.
constexpr UINT BS_JmpBoot = 0;
constexpr UINT BS_OEMName = 3;
constexpr UINT BPB_BytsPerSec = 11;
constexpr UINT BPB_SecPerClus = 13;
constexpr UINT BPB_RsvdSecCnt = 14;
constexpr UINT BPB_NumFATs = 16;
constexpr UINT BPB_RootEntCnt = 17;
constexpr UINT BPB_TotSec16 = 19;
constexpr UINT BPB_Media = 21;
constexpr UINT BPB_FATSz16 = 22;
constexpr UINT BPB_SecPerTrk = 24;
constexpr UINT BPB_NumHeads = 26;
constexpr UINT BPB_HiddSec = 28;
constexpr UINT BPB_TotSec32 = 32;
constexpr UINT BS_DrvNum = 36;
constexpr UINT BS_BootSig = 38;
constexpr UINT BS_VolID = 39;
constexpr UINT BS_VolLab = 43;
constexpr UINT BS_FilSysType = 54;
constexpr UINT BPB_FATSz32 = 36;
constexpr UINT BPB_ExtFlags = 40;
constexpr UINT BPB_FSVer = 42;
constexpr UINT BPB_RootClus = 44;
constexpr UINT BPB_FSInfo = 48;
constexpr UINT BPB_BkBootSec = 50;
constexpr UINT BS32_DrvNum = 64;
constexpr UINT BS32_BootSig = 66;
constexpr UINT BS32_VolID = 67;
constexpr UINT BS32_VolLab = 71;
constexpr UINT BS32_FilSysType = 82;
constexpr UINT BS_Signature = 510;
constexpr UINT MBR_Table = 446;

// FSInfo fields.
constexpr UINT FSI_LeadSig = 0;
constexpr UINT FSI_StrucSig = 484;
constexpr UINT FSI_Free_Count = 488;
constexpr UINT FSI_Nxt_Free = 492;
constexpr UINT FSI_TrailSig = 508;

// Cluster-count ranges every FAT implementation agrees on. Counts of exactly 4085 and 65525
// are read differently by different implementations, so the formatter never produces them.
constexpr DWORD kMaxClusters12 = 4084;
constexpr DWORD kMinClusters16 = 4086;
constexpr DWORD kMaxClusters16 = 65524;
constexpr DWORD kMinClusters32 = 65526;
constexpr DWORD kMaxClusters32 = 0x0FFFFFF5u;

// Name segment flags.
constexpr BYTE NS_LAST = 0x01;
constexpr BYTE NS_DOT = 0x02;

constinit FATFS* g_fs = nullptr;
constinit DWORD g_mount_seq = 0;

WORD ld16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD ld32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
void st16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void st32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
}

// ---------------------------------------------------------------------------------------------
// Window and FAT

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  DWORD s = fs->winsect;
  if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
  // A FAT sector goes to every copy.
  if (s >= fs->fatbase && s - fs->fatbase < fs->fsize) {
    for (BYTE n = 1; n < fs->n_fats; ++n) {
      s += fs->fsize;
      if (disk_write(fs->drv, fs->win, s, 1) != RES_OK) return FR_DISK_ERR;
    }
  }
  fs->wflag = 0;
  return FR_OK;
}

FRESULT load_window(FATFS* fs, DWORD sect) {
  if (sect == fs->winsect) return FR_OK;
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
    fs->winsect = kNoSector;
    if (ff_read_error_hook) ff_read_error_hook();
    return FR_DISK_ERR;
  }
  fs->winsect = sect;
  return FR_OK;
}

// Window on a sector of the mounted volume; sectors outside it are refused.
FRESULT move_window(FATFS* fs, DWORD sect) {
  if (sect < fs->volbase || sect - fs->volbase >= fs->n_vol) return FR_INT_ERR;
  return load_window(fs, sect);
}

DWORD eoc_min(const FATFS* fs) {
  return fs->fs_type == FS_FAT12 ? 0xFF8u : fs->fs_type == FS_FAT16 ? 0xFFF8u : 0x0FFFFFF8u;
}
DWORD eoc_mark(const FATFS* fs) {
  return fs->fs_type == FS_FAT12 ? 0xFFFu : fs->fs_type == FS_FAT16 ? 0xFFFFu : 0x0FFFFFFFu;
}
bool valid_cluster(const FATFS* fs, DWORD c) { return c >= 2 && c < fs->n_fatent; }

DWORD clust2sect(const FATFS* fs, DWORD c) { return fs->database + (c - 2) * fs->csize; }

FRESULT get_fat(FATFS* fs, DWORD clst, DWORD* val) {
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  FRESULT res;
  switch (fs->fs_type) {
    case FS_FAT12: {
      DWORD bc = clst + clst / 2;
      if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
      DWORD v = fs->win[bc % kSS];
      ++bc;
      if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
      v |= static_cast<DWORD>(fs->win[bc % kSS]) << 8;
      *val = (clst & 1) ? v >> 4 : v & 0xFFF;
      return FR_OK;
    }
    case FS_FAT16:
      if ((res = move_window(fs, fs->fatbase + clst / (kSS / 2))) != FR_OK) return res;
      *val = ld16(fs->win + (clst % (kSS / 2)) * 2);
      return FR_OK;
    default:
      if ((res = move_window(fs, fs->fatbase + clst / (kSS / 4))) != FR_OK) return res;
      *val = ld32(fs->win + (clst % (kSS / 4)) * 4) & 0x0FFFFFFFu;
      return FR_OK;
  }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  FRESULT res;
  switch (fs->fs_type) {
    case FS_FAT12: {
      DWORD bc = clst + clst / 2;
      if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
      BYTE* p = fs->win + bc % kSS;
      *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0)) : static_cast<BYTE>(val);
      fs->wflag = 1;
      ++bc;
      if ((res = move_window(fs, fs->fatbase + bc / kSS)) != FR_OK) return res;
      p = fs->win + bc % kSS;
      *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
      fs->wflag = 1;
      return FR_OK;
    }
    case FS_FAT16:
      if ((res = move_window(fs, fs->fatbase + clst / (kSS / 2))) != FR_OK) return res;
      st16(fs->win + (clst % (kSS / 2)) * 2, static_cast<WORD>(val));
      fs->wflag = 1;
      return FR_OK;
    default: {
      if ((res = move_window(fs, fs->fatbase + clst / (kSS / 4))) != FR_OK) return res;
      BYTE* p = fs->win + (clst % (kSS / 4)) * 4;
      st32(p, (ld32(p) & 0xF0000000u) | (val & 0x0FFFFFFFu));  // the top four bits are reserved
      fs->wflag = 1;
      return FR_OK;
    }
  }
}

// Next cluster of a chain: *nxt = the following cluster, or 0 at the end of the chain. A free,
// reserved, bad or out-of-range link is a corrupt chain.
FRESULT next_cluster(FATFS* fs, DWORD clst, DWORD* nxt) {
  DWORD v;
  FRESULT res = get_fat(fs, clst, &v);
  if (res != FR_OK) return res;
  if (v >= eoc_min(fs)) {
    *nxt = 0;
    return FR_OK;
  }
  if (!valid_cluster(fs, v)) return FR_INT_ERR;
  *nxt = v;
  return FR_OK;
}

void count_free(FATFS* fs, bool freed) {
  if (fs->free_clust != kUnknown) {
    if (freed) {
      if (fs->free_clust < fs->n_fatent - 2) ++fs->free_clust;
    } else if (fs->free_clust > 0) {
      --fs->free_clust;
    }
  }
  fs->fsi_flag = 1;
}

// Extend or start a chain. clst = 0 starts a new chain. *ncl = the next cluster (an existing
// link is followed), or 0 when the volume is full.
FRESULT create_chain(FATFS* fs, DWORD clst, DWORD* ncl) {
  FRESULT res;
  DWORD scl;
  if (clst == 0) {
    scl = fs->last_clust;
    if (!valid_cluster(fs, scl)) scl = 1;
  } else {
    DWORD v;
    if ((res = get_fat(fs, clst, &v)) != FR_OK) return res;
    if (v < eoc_min(fs)) {
      if (!valid_cluster(fs, v)) return FR_INT_ERR;
      *ncl = v;
      return FR_OK;
    }
    scl = clst;
  }
  *ncl = 0;
  if (fs->free_clust == 0) return FR_OK;
  DWORD nc = scl;
  bool found = false;
  for (DWORD n = 0; n < fs->n_fatent - 2; ++n) {
    if (++nc >= fs->n_fatent) nc = 2;
    DWORD v;
    if ((res = get_fat(fs, nc, &v)) != FR_OK) return res;
    if (v == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    if (fs->free_clust != 0) {  // the cached count was wrong; now it is known
      fs->free_clust = 0;
      fs->fsi_flag = 1;
    }
    return FR_OK;
  }
  if ((res = put_fat(fs, nc, eoc_mark(fs))) != FR_OK) return res;
  if (clst != 0 && (res = put_fat(fs, clst, nc)) != FR_OK) return res;
  fs->last_clust = nc;
  count_free(fs, false);
  *ncl = nc;
  return FR_OK;
}

// Free a chain from clst to its end.
FRESULT remove_chain(FATFS* fs, DWORD clst) {
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  for (DWORD n = 0; n < fs->n_fatent; ++n) {
    DWORD v;
    FRESULT res = get_fat(fs, clst, &v);
    if (res != FR_OK) return res;
    if (v == 0) break;  // already free: a chain that was cut short
    if ((res = put_fat(fs, clst, 0)) != FR_OK) return res;
    count_free(fs, true);
    if (v >= eoc_min(fs)) break;
    if (!valid_cluster(fs, v)) return FR_INT_ERR;
    clst = v;
  }
  return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sect != 0) {
    std::memset(fs->win, 0, kSS);
    st32(fs->win + FSI_LeadSig, 0x41615252u);
    st32(fs->win + FSI_StrucSig, 0x61417272u);
    st32(fs->win + FSI_Free_Count, fs->free_clust);
    DWORD nxt = valid_cluster(fs, fs->last_clust) ? fs->last_clust + 1 : kUnknown;
    if (nxt != kUnknown && nxt >= fs->n_fatent) nxt = 2;
    st32(fs->win + FSI_Nxt_Free, nxt);
    st32(fs->win + FSI_TrailSig, 0xAA550000u);
    fs->winsect = fs->fsi_sect;
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
      fs->winsect = kNoSector;
      return FR_DISK_ERR;
    }
  }
  fs->fsi_flag = 0;
  if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

// ---------------------------------------------------------------------------------------------
// Mount

int get_ldnumber(const TCHAR** path) {
  const TCHAR* p = *path;
  if (!p) return 0;
  if (p[0] >= '0' && p[0] <= '9' && p[1] == ':') {
    *path = p + 2;
    return p[0] - '0';
  }
  return 0;
}

bool is_pow2(DWORD v) { return v != 0 && (v & (v - 1)) == 0; }

// Does the window hold a FAT boot sector we can use?
bool is_fat_boot_sector(const BYTE* b) {
  if (ld16(b + BS_Signature) != 0xAA55) return false;
  if (b[BS_JmpBoot] != 0xEB && b[BS_JmpBoot] != 0xE9) return false;
  if (ld16(b + BPB_BytsPerSec) != kSS) return false;
  if (!is_pow2(b[BPB_SecPerClus])) return false;
  if (ld16(b + BPB_RsvdSecCnt) == 0) return false;
  if (b[BPB_NumFATs] != 1 && b[BPB_NumFATs] != 2) return false;
  return true;
}

FRESULT mount_bpb(FATFS* fs, DWORD bsect) {
  const BYTE* b = fs->win;
  const DWORD spc = b[BPB_SecPerClus];
  const DWORD rsvd = ld16(b + BPB_RsvdSecCnt);
  const DWORD nfats = b[BPB_NumFATs];
  const DWORD rootent = ld16(b + BPB_RootEntCnt);
  const DWORD tot = ld16(b + BPB_TotSec16) ? ld16(b + BPB_TotSec16) : ld32(b + BPB_TotSec32);
  const bool fat32_layout = ld16(b + BPB_FATSz16) == 0;
  const DWORD fatsz = fat32_layout ? ld32(b + BPB_FATSz32) : ld16(b + BPB_FATSz16);
  if (fatsz == 0 || rootent % kEntriesPerSector != 0) return FR_NO_FILESYSTEM;
  if (static_cast<uint64_t>(bsect) + tot > 0xFFFFFFFFull) return FR_NO_FILESYSTEM;
  const uint64_t sysect = rsvd + static_cast<uint64_t>(fatsz) * nfats + rootent / kEntriesPerSector;
  if (tot <= sysect) return FR_NO_FILESYSTEM;
  const DWORD nclst = static_cast<DWORD>((tot - sysect) / spc);
  if (nclst == 0) return FR_NO_FILESYSTEM;
  BYTE fmt;
  uint64_t fat_bytes;
  if (fat32_layout) {
    if (rootent != 0 || ld16(b + BPB_FSVer) != 0 || nclst > kMaxClusters32) return FR_NO_FILESYSTEM;
    fmt = FS_FAT32;
    fat_bytes = (static_cast<uint64_t>(nclst) + 2) * 4;
  } else {
    if (rootent == 0) return FR_NO_FILESYSTEM;
    if (nclst < 4085) {
      fmt = FS_FAT12;
      fat_bytes = ((static_cast<uint64_t>(nclst) + 2) * 3 + 1) / 2;
    } else if (nclst < 65525) {
      fmt = FS_FAT16;
      fat_bytes = (static_cast<uint64_t>(nclst) + 2) * 2;
    } else {
      return FR_NO_FILESYSTEM;
    }
  }
  if (static_cast<uint64_t>(fatsz) * kSS < fat_bytes) return FR_NO_FILESYSTEM;

  fs->csize = static_cast<BYTE>(spc);
  fs->n_fats = static_cast<BYTE>(nfats);
  fs->n_rootdir = static_cast<WORD>(rootent);
  fs->n_fatent = nclst + 2;
  fs->fsize = fatsz;
  fs->volbase = bsect;
  fs->n_vol = tot;
  fs->fatbase = bsect + rsvd;
  fs->database = bsect + static_cast<DWORD>(sysect);
  fs->dirbase = fat32_layout ? ld32(b + BPB_RootClus) : fs->fatbase + fatsz * nfats;
  fs->last_clust = 0;
  fs->free_clust = kUnknown;
  fs->fsi_flag = 0;
  fs->fsi_sect = 0;
  fs->fs_type = fmt;  // set now: the FAT helpers below depend on it
  if (fmt == FS_FAT32) {
    if (!valid_cluster(fs, fs->dirbase)) {
      fs->fs_type = 0;
      return FR_NO_FILESYSTEM;
    }
    const DWORD fsi = ld16(b + BPB_FSInfo);
    // FSInfo is a hint only: an unreadable or inconsistent one is ignored (the count is then
    // computed by the first f_getfree).
    if (fsi >= 1 && fsi < rsvd && load_window(fs, bsect + fsi) == FR_OK &&
        ld32(fs->win + FSI_LeadSig) == 0x41615252u && ld32(fs->win + FSI_StrucSig) == 0x61417272u &&
        ld32(fs->win + FSI_TrailSig) == 0xAA550000u) {
      fs->fsi_sect = bsect + fsi;
      const DWORD fc = ld32(fs->win + FSI_Free_Count);
      if (fc <= nclst) fs->free_clust = fc;
      const DWORD nf = ld32(fs->win + FSI_Nxt_Free);
      if (nf > 2 && nf < fs->n_fatent) fs->last_clust = nf - 1;
    }
  }
  fs->cdir = 0;
  if (++g_mount_seq == 0) g_mount_seq = 1;
  fs->id = g_mount_seq;
  return FR_OK;
}

FRESULT mount_volume(FATFS* fs) {
  fs->fs_type = 0;
  fs->drv = 0;
  fs->wflag = 0;
  fs->winsect = kNoSector;
  const DSTATUS stat = disk_initialize(fs->drv);
  if (stat & STA_NOINIT) return FR_NOT_READY;
  FRESULT res = load_window(fs, 0);
  if (res != FR_OK) return res;
  if (is_fat_boot_sector(fs->win)) return mount_bpb(fs, 0);
  if (ld16(fs->win + BS_Signature) != 0xAA55) return FR_NO_FILESYSTEM;
  // A partition table: the first of its four entries that holds a FAT volume.
  DWORD starts[4];
  for (UINT i = 0; i < 4; ++i) {
    const BYTE* pt = fs->win + MBR_Table + i * 16;
    starts[i] = pt[4] ? ld32(pt + 8) : 0;
  }
  for (UINT i = 0; i < 4; ++i) {
    if (starts[i] == 0) continue;
    res = load_window(fs, starts[i]);
    if (res == FR_DISK_ERR) return res;
    if (res == FR_OK && is_fat_boot_sector(fs->win)) return mount_bpb(fs, starts[i]);
  }
  return FR_NO_FILESYSTEM;
}

FRESULT find_volume(FATFS** rfs, const TCHAR** path, bool wmode) {
  *rfs = nullptr;
  if (get_ldnumber(path) != 0) return FR_INVALID_DRIVE;
  FATFS* fs = g_fs;
  if (!fs) return FR_NOT_ENABLED;
  *rfs = fs;
  if (fs->fs_type) {
    const DSTATUS stat = disk_status(fs->drv);
    if (!(stat & STA_NOINIT)) {
      if (wmode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
      return FR_OK;
    }
  }
  // Not mounted, or the drive was re-initialised: mount afresh (a new mount identity).
  FRESULT res = mount_volume(fs);
  if (res != FR_OK) return res;
  if (wmode && (disk_status(fs->drv) & STA_PROTECT)) return FR_WRITE_PROTECTED;
  return FR_OK;
}

FRESULT validate(FATFS* fs, DWORD id) {
  // Compare with the registered work area before touching it: the object may be stale.
  if (!fs || fs != g_fs || !fs->fs_type || fs->id != id) return FR_INVALID_OBJECT;
  if (disk_status(fs->drv) & STA_NOINIT) return FR_NOT_READY;
  return FR_OK;
}

// ---------------------------------------------------------------------------------------------
// Directories

DWORD ld_clust(const FATFS* fs, const BYTE* e) {
  DWORD c = ld16(e + DIR_FstClusLO);
  if (fs->fs_type == FS_FAT32) c |= static_cast<DWORD>(ld16(e + DIR_FstClusHI)) << 16;
  return c;
}

void st_clust(BYTE* e, DWORD c) {
  st16(e + DIR_FstClusLO, static_cast<WORD>(c));
  st16(e + DIR_FstClusHI, static_cast<WORD>(c >> 16));
}

// First cluster of a directory, 0 = root; anything else must be a cluster of the volume.
FRESULT dir_cluster(const FATFS* fs, const BYTE* e, DWORD* c) {
  *c = ld_clust(fs, e);
  if (*c != 0 && !valid_cluster(fs, *c)) return FR_INT_ERR;
  return FR_OK;
}

FRESULT dir_rewind(DIR* dp) {
  FATFS* fs = dp->fs;
  dp->index = 0;
  DWORD c = dp->sclust;
  if (c == 0 && fs->fs_type == FS_FAT32) c = fs->dirbase;
  if (c == 0) {
    dp->clust = 0;
    dp->sect = fs->dirbase;
    return FR_OK;
  }
  if (!valid_cluster(fs, c)) return FR_INT_ERR;
  dp->clust = c;
  dp->sect = clust2sect(fs, c);
  return FR_OK;
}

// Zero a freshly allocated cluster through the window, leaving the window on its first sector.
FRESULT clear_cluster(FATFS* fs, DWORD clst) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  std::memset(fs->win, 0, kSS);
  const DWORD s0 = clust2sect(fs, clst);
  for (DWORD i = 0; i < fs->csize; ++i) {
    fs->winsect = s0 + i;
    fs->wflag = 1;
    if ((res = sync_window(fs)) != FR_OK) return res;
  }
  fs->winsect = s0;
  return FR_OK;
}

// Advance to the next entry. FR_NO_FILE at the end of the directory (with stretch: FR_DENIED
// when the directory cannot grow).
FRESULT dir_next(DIR* dp, bool stretch) {
  FATFS* fs = dp->fs;
  const DWORD i = dp->index + 1;
  if (dp->sect == 0) return FR_NO_FILE;
  if (i >= kMaxDirEntries) return stretch ? FR_DENIED : FR_NO_FILE;
  if (i % kEntriesPerSector == 0) {
    if (dp->clust == 0) {  // fixed root directory of FAT12/16
      if (i >= fs->n_rootdir) {
        if (stretch) return FR_DENIED;
        dp->sect = 0;
        return FR_NO_FILE;
      }
      ++dp->sect;
    } else if ((i / kEntriesPerSector) % fs->csize == 0) {
      DWORD nxt;
      FRESULT res = next_cluster(fs, dp->clust, &nxt);
      if (res != FR_OK) return res;
      if (nxt == 0) {
        if (!stretch) {
          dp->sect = 0;
          return FR_NO_FILE;
        }
        if ((res = create_chain(fs, dp->clust, &nxt)) != FR_OK) return res;
        if (nxt == 0) return FR_DENIED;
        if ((res = clear_cluster(fs, nxt)) != FR_OK) return res;
      }
      dp->clust = nxt;
      dp->sect = clust2sect(fs, nxt);
    } else {
      ++dp->sect;
    }
  }
  dp->index = i;
  return FR_OK;
}

BYTE* dir_entry(DIR* dp) { return dp->fs->win + (dp->index % kEntriesPerSector) * kEntrySize; }

BYTE sfn_checksum(const BYTE* name) {
  BYTE sum = 0;
  for (UINT i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// Position of a found entry and, when long-name entries of the same name precede it, of the
// first of them (so that deleting the entry deletes them too).
struct Found {
  DIR lfn_start;
  bool has_lfn;
};

FRESULT dir_find(DIR* dp, const BYTE* name, Found* found) {
  FRESULT res = dir_rewind(dp);
  if (res != FR_OK) return res;
  DIR run_start{};
  BYTE run_ord = 0, run_sum = 0, run_len = 0;
  bool in_run = false;
  for (;;) {
    if ((res = move_window(dp->fs, dp->sect)) != FR_OK) return res;
    const BYTE* e = dir_entry(dp);
    const BYTE c = e[DIR_Name];
    if (c == 0) return FR_NO_FILE;
    const BYTE a = e[DIR_Attr] & AM_MASK;
    if (c != kDeleted && a == AM_LFN) {
      if (c & kLfnLast) {
        run_start = *dp;
        run_ord = c & 0x3F;
        run_sum = e[LDIR_Chksum];
        run_len = 1;
        in_run = true;
      } else if (in_run && e[LDIR_Chksum] == run_sum) {
        ++run_len;
      } else {
        in_run = false;
      }
    } else {
      if (c != kDeleted && !(a & AM_VOL) && std::memcmp(e, name, 11) == 0) {
        if (found) {
          found->has_lfn = in_run && run_len == run_ord && run_sum == sfn_checksum(e);
          found->lfn_start = run_start;
        }
        return FR_OK;
      }
      in_run = false;
    }
    if ((res = dir_next(dp, false)) != FR_OK) return res;
  }
}

// Next visible entry at or after the position: skips free and deleted slots, long-name
// entries and volume labels.
FRESULT dir_read(DIR* dp) {
  FRESULT res;
  while (dp->sect) {
    if ((res = move_window(dp->fs, dp->sect)) != FR_OK) return res;
    const BYTE* e = dir_entry(dp);
    const BYTE c = e[DIR_Name];
    if (c == 0) {
      dp->sect = 0;
      break;
    }
    if (c != kDeleted && !(e[DIR_Attr] & AM_VOL)) return FR_OK;
    res = dir_next(dp, false);
    if (res == FR_NO_FILE) break;
    if (res != FR_OK) return res;
  }
  dp->sect = 0;
  return FR_NO_FILE;
}

// Find a free slot (growing the directory when needed) and fill it as a new entry.
FRESULT dir_register(DIR* dp, const BYTE* name, BYTE attr, DWORD clst, DWORD tm) {
  FRESULT res = dir_rewind(dp);
  if (res != FR_OK) return res;
  for (;;) {
    if ((res = move_window(dp->fs, dp->sect)) != FR_OK) return res;
    const BYTE c = dir_entry(dp)[DIR_Name];
    if (c == 0 || c == kDeleted) break;
    res = dir_next(dp, true);
    if (res == FR_NO_FILE) return FR_DENIED;
    if (res != FR_OK) return res;
  }
  BYTE* e = dir_entry(dp);
  std::memset(e, 0, kEntrySize);
  std::memcpy(e + DIR_Name, name, 11);
  e[DIR_Attr] = attr;
  st32(e + DIR_CrtTime, tm);
  st16(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
  st32(e + DIR_WrtTime, tm);
  st_clust(e, clst);
  dp->fs->wflag = 1;
  return FR_OK;
}

void get_fileinfo(const BYTE* e, FILINFO* fno) {
  UINT j = 0;
  for (UINT i = 0; i < 8; ++i) {
    if (e[i] == ' ') continue;
    fno->fname[j++] = static_cast<TCHAR>(i == 0 && e[0] == 0x05 ? kDeleted : e[i]);  // 0xE5 is stored as 0x05
  }
  if (e[8] != ' ' || e[9] != ' ' || e[10] != ' ') {
    fno->fname[j++] = '.';
    for (UINT i = 8; i < 11; ++i) {
      if (e[i] != ' ') fno->fname[j++] = static_cast<TCHAR>(e[i]);
    }
  }
  fno->fname[j] = 0;
  fno->fattrib = e[DIR_Attr];
  fno->fsize = ld32(e + DIR_FileSize);
  fno->ftime = ld16(e + DIR_WrtTime);
  fno->fdate = ld16(e + DIR_WrtTime + 2);
}

void clear_fileinfo(FILINFO* fno) {
  fno->fname[0] = 0;
  fno->fattrib = 0;
  fno->fsize = 0;
  fno->fdate = 0;
  fno->ftime = 0;
}

// ---------------------------------------------------------------------------------------------
// Paths

bool is_sep(TCHAR c) { return c == '/' || c == '\\'; }
bool is_end(TCHAR c) { return static_cast<BYTE>(c) < 0x20; }

// One path segment as an 8.3 name (upper case, blank padded). Advances *path past the segment
// and its separators.
FRESULT create_name(const TCHAR** path, BYTE* name, BYTE* ns) {
  const TCHAR* p = *path;
  std::memset(name, ' ', 11);
  *ns = 0;
  if (p[0] == '.' && (is_sep(p[1]) || is_end(p[1]))) {
    name[0] = '.';
    *ns = NS_DOT;
    p += 1;
  } else if (p[0] == '.' && p[1] == '.' && (is_sep(p[2]) || is_end(p[2]))) {
    name[0] = name[1] = '.';
    *ns = NS_DOT;
    p += 2;
  } else {
    UINT i = 0, limit = 8;
    for (; !is_sep(*p) && !is_end(*p); ++p) {
      BYTE c = static_cast<BYTE>(*p);
      if (c == '.') {
        if (limit == 11 || i == 0) return FR_INVALID_NAME;
        i = 8;
        limit = 11;
        continue;
      }
      if (i >= limit) return FR_INVALID_NAME;
      if (c < 0x80 && std::strchr(" \"*+,:;<=>?[]|\x7F", static_cast<char>(c))) return FR_INVALID_NAME;
      if (c >= 'a' && c <= 'z') c = static_cast<BYTE>(c - 0x20);
      if (i == 0 && c == kDeleted) c = 0x05;  // 0xE5 as first character is stored as 0x05
      name[i++] = c;
    }
    if (name[0] == ' ') return FR_INVALID_NAME;
  }
  while (is_sep(*p)) ++p;
  if (is_end(*p)) *ns |= NS_LAST;
  *path = p;
  return FR_OK;
}

struct PathResult {
  BYTE name[11];  // last segment
  BYTE ns;        // its flags
  bool origin;    // the path names a directory itself (root or via dots), not an entry
  Found found;
};

// Follow a path from the root ("/...") or the current directory. On FR_OK the directory
// object is positioned at the entry of the last segment (or pr->origin is set and dp names
// the directory). On FR_NO_FILE dp is the directory that would hold the last segment.
FRESULT follow_path(DIR* dp, const TCHAR* path, PathResult* pr) {
  FATFS* fs = dp->fs;
  pr->origin = false;
  pr->ns = 0;
  pr->found.has_lfn = false;
  std::memset(pr->name, ' ', 11);
  if (is_sep(*path)) {
    while (is_sep(*path)) ++path;
    dp->sclust = 0;
  } else {
    dp->sclust = fs->cdir;
  }
  if (is_end(*path)) {
    pr->origin = true;
    return dir_rewind(dp);
  }
  for (;;) {
    FRESULT res = create_name(&path, pr->name, &pr->ns);
    if (res != FR_OK) return res;
    res = dir_find(dp, pr->name, &pr->found);
    if (res == FR_NO_FILE && (pr->ns & NS_DOT)) {
      // The root directory holds no dot entries: "." and ".." there stay at the root.
      dp->sclust = 0;
      if (!(pr->ns & NS_LAST)) continue;
      pr->origin = true;
      return dir_rewind(dp);
    }
    if (res != FR_OK) return (res == FR_NO_FILE && !(pr->ns & NS_LAST)) ? FR_NO_PATH : res;
    if (pr->ns & NS_LAST) return FR_OK;
    const BYTE* e = dir_entry(dp);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    DWORD c;
    if ((res = dir_cluster(fs, e, &c)) != FR_OK) return res;
    dp->sclust = c;
  }
}

// ---------------------------------------------------------------------------------------------
// Files

FRESULT file_error(FIL* fp, FRESULT res) {
  if (res == FR_DISK_ERR || res == FR_INT_ERR) fp->err = static_cast<BYTE>(res);
  return res;
}

FRESULT flush_buffer(FIL* fp) {
  if (!(fp->flag & FA__DIRTY)) return FR_OK;
  if (disk_write(fp->fs->drv, fp->buf, fp->dsect, 1) != RES_OK) return FR_DISK_ERR;
  fp->flag = static_cast<BYTE>(fp->flag & ~FA__DIRTY);
  return FR_OK;
}

// Make buf[] hold `sect`; `need_data` = false when none of the sector's old bytes will be kept.
FRESULT load_buffer(FIL* fp, DWORD sect, bool need_data) {
  if (fp->dsect == sect) return FR_OK;
  FRESULT res = flush_buffer(fp);
  if (res != FR_OK) return res;
  if (need_data && disk_read(fp->fs->drv, fp->buf, sect, 1) != RES_OK) {
    fp->dsect = 0;
    return FR_DISK_ERR;
  }
  fp->dsect = sect;
  return FR_OK;
}

// Sector holding byte fptr, given that fp->clust holds it (fptr not on a cluster boundary, or
// the cluster was just entered).
DWORD current_sector(const FIL* fp) {
  const FATFS* fs = fp->fs;
  return clust2sect(fs, fp->clust) + ((fp->fptr / kSS) & (fs->csize - 1u));
}

// ---------------------------------------------------------------------------------------------
// Formatting

struct Layout {
  BYTE type;
  DWORD spc, rsvd, fatsz, rootsec, nclst;
};

DWORD fat_bytes(BYTE type, DWORD nclst) {
  const uint64_t n = static_cast<uint64_t>(nclst) + 2;
  const uint64_t b = type == FS_FAT12 ? (n * 3 + 1) / 2 : type == FS_FAT16 ? n * 2 : n * 4;
  return static_cast<DWORD>(b);
}

bool plan(DWORD n_vol, DWORD spc, BYTE type, DWORD extra_rsvd, Layout* l) {
  l->type = type;
  l->spc = spc;
  l->rsvd = (type == FS_FAT32 ? 32u : 1u) + extra_rsvd;
  l->rootsec = type == FS_FAT32 ? 0u : 512u / kEntriesPerSector;
  if (n_vol <= l->rsvd + l->rootsec) return false;
  const DWORD upper = (n_vol - l->rsvd - l->rootsec) / spc;
  l->fatsz = (fat_bytes(type, upper) + kSS - 1) / kSS;
  const uint64_t sys = static_cast<uint64_t>(l->rsvd) + 2ull * l->fatsz + l->rootsec;
  if (n_vol <= sys) return false;
  l->nclst = static_cast<DWORD>((n_vol - sys) / spc);
  return l->nclst >= 1;
}

DWORD min_clusters(BYTE t) { return t == FS_FAT12 ? 1u : t == FS_FAT16 ? kMinClusters16 : kMinClusters32; }
DWORD max_clusters(BYTE t) { return t == FS_FAT12 ? kMaxClusters12 : t == FS_FAT16 ? kMaxClusters16 : kMaxClusters32; }
bool fits(const Layout& l) { return l.nclst >= min_clusters(l.type) && l.nclst <= max_clusters(l.type); }

// Lay out type `t` with its cluster count cut to the type's maximum by extra reserved sectors.
bool plan_clipped(DWORD n_vol, DWORD spc, BYTE t, Layout* l) {
  DWORD extra = 0;
  for (int k = 0; k < 8; ++k) {
    if (!plan(n_vol, spc, t, extra, l)) return false;
    if (l->nclst <= max_clusters(t)) return fits(*l) && l->rsvd <= 0xFFFF;
    extra += (l->nclst - max_clusters(t)) * spc;
  }
  return false;
}

// The FAT type follows from the cluster count that the layout leaves; where neither
// neighbouring type fits exactly, the smaller type is kept and its count cut to its maximum.
bool plan_any(DWORD n_vol, DWORD spc, Layout* l) {
  const DWORD raw = n_vol / spc;
  BYTE t = raw < 4085 ? FS_FAT12 : raw < 65525 ? FS_FAT16 : FS_FAT32;
  if (!plan(n_vol, spc, t, 0, l)) return false;
  if (fits(*l)) return true;
  if (l->nclst < min_clusters(t)) {
    const BYTE lower = static_cast<BYTE>(t - 1);
    if (!plan(n_vol, spc, lower, 0, l)) return false;
    if (fits(*l)) return true;
    return l->nclst > max_clusters(lower) && plan_clipped(n_vol, spc, lower, l);
  }
  if (t == FS_FAT32) return false;  // beyond the largest FAT32
  const BYTE higher = static_cast<BYTE>(t + 1);
  if (plan(n_vol, spc, higher, 0, l) && fits(*l)) return true;
  return plan_clipped(n_vol, spc, t, l);
}

// Default cluster size: the common FAT16 sizes up to 2 GiB, the common FAT32 sizes beyond.
DWORD auto_spc_small(DWORD n_vol) {
  DWORD spc = 1;
  for (DWORD limit = 65536; n_vol > limit && spc < 64; limit *= 2) spc *= 2;
  return spc;
}
DWORD auto_spc_fat32(DWORD n_vol) {
  if (n_vol <= 16777216u) return 8;   // up to 8 GiB: 4 KiB
  if (n_vol <= 33554432u) return 16;  // up to 16 GiB: 8 KiB
  if (n_vol <= 67108864u) return 32;  // up to 32 GiB: 16 KiB
  return 64;                          // 32 KiB
}

void chs(BYTE* p, DWORD lba) {
  const DWORD cyl = lba / (255u * 63u);
  if (cyl > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  const DWORD head = (lba / 63u) % 255u;
  const DWORD sec = lba % 63u + 1u;
  p[0] = static_cast<BYTE>(head);
  p[1] = static_cast<BYTE>(sec | ((cyl >> 2) & 0xC0));
  p[2] = static_cast<BYTE>(cyl);
}

FRESULT write_win(FATFS* fs, DWORD sect) {
  return disk_write(fs->drv, fs->win, sect, 1) == RES_OK ? FR_OK : FR_DISK_ERR;
}

}  // namespace

// =============================================================================================
// Public functions

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
  const TCHAR* p = path;
  if (get_ldnumber(&p) != 0) return FR_INVALID_DRIVE;
  // The old work area is forgotten without writing: its medium may have been exchanged.
  if (g_fs) g_fs->fs_type = 0;
  if (fs) {
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = kNoSector;
  }
  g_fs = fs;
  if (!fs || opt != 1) return FR_OK;
  FATFS* rfs;
  return find_volume(&rfs, &path, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
  if (!fp) return FR_INVALID_OBJECT;
  fp->fs = nullptr;
  if (!path) return FR_INVALID_NAME;
  mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW;
  const BYTE create = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, (mode & FA_WRITE) || create);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res == FR_OK && pr.origin) return FR_INVALID_NAME;
  bool created = false;
  if (create) {
    if (res == FR_NO_FILE) {
      res = dir_register(&dj, pr.name, 0, 0, get_fattime());
      created = true;
    } else if (res == FR_OK) {
      BYTE* e = dir_entry(&dj);
      if (e[DIR_Attr] & (AM_RDO | AM_DIR)) return FR_DENIED;
      if (mode & FA_CREATE_NEW) return FR_EXIST;
      if (mode & FA_CREATE_ALWAYS) {
        DWORD cl = ld_clust(fs, e);
        if (cl != 0 && !valid_cluster(fs, cl)) return FR_INT_ERR;
        const DWORD tm = get_fattime();
        st32(e + DIR_CrtTime, tm);
        e[DIR_Attr] = 0;
        st32(e + DIR_FileSize, 0);
        st_clust(e, 0);
        fs->wflag = 1;
        if (cl != 0) {
          const DWORD entry_sect = dj.sect;
          if ((res = remove_chain(fs, cl)) != FR_OK) return res;
          fs->last_clust = cl - 1;
          if ((res = move_window(fs, entry_sect)) != FR_OK) return res;
        }
        created = true;
      }
    }
  } else if (res == FR_OK) {
    const BYTE* e = dir_entry(&dj);
    if (e[DIR_Attr] & AM_DIR) return FR_NO_FILE;
    if ((mode & FA_WRITE) && (e[DIR_Attr] & AM_RDO)) return FR_DENIED;
  }
  if (res != FR_OK) return res;
  if ((res = move_window(fs, dj.sect)) != FR_OK) return res;
  const BYTE* e = dir_entry(&dj);
  const DWORD sclust = ld_clust(fs, e);
  if (sclust != 0 && !valid_cluster(fs, sclust)) return FR_INT_ERR;
  fp->dir_sect = dj.sect;
  fp->dir_index = static_cast<WORD>(dj.index % kEntriesPerSector);
  std::memcpy(fp->dir_name, e, 11);
  fp->sclust = sclust;
  fp->fsize = ld32(e + DIR_FileSize);
  fp->fptr = 0;
  fp->clust = 0;
  fp->dsect = 0;
  fp->err = 0;
  fp->flag = static_cast<BYTE>(mode | (created ? FA__WRITTEN : 0));
  // A new entry goes to the medium at once, so the file exists even if it is never closed.
  if (created && (res = sync_window(fs)) != FR_OK) return res;
  fp->id = fs->id;
  fp->fs = fs;
  return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  if (br) *br = 0;
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = validate(fp->fs, fp->id);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  if (!br || (!buff && btr)) return FR_INVALID_PARAMETER;
  FATFS* fs = fp->fs;
  BYTE* out = static_cast<BYTE*>(buff);
  const DWORD remain = fp->fsize - fp->fptr;
  if (fp->fptr > fp->fsize) btr = 0;
  else if (btr > remain) btr = remain;
  while (btr > 0) {
    if (fp->fptr % kSS == 0) {
      const DWORD csect = (fp->fptr / kSS) & (fs->csize - 1u);
      if (csect == 0) {  // entering a new cluster
        DWORD c;
        if (fp->fptr == 0) {
          c = fp->sclust;
        } else if ((res = next_cluster(fs, fp->clust, &c)) != FR_OK) {
          return file_error(fp, res);
        }
        if (!valid_cluster(fs, c)) return file_error(fp, FR_INT_ERR);  // chain shorter than the size
        fp->clust = c;
      }
      const DWORD sect = current_sector(fp);
      DWORD cc = btr / kSS;
      if (cc > 0) {  // whole sectors straight into the caller's buffer
        if (csect + cc > fs->csize) cc = fs->csize - csect;
        if (disk_read(fs->drv, out, sect, cc) != RES_OK) return file_error(fp, FR_DISK_ERR);
        // The file's own buffer may hold newer data of one of these sectors.
        if ((fp->flag & FA__DIRTY) && fp->dsect >= sect && fp->dsect - sect < cc)
          std::memcpy(out + (fp->dsect - sect) * kSS, fp->buf, kSS);
        const UINT n = cc * kSS;
        out += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
        continue;
      }
    } else if (fp->clust == 0) {
      return file_error(fp, FR_INT_ERR);
    }
    if ((res = load_buffer(fp, current_sector(fp), true)) != FR_OK) return file_error(fp, res);
    const UINT ofs = fp->fptr % kSS;
    UINT n = kSS - ofs;
    if (n > btr) n = btr;
    std::memcpy(out, fp->buf + ofs, n);
    out += n;
    fp->fptr += n;
    *br += n;
    btr -= n;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  if (bw) *bw = 0;
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = validate(fp->fs, fp->id);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (!bw || (!buff && btw)) return FR_INVALID_PARAMETER;
  FATFS* fs = fp->fs;
  const BYTE* in = static_cast<const BYTE*>(buff);
  if (fp->fptr + btw < fp->fptr) btw = 0xFFFFFFFFu - fp->fptr;  // files end below 4 GiB
  while (btw > 0) {
    if (fp->fptr % kSS == 0) {
      const DWORD csect = (fp->fptr / kSS) & (fs->csize - 1u);
      if (csect == 0) {
        DWORD c;
        if (fp->fptr == 0) {
          c = fp->sclust;
          if (c == 0) {
            if ((res = create_chain(fs, 0, &c)) != FR_OK) return file_error(fp, res);
            fp->sclust = c;
          }
        } else if ((res = create_chain(fs, fp->clust, &c)) != FR_OK) {
          return file_error(fp, res);
        }
        if (c == 0) break;  // volume full: a short write
        fp->clust = c;
      }
      const DWORD sect = current_sector(fp);
      DWORD cc = btw / kSS;
      if (cc > 0) {
        if (csect + cc > fs->csize) cc = fs->csize - csect;
        if (disk_write(fs->drv, in, sect, cc) != RES_OK) return file_error(fp, FR_DISK_ERR);
        // Keep the file's buffer equal to the medium if it holds one of these sectors.
        if (fp->dsect >= sect && fp->dsect - sect < cc) {
          std::memcpy(fp->buf, in + (fp->dsect - sect) * kSS, kSS);
          fp->flag = static_cast<BYTE>(fp->flag & ~FA__DIRTY);
        }
        const UINT n = cc * kSS;
        in += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
        fp->flag |= FA__WRITTEN;
        continue;
      }
    } else if (fp->clust == 0) {
      return file_error(fp, FR_INT_ERR);
    }
    const DWORD sect = current_sector(fp);
    const bool keep_old = (fp->fptr & ~(kSS - 1u)) < fp->fsize;
    if ((res = load_buffer(fp, sect, keep_old)) != FR_OK) return file_error(fp, res);
    const UINT ofs = fp->fptr % kSS;
    UINT n = kSS - ofs;
    if (n > btw) n = btw;
    std::memcpy(fp->buf + ofs, in, n);
    fp->flag |= FA__DIRTY | FA__WRITTEN;
    in += n;
    fp->fptr += n;
    *bw += n;
    btw -= n;
    if (fp->fptr > fp->fsize) fp->fsize = fp->fptr;
  }
  return FR_OK;
}

FRESULT f_sync(FIL* fp) {
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = validate(fp->fs, fp->id);
  if (res != FR_OK) return res;
  if (!(fp->flag & (FA__WRITTEN | FA__DIRTY))) return FR_OK;
  FATFS* fs = fp->fs;
  // The entry must still be this file's: it may have been deleted while the file was open,
  // and then its clusters may belong to another file, so nothing is written.
  if ((res = move_window(fs, fp->dir_sect)) != FR_OK) return file_error(fp, res);
  BYTE* e = fs->win + fp->dir_index * kEntrySize;
  if (std::memcmp(e, fp->dir_name, 11) != 0 || (e[DIR_Attr] & AM_DIR)) return file_error(fp, FR_INT_ERR);
  if ((res = flush_buffer(fp)) != FR_OK) return file_error(fp, res);
  if (fp->flag & FA__WRITTEN) {
    const DWORD tm = get_fattime();
    e[DIR_Attr] |= AM_ARC;
    st32(e + DIR_FileSize, fp->fsize);
    st_clust(e, fp->sclust);
    st32(e + DIR_WrtTime, tm);
    st16(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    fs->wflag = 1;
    fp->flag = static_cast<BYTE>(fp->flag & ~FA__WRITTEN);
  }
  return file_error(fp, sync_fs(fs));
}

FRESULT f_close(FIL* fp) {
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = f_sync(fp);
  if (res != FR_OK) return res;
  fp->fs = nullptr;
  return FR_OK;
}

FRESULT f_lseek(FIL* fp, DWORD ofs) {
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = validate(fp->fs, fp->id);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  FATFS* fs = fp->fs;
  const bool writable = fp->flag & FA_WRITE;
  if (ofs > fp->fsize && !writable) ofs = fp->fsize;
  const DWORD ifptr = fp->fptr;
  const DWORD bcs = static_cast<DWORD>(fs->csize) * kSS;
  fp->fptr = 0;
  if (ofs > 0) {
    DWORD clst;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
      // Forward within or beyond the current cluster: continue from it.
      fp->fptr = (ifptr - 1) & ~(bcs - 1);
      ofs -= fp->fptr;
      clst = fp->clust;
    } else {
      clst = fp->sclust;
      if (clst == 0 && writable) {
        if ((res = create_chain(fs, 0, &clst)) != FR_OK) return file_error(fp, res);
        fp->sclust = clst;
      }
      fp->clust = clst;
    }
    if (clst != 0) {
      if (!valid_cluster(fs, clst)) return file_error(fp, FR_INT_ERR);
      while (ofs > bcs) {
        DWORD nxt;
        if (writable) {
          if ((res = create_chain(fs, clst, &nxt)) != FR_OK) return file_error(fp, res);
          if (nxt == 0) {  // volume full: the position stops at the end of the last cluster
            ofs = bcs;
            break;
          }
        } else {
          if ((res = next_cluster(fs, clst, &nxt)) != FR_OK) return file_error(fp, res);
          if (nxt == 0) return file_error(fp, FR_INT_ERR);  // chain shorter than the size
        }
        clst = nxt;
        fp->clust = clst;
        fp->fptr += bcs;
        ofs -= bcs;
      }
      fp->fptr += ofs;
    } else if (fp->fsize > 0) {
      return file_error(fp, FR_INT_ERR);  // a size without data
    }  // else: no cluster could be allocated (volume full), the position stays at 0
  }
  if (fp->fptr > fp->fsize) {
    fp->fsize = fp->fptr;
    fp->flag |= FA__WRITTEN;
  }
  return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
  if (!fp) return FR_INVALID_OBJECT;
  FRESULT res = validate(fp->fs, fp->id);
  if (res != FR_OK) return res;
  if (fp->err) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  if (fp->fptr >= fp->fsize) return FR_OK;
  FATFS* fs = fp->fs;
  // Write the buffer while its cluster still belongs to the file, then forget it.
  if ((res = flush_buffer(fp)) != FR_OK) return file_error(fp, res);
  fp->dsect = 0;
  fp->fsize = fp->fptr;
  fp->flag |= FA__WRITTEN;
  if (fp->fptr == 0) {
    if (fp->sclust != 0) {
      res = remove_chain(fs, fp->sclust);
      fp->sclust = 0;
      fp->clust = 0;
    }
  } else {
    DWORD nxt;
    res = next_cluster(fs, fp->clust, &nxt);
    if (res == FR_OK && nxt != 0) {
      res = put_fat(fs, fp->clust, eoc_mark(fs));
      if (res == FR_OK) res = remove_chain(fs, nxt);
    }
  }
  return file_error(fp, res);
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
  if (!dp) return FR_INVALID_OBJECT;
  dp->fs = nullptr;
  if (!path) return FR_INVALID_NAME;
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, false);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res == FR_NO_FILE) return FR_NO_PATH;
  if (res != FR_OK) return res;
  if (!pr.origin) {
    const BYTE* e = dir_entry(&dj);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    if ((res = dir_cluster(fs, e, &dj.sclust)) != FR_OK) return res;
  }
  if ((res = dir_rewind(&dj)) != FR_OK) return res;
  dj.id = fs->id;
  *dp = dj;
  return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
  if (!dp) return FR_INVALID_OBJECT;
  FRESULT res = validate(dp->fs, dp->id);
  if (res != FR_OK) return res;
  dp->fs = nullptr;
  return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  if (!dp) return FR_INVALID_OBJECT;
  FRESULT res = validate(dp->fs, dp->id);
  if (res != FR_OK) return res;
  if (!fno) return dir_rewind(dp);
  // A restored copy is checked like anything else that addresses the medium.
  if (dp->sect != 0 && dp->clust != 0 && !valid_cluster(dp->fs, dp->clust)) return FR_INT_ERR;
  res = dir_read(dp);
  if (res == FR_NO_FILE) {
    clear_fileinfo(fno);
    return FR_OK;
  }
  if (res != FR_OK) return res;
  get_fileinfo(dir_entry(dp), fno);
  res = dir_next(dp, false);
  if (res == FR_NO_FILE) {
    dp->sect = 0;
    res = FR_OK;
  }
  return res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
  if (!path) return FR_INVALID_NAME;
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, false);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res != FR_OK) return res;
  if (pr.origin) return FR_INVALID_NAME;
  if (fno) get_fileinfo(dir_entry(&dj), fno);
  return FR_OK;
}

FRESULT f_chdir(const TCHAR* path) {
  if (!path) return FR_INVALID_NAME;
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, false);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res == FR_NO_FILE) return FR_NO_PATH;
  if (res != FR_OK) return res;
  if (pr.origin) {
    fs->cdir = dj.sclust;
    return FR_OK;
  }
  const BYTE* e = dir_entry(&dj);
  if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
  DWORD c;
  if ((res = dir_cluster(fs, e, &c)) != FR_OK) return res;
  fs->cdir = c;
  return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
  if (!path) return FR_INVALID_NAME;
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, true);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res == FR_OK) return FR_EXIST;
  if (res != FR_NO_FILE) return res;
  DWORD dcl;
  if ((res = create_chain(fs, 0, &dcl)) != FR_OK) return res;
  if (dcl == 0) return FR_DENIED;
  const DWORD tm = get_fattime();
  res = clear_cluster(fs, dcl);
  if (res == FR_OK) {
    // "." and ".." in the first sector (still in the window). ".." of a directory in the
    // root holds 0, also on FAT32.
    BYTE* e = fs->win;
    std::memset(e, ' ', 11);
    e[0] = '.';
    e[DIR_Attr] = AM_DIR;
    st32(e + DIR_CrtTime, tm);
    st16(e + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
    st32(e + DIR_WrtTime, tm);
    st_clust(e, dcl);
    std::memcpy(e + kEntrySize, e, kEntrySize);
    e[kEntrySize + 1] = '.';
    DWORD parent = dj.sclust;
    if (fs->fs_type == FS_FAT32 && parent == fs->dirbase) parent = 0;
    st_clust(e + kEntrySize, parent);
    fs->wflag = 1;
    res = dir_register(&dj, pr.name, AM_DIR, dcl, tm);
  }
  if (res != FR_OK) {
    remove_chain(fs, dcl);
    sync_fs(fs);
    return res;
  }
  return sync_fs(fs);
}

FRESULT f_unlink(const TCHAR* path) {
  if (!path) return FR_INVALID_NAME;
  FATFS* fs;
  FRESULT res = find_volume(&fs, &path, true);
  if (res != FR_OK) return res;
  DIR dj{};
  dj.fs = fs;
  PathResult pr;
  res = follow_path(&dj, path, &pr);
  if (res != FR_OK) return res;
  if (pr.origin || (pr.ns & NS_DOT)) return FR_INVALID_NAME;
  const BYTE* e = dir_entry(&dj);
  const BYTE attr = e[DIR_Attr];
  if (attr & AM_RDO) return FR_DENIED;
  DWORD dclst = ld_clust(fs, e);
  if (dclst != 0 && !valid_cluster(fs, dclst)) return FR_INT_ERR;
  if (attr & AM_DIR) {
    if (dclst == 0) return FR_INT_ERR;  // a subdirectory always has a cluster
    if (dclst == fs->cdir) return FR_DENIED;
    DIR sub{};
    sub.fs = fs;
    sub.sclust = dclst;
    if ((res = dir_rewind(&sub)) != FR_OK) return res;
    for (;;) {
      res = dir_read(&sub);
      if (res == FR_NO_FILE) break;
      if (res != FR_OK) return res;
      const BYTE* se = dir_entry(&sub);
      const bool dot = se[0] == '.' && (se[1] == ' ' || (se[1] == '.' && se[2] == ' '));
      if (!dot) return FR_DENIED;
      res = dir_next(&sub, false);
      if (res == FR_NO_FILE) break;
      if (res != FR_OK) return res;
    }
  }
  // Mark the entry, and the long-name entries that belong to it, as deleted.
  DIR d = pr.found.has_lfn ? pr.found.lfn_start : dj;
  for (DWORD n = 0; n < 64; ++n) {
    if ((res = move_window(fs, d.sect)) != FR_OK) return res;
    dir_entry(&d)[DIR_Name] = kDeleted;
    fs->wflag = 1;
    if (d.index == dj.index) break;
    if ((res = dir_next(&d, false)) != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
  }
  if (dclst != 0 && (res = remove_chain(fs, dclst)) != FR_OK) return res;
  return sync_fs(fs);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
  FATFS* fs;
  const TCHAR* p = path ? path : "";
  FRESULT res = find_volume(&fs, &p, false);
  if (res != FR_OK) return res;
  if (fatfs) *fatfs = fs;
  if (fs->free_clust > fs->n_fatent - 2) {
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
      for (DWORD c = 2; c < fs->n_fatent; ++c) {
        DWORD v;
        if ((res = get_fat(fs, c, &v)) != FR_OK) return res;
        if (v == 0) ++n;
      }
    } else {
      const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
      for (DWORD c = 2; c < fs->n_fatent; ++c) {
        const DWORD byte = c * width;
        if ((res = move_window(fs, fs->fatbase + byte / kSS)) != FR_OK) return res;
        const BYTE* q = fs->win + byte % kSS;
        const DWORD v = width == 2 ? ld16(q) : (ld32(q) & 0x0FFFFFFFu);
        if (v == 0) ++n;
      }
    }
    fs->free_clust = n;
    fs->fsi_flag = 1;
  }
  if (nclst) *nclst = fs->free_clust;
  return FR_OK;
}

FRESULT f_mkfs(const TCHAR* path, BYTE sfd, UINT au) {
  const TCHAR* p = path ? path : "";
  if (get_ldnumber(&p) != 0) return FR_INVALID_DRIVE;
  FATFS* fs = g_fs;
  if (!fs) return FR_NOT_ENABLED;
  if (sfd > 1) return FR_INVALID_PARAMETER;
  DWORD spc = 0;
  if (au != 0) {
    if (!is_pow2(au)) return FR_INVALID_PARAMETER;
    if (au <= 128) spc = au;                                         // in sectors
    else if (au >= kSS && au <= 128u * kSS) spc = au / kSS;          // in bytes
    else return FR_INVALID_PARAMETER;
  }
  // Every open object of the volume becomes invalid; the next access mounts the new volume.
  fs->fs_type = 0;
  fs->wflag = 0;
  fs->winsect = kNoSector;
  fs->drv = 0;
  const DSTATUS stat = disk_initialize(fs->drv);
  if (stat & STA_NOINIT) return FR_NOT_READY;
  if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
  DWORD n_disk = 0;  // the card driver answers this query only
  if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &n_disk) != RES_OK || n_disk == 0) return FR_DISK_ERR;
  const DWORD b_vol = sfd ? 0u : 63u;
  if (n_disk <= b_vol || n_disk - b_vol < 128) return FR_MKFS_ABORTED;
  const DWORD n_vol = n_disk - b_vol;

  Layout l{};
  bool ok;
  if (spc != 0) {
    ok = plan_any(n_vol, spc, &l);
  } else {
    ok = false;
    if (n_vol <= 4194304u) {  // up to 2 GiB: FAT12/16 with the smallest common cluster size
      ok = plan_any(n_vol, auto_spc_small(n_vol), &l) && l.type != FS_FAT32 && l.rsvd == 1;
    }
    if (!ok) ok = plan_any(n_vol, auto_spc_fat32(n_vol), &l);
  }
  if (!ok) return FR_MKFS_ABORTED;

  const DWORD vsn = get_fattime();
  FRESULT res;
  BYTE* w = fs->win;
  if (!sfd) {  // partition table with one primary partition over the rest of the disk
    std::memset(w, 0, kSS);
    BYTE* pt = w + MBR_Table;
    pt[0] = 0x00;
    chs(pt + 1, b_vol);
    pt[4] = l.type == FS_FAT12 ? 0x01 : l.type == FS_FAT16 ? (n_vol < 65536 ? 0x04 : 0x06) : 0x0C;
    chs(pt + 5, n_disk - 1);
    st32(pt + 8, b_vol);
    st32(pt + 12, n_vol);
    st16(w + BS_Signature, 0xAA55);
    if ((res = write_win(fs, 0)) != FR_OK) return res;
  }

  // Boot sector.
  std::memset(w, 0, kSS);
  const bool f32 = l.type == FS_FAT32;
  w[BS_JmpBoot] = 0xEB;
  w[BS_JmpBoot + 1] = f32 ? 0x58 : 0x3C;
  w[BS_JmpBoot + 2] = 0x90;
  std::memcpy(w + BS_OEMName, "MSWIN4.1", 8);
  st16(w + BPB_BytsPerSec, kSS);
  w[BPB_SecPerClus] = static_cast<BYTE>(l.spc);
  st16(w + BPB_RsvdSecCnt, static_cast<WORD>(l.rsvd));
  w[BPB_NumFATs] = 2;
  st16(w + BPB_RootEntCnt, static_cast<WORD>(l.rootsec * kEntriesPerSector));
  if (!f32 && n_vol < 65536) st16(w + BPB_TotSec16, static_cast<WORD>(n_vol));
  else st32(w + BPB_TotSec32, n_vol);
  w[BPB_Media] = 0xF8;
  st16(w + BPB_SecPerTrk, 63);
  st16(w + BPB_NumHeads, 255);
  st32(w + BPB_HiddSec, b_vol);
  if (f32) {
    st32(w + BPB_FATSz32, l.fatsz);
    st16(w + BPB_ExtFlags, 0);
    st16(w + BPB_FSVer, 0);
    st32(w + BPB_RootClus, 2);
    st16(w + BPB_FSInfo, 1);
    st16(w + BPB_BkBootSec, 6);
    w[BS32_DrvNum] = 0x80;
    w[BS32_BootSig] = 0x29;
    st32(w + BS32_VolID, vsn);
    std::memcpy(w + BS32_VolLab, "NO NAME    ", 11);
    std::memcpy(w + BS32_FilSysType, "FAT32   ", 8);
  } else {
    st16(w + BPB_FATSz16, static_cast<WORD>(l.fatsz));
    w[BS_DrvNum] = 0x80;
    w[BS_BootSig] = 0x29;
    st32(w + BS_VolID, vsn);
    std::memcpy(w + BS_VolLab, "NO NAME    ", 11);
    std::memcpy(w + BS_FilSysType, l.type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
  }
  // Boot code: "int 18h" (no bootable system) at the jump target.
  const UINT code = f32 ? 0x5A : 0x3E;
  w[code] = 0xCD;
  w[code + 1] = 0x18;
  st16(w + BS_Signature, 0xAA55);
  if ((res = write_win(fs, b_vol)) != FR_OK) return res;
  if (f32) {
    if ((res = write_win(fs, b_vol + 6)) != FR_OK) return res;  // backup boot sector
    std::memset(w, 0, kSS);
    st32(w + FSI_LeadSig, 0x41615252u);
    st32(w + FSI_StrucSig, 0x61417272u);
    st32(w + FSI_Free_Count, l.nclst - 1);  // cluster 2 holds the root directory
    st32(w + FSI_Nxt_Free, 3);
    st32(w + FSI_TrailSig, 0xAA550000u);
    if ((res = write_win(fs, b_vol + 1)) != FR_OK) return res;
    if ((res = write_win(fs, b_vol + 7)) != FR_OK) return res;
  }

  // FAT copies: entries 0 and 1 (and the root directory's cluster on FAT32), the rest free.
  const DWORD fat0 = b_vol + l.rsvd;
  for (DWORD copy = 0; copy < 2; ++copy) {
    for (DWORD s = 0; s < l.fatsz; ++s) {
      std::memset(w, 0, kSS);
      if (s == 0) {
        if (l.type == FS_FAT12) {
          st32(w, 0x00FFFFF8u);
        } else if (l.type == FS_FAT16) {
          st32(w, 0xFFFFFFF8u);
        } else {
          st32(w, 0x0FFFFFF8u);
          st32(w + 4, 0x0FFFFFFFu);
          st32(w + 8, 0x0FFFFFFFu);
        }
      }
      if ((res = write_win(fs, fat0 + copy * l.fatsz + s)) != FR_OK) return res;
    }
  }
  // Root directory: the fixed region, or cluster 2 on FAT32.
  std::memset(w, 0, kSS);
  const DWORD root = fat0 + 2 * l.fatsz;
  const DWORD root_sects = f32 ? l.spc : l.rootsec;
  for (DWORD s = 0; s < root_sects; ++s) {
    if ((res = write_win(fs, root + s)) != FR_OK) return res;
  }
  return disk_ioctl(fs->drv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}
