// Benchmark of the FAT layer on an image file (not a test): sequential write and read
// throughput, log-style appends, and sectors read per f_open of a file three directories
// deep. usage: fatfs_bench [image-path] (default /tmp/fatfs_bench.img, removed afterwards)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fatfs/ff.h"
#include "platform/fatfs/host/host_disk.h"

namespace disk = fw::host::fat_disk;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Prints the FRESULT number on failure and leaves it to the caller whether to stop.
bool check(FRESULT r, const char* what) {
  if (r != FR_OK) std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r));
  return r == FR_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string img = argc > 1 ? argv[1] : "/tmp/fatfs_bench.img";
  const uint64_t sectors = 512ull * 1024 * 2;  // 512 MiB
  // Replaces any file already at this path with an empty one of 1048576 sectors, which takes up
  // little disk space until it is written.
  std::string cmd = "rm -f '" + img + "' && truncate -s " + std::to_string(sectors * 512) + " '" + img + "'";
  if (std::system(cmd.c_str()) != 0 || !disk::open_file(img.c_str())) return 1;
  static FATFS fs;
  // Option 0 only registers the work area, which f_mkfs needs. The 1 asks for a volume without a
  // partition table and the 0 for an automatic cluster size.
  if (!check(f_mount(&fs, "", 0), "mount") || !check(f_mkfs("", 1, 0), "mkfs")) return 1;
  DWORD nfree;
  FATFS* pfs;
  // This first access after formatting mounts the volume, so the fields of fs printed below are
  // valid only from here on.
  check(f_getfree("", &nfree, &pfs), "getfree");
  // For this size the formatter settles on FAT16 with 16 sectors (8192 bytes) per cluster and
  // 65501 clusters; two FAT entries are reserved, hence the - 2.
  std::printf("volume: FAT%d, %u-byte clusters, %u clusters\n", fs.fs_type == FS_FAT12 ? 12 : fs.fs_type == FS_FAT16 ? 16 : 32,
              fs.csize * 512u, fs.n_fatent - 2);

  const uint32_t total = 128u << 20;  // 128 MiB
  // Each size divides the total and is a multiple of 512, so data bypasses the file's own buffer.
  // A 32768-byte call spans four clusters and becomes four disk transfers.
  for (UINT chunk : {512u, 4096u, 32768u}) {
    std::vector<uint8_t> buf(chunk, 0xA5);
    static FIL f;
    disk::reset_stats();
    auto t0 = std::chrono::steady_clock::now();
    // From the second pass on, this also frees the previous pass's 16384 clusters, and that time
    // counts towards the write figure.
    if (!check(f_open(&f, "/SEQ.BIN", FA_WRITE | FA_CREATE_ALWAYS), "open")) return 1;
    UINT n;
    for (uint32_t done = 0; done < total; done += chunk) {
      // A full volume shows up as FR_OK with a short count, so both are checked.
      if (f_write(&f, buf.data(), chunk, &n) != FR_OK || n != chunk) return 1;
    }
    // Closing writes the directory entry and the last FAT sector, so it belongs inside the timed
    // span.
    check(f_close(&f), "close");
    const double tw = seconds_since(t0);
    const disk::Stats ws = disk::stats();
    disk::reset_stats();
    t0 = std::chrono::steady_clock::now();
    if (!check(f_open(&f, "/SEQ.BIN", FA_READ), "open")) return 1;
    for (uint32_t done = 0; done < total; done += chunk) {
      if (f_read(&f, buf.data(), chunk, &n) != FR_OK || n != chunk) return 1;
    }
    f_close(&f);
    const double tr = seconds_since(t0);
    const disk::Stats rs = disk::stats();
    std::printf("sequential %6u-byte calls: write %7.1f MB/s (%u disk writes), read %7.1f MB/s (%u disk reads, %u sectors)\n",
                chunk, total / 1e6 / tw, ws.write_calls, total / 1e6 / tr, rs.read_calls, rs.sectors_read);
  }

  // Log-style: reopen, seek to the end, append 504 bytes, sync; as the data log does.
  {
    std::vector<uint8_t> rec(504, 0x3C);
    static FIL f;
    check(f_open(&f, "/LOG.SDL", FA_WRITE | FA_CREATE_ALWAYS), "open");
    disk::reset_stats();
    const auto t0 = std::chrono::steady_clock::now();
    const int blocks = 4000;
    UINT n;
    for (int k = 0; k < blocks; ++k) {
      f_lseek(&f, f.fsize);
      // Records of 504 bytes drift against the 512-byte sectors: the first fits in one, the second
      // starts at byte 504 and straddles two. Of every 64 appends, 62 straddle.
      f_write(&f, rec.data(), 504, &n);
      f_sync(&f);
    }
    const double t = seconds_since(t0);
    const disk::Stats s = disk::stats();
    f_close(&f);
    std::printf("log appends (504 bytes + sync): %.1f MB/s, per append %.2f sectors read, %.2f written\n",
                blocks * 504 / 1e6 / t, s.sectors_read / double(blocks), s.sectors_written / double(blocks));
  }

  // Sectors read per f_open of a file three directories deep.
  f_mkdir("/LOGDATA");
  // Each parent must exist before its child, as f_mkdir does not create missing levels.
  f_mkdir("/LOGDATA/2025_12");
  f_mkdir("/LOGDATA/2025_12/01");
  static FIL f;
  f_open(&f, "/LOGDATA/2025_12/01/13.SDL", FA_WRITE | FA_CREATE_ALWAYS);
  f_close(&f);
  f_mount(&fs, "", 1);  // a fresh mount: nothing cached but the boot sector
  disk::reset_stats();
  f_open(&f, "/LOGDATA/2025_12/01/13.SDL", FA_READ);
  // The volume has a single sector window, so each directory on the path replaces the last: root,
  // LOGDATA, 2025_12 and 01 make four reads, and opening again starts over from the root.
  const uint32_t cold = disk::stats().sectors_read;
  disk::reset_stats();
  f_open(&f, "/LOGDATA/2025_12/01/13.SDL", FA_READ);
  const uint32_t again = disk::stats().sectors_read;
  f_chdir("/LOGDATA/2025_12/01");
  disk::reset_stats();
  f_open(&f, "13.SDL", FA_READ);
  f_open(&f, "13.SDL", FA_READ);
  // The first open reads the directory's sector and the second finds it still in the window.
  const uint32_t relative = disk::stats().sectors_read;
  std::printf("f_open of /LOGDATA/2025_12/01/13.SDL: %u sectors read after mount, %u when opened again, "
              "%u for two relative opens in its directory\n", cold, again, relative);
  disk::reset_stats();
  f_getfree("", &nfree, &pfs);
  // FAT16 stores no free count, so the first call walks the whole table of 65503 two-byte entries,
  // 256 sectors; the second uses the cached count.
  const uint32_t first = disk::stats().sectors_read;
  disk::reset_stats();
  f_getfree("", &nfree, &pfs);
  std::printf("f_getfree after a mount: %u sectors read (FAT scanned once), then %u\n", first,
              disk::stats().sectors_read);
  // Drops the volume without writing anything, so files must be closed or synced before this.
  f_mount(nullptr, "", 0);
  disk::detach();
  if (argc <= 1) std::remove(img.c_str());
  return 0;
}
