// libFuzzer target: mounts mutated card images and walks, reads and changes them. Every
// outcome must be an ordinary result code: no crash, no hang, no access out of bounds.
//
// The images start from three volumes the layer formats and fills at start-up (FAT12, a
// partitioned FAT16 and FAT32, with long-name entries and a label added by hand); an input
// picks one and patches bytes of the sectors that hold data (boot sector, FSInfo, FATs,
// directories, file data). Writes go to an overlay that is dropped after each input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "platform/fatfs/diskio.h"
#include "platform/fatfs/ff.h"

namespace {

using Sector = std::vector<uint8_t>;
struct Image {
  uint32_t sectors;
  std::map<uint32_t, Sector> data;
  std::vector<uint32_t> used;  // sectors holding data, the targets of the patches
};

Image g_images[3];
Image* g_base = nullptr;
std::map<uint32_t, Sector> g_overlay;
constexpr size_t kMaxOverlay = 8192;

const uint8_t* lookup(uint32_t s) {
  static const Sector zero(512, 0);
  auto o = g_overlay.find(s);
  if (o != g_overlay.end()) return o->second.data();
  auto b = g_base->data.find(s);
  return b != g_base->data.end() ? b->second.data() : zero.data();
}

uint8_t* writable(uint32_t s) {
  auto o = g_overlay.find(s);
  if (o != g_overlay.end()) return o->second.data();
  if (g_overlay.size() >= kMaxOverlay) return nullptr;
  const uint8_t* src = lookup(s);
  Sector& d = g_overlay[s];
  d.assign(src, src + 512);
  return d.data();
}

DWORD g_time = (44u << 25) | (5u << 21) | (17u << 16);

void build(Image& img, uint32_t sectors, BYTE sfd, UINT au) {
  g_base = &img;
  img.sectors = sectors;
  g_overlay.clear();
  static FATFS fs;
  f_mount(&fs, "", 0);
  f_mkfs("", sfd, au);
  f_mkdir("/LOGDATA");
  f_mkdir("/LOGDATA/2025_12");
  f_mkdir("/LOGDATA/2025_12/01");
  f_mkdir("/LOGEVENT");
  FIL f;
  static uint8_t buf[9000];
  for (size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<uint8_t>(i * 7);
  const char* files[] = {"/LOGDATA/2025_12/01/00.SDL", "/LOGEVENT/120000.TXT", "/A.TXT", "/B.BIN"};
  UINT n = 0;
  for (int k = 0; k < 4; ++k) {
    if (f_open(&f, files[k], FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
      f_write(&f, buf, 1000u + 2500u * static_cast<UINT>(k), &n);
      f_close(&f);
    }
  }
  for (int k = 0; k < 40; ++k) {  // a directory over several clusters
    char name[32];
    std::snprintf(name, sizeof name, "/LOGDATA/2025_12/01/F%02d.SDL", k);
    if (f_open(&f, name, FA_WRITE | FA_CREATE_NEW) == FR_OK) f_close(&f);
  }
  f_mount(nullptr, "", 0);
  // Hand-made entries the layer never writes: a label and a long name before "A.TXT".
  FATFS probe{};
  f_mount(&probe, "", 1);
  DIR d;
  if (f_opendir(&d, "/") == FR_OK) {
    const uint32_t root = probe.fs_type == FS_FAT32 ? probe.database + (probe.dirbase - 2) * probe.csize : probe.dirbase;
    uint8_t* s = writable(root);
    if (s) {
      // Shift the first entries down by two slots and put the label and a long name first.
      std::memmove(s + 64, s, 512 - 64);
      std::memset(s, 0, 64);
      std::memcpy(s, "FUZZLABEL  ", 11);
      s[11] = AM_VOL;
      s[32] = 0x41;
      s[32 + 11] = AM_LFN;
      s[32 + 1] = 'x';
    }
  }
  f_mount(nullptr, "", 0);
  for (auto& [k, v] : g_overlay) img.data[k] = v;
  g_overlay.clear();
  for (auto& [k, v] : img.data) {
    bool nonzero = false;
    for (uint8_t b : v) nonzero |= b != 0;
    if (nonzero) img.used.push_back(k);
  }
}

void walk(const char* path, int depth, int* budget) {
  DIR d;
  if (depth > 6 || f_opendir(&d, path) != FR_OK) return;
  FILINFO fi;
  for (int k = 0; k < 400 && --*budget > 0; ++k) {
    if (f_readdir(&d, &fi) != FR_OK || fi.fname[0] == 0) break;
    if (fi.fname[0] == '.') continue;
    char child[256];
    std::snprintf(child, sizeof child, "%s/%s", path[1] ? path : "", fi.fname);
    if (fi.fattrib & AM_DIR) {
      const DIR saved = d;
      walk(child, depth + 1, budget);
      d = saved;
      continue;
    }
    FIL f;
    if (f_open(&f, child, FA_READ) != FR_OK) continue;
    static uint8_t buf[4096];
    UINT br = 0;
    for (int r = 0; r < 16; ++r) {
      if (f_read(&f, buf, sizeof buf, &br) != FR_OK || br == 0) break;
    }
    f_lseek(&f, f.fsize / 2);
    f_read(&f, buf, 100, &br);
    f_close(&f);
    f_stat(child, &fi);
  }
}

void change(const uint8_t* data, size_t size) {
  FIL f;
  UINT n = 0;
  static uint8_t buf[5000];
  std::memset(buf, 0x5A, sizeof buf);
  if (f_open(&f, "/FUZZ.TXT", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
    f_write(&f, buf, size % 2 ? 5000 : 700, &n);
    f_lseek(&f, 300);
    f_truncate(&f);
    f_close(&f);
  }
  f_mkdir("/FZD");
  f_mkdir("/LOGDATA/2025_12/02");
  if (f_open(&f, "/LOGDATA/2025_12/01/00.SDL", FA_WRITE | FA_OPEN_ALWAYS) == FR_OK) {
    f_lseek(&f, f.fsize);
    f_write(&f, data, static_cast<UINT>(size > 600 ? 600 : size), &n);
    f_sync(&f);
    f_close(&f);
  }
  f_unlink("/B.BIN");
  f_unlink("/LOGEVENT/120000.TXT");
  f_unlink("/LOGEVENT");
  f_unlink("/LOGDATA/2025_12/01/F03.SDL");
  f_chdir("/LOGDATA/2025_12");
  f_unlink("01");
  f_chdir("..");
  DWORD nfree;
  FATFS* pfs;
  f_getfree("", &nfree, &pfs);
}

}  // namespace

DSTATUS disk_initialize(BYTE) { return g_base ? 0 : STA_NOINIT; }
DSTATUS disk_status(BYTE) { return g_base ? 0 : STA_NOINIT; }
DRESULT disk_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
  if (!g_base || count == 0 || static_cast<uint64_t>(sector) + count > g_base->sectors) return RES_PARERR;
  for (UINT i = 0; i < count; ++i) std::memcpy(buff + i * 512u, lookup(sector + i), 512);
  return RES_OK;
}
DRESULT disk_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
  if (!g_base || count == 0 || static_cast<uint64_t>(sector) + count > g_base->sectors) return RES_PARERR;
  for (UINT i = 0; i < count; ++i) {
    uint8_t* d = writable(sector + i);
    if (!d) return RES_PARERR;
    std::memcpy(d, buff + i * 512u, 512);
  }
  return RES_OK;
}
DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
  if (cmd == GET_SECTOR_COUNT && g_base) std::memcpy(buff, &g_base->sectors, 4);
  return RES_OK;
}
DWORD get_fattime(void) { return g_time; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  build(g_images[0], 2048, 1, 0);     // FAT12, 1 MiB
  build(g_images[1], 16384, 0, 0);    // FAT16, 8 MiB, partitioned
  build(g_images[2], 70000, 1, 512);  // FAT32, 512-byte clusters
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_base = &g_images[data[0] % 3];
  g_overlay.clear();
  size_t i = 1;
  while (i + 5 <= size) {
    const uint32_t which = static_cast<uint32_t>(data[i] | data[i + 1] << 8);
    const uint32_t ofs = static_cast<uint32_t>(data[i + 2] | data[i + 3] << 8) % 512u;
    uint32_t len = data[i + 4] % 64u;
    i += 5;
    if (len > size - i) len = static_cast<uint32_t>(size - i);
    if (len > 512 - ofs) len = 512 - ofs;
    const uint32_t sector = which < 0xF000 ? g_base->used[which % g_base->used.size()] : which - 0xF000;
    uint8_t* s = writable(sector % g_base->sectors);
    if (s) std::memcpy(s + ofs, data + i, len);
    i += len;
  }
  static FATFS fs;
  if (f_mount(&fs, "", 1) == FR_OK) {
    int budget = 3000;
    walk("/", 0, &budget);
    change(data, size);
    budget = 1000;
    walk("/", 0, &budget);
  }
  f_mount(nullptr, "", 0);
  return 0;
}
