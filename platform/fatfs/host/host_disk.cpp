// Image-file disk of the host build.
#include "platform/fatfs/host/host_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fw::host::fat_disk {
namespace {

// The one disk of the process: fd or mem is set while a disk is attached, never both, because both
// ways of attaching call detach() first.
struct State {
  int fd = -1;
  uint8_t* mem = nullptr;
  uint64_t sectors = 0;
  bool read_only = false;
  DSTATUS extra = 0;
  int64_t reads_left = -1;
  int64_t writes_left = -1;
  uint32_t reported = 0;
  Stats stats{};
};
State g;

bool attached() { return g.fd >= 0 || g.mem != nullptr; }

// Spends n sectors of an injected budget; a negative budget is unlimited. A request larger than
// the rest fails whole and empties the budget, so later ones fail too: with 3 left, a 2-sector
// read leaves 1, the next 2-sector read fails, and then even a single sector does.
bool take(int64_t& left, uint32_t n) {
  if (left < 0) return true;
  if (left < static_cast<int64_t>(n)) {
    left = 0;
    return false;
  }
  left -= n;
  return true;
}

}  // namespace

// Detaching first also clears injected failures, status bits and the reported size, so tests set
// those after attaching. A trailing partial sector is not addressable: 1300 bytes give 2 sectors.
bool open_file(const char* path, bool read_only) {
  detach();
  const int fd = ::open(path, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  g.fd = fd;
  g.sectors = static_cast<uint64_t>(st.st_size) / 512u;
  g.read_only = read_only;
  return true;
}

// The block stays the caller's: it is used in place, never freed here, and must live until
// detach() or the next attach.
void attach_memory(uint8_t* data, size_t bytes) {
  detach();
  g.mem = data;
  g.sectors = bytes / 512u;
}

// The transfer counters survive this; only reset_stats() clears them.
void detach() {
  if (g.fd >= 0) ::close(g.fd);
  g.fd = -1;
  g.mem = nullptr;
  g.sectors = 0;
  g.read_only = false;
  g.extra = 0;
  g.reads_left = -1;
  g.writes_left = -1;
  g.reported = 0;
}

Stats stats() { return g.stats; }
void reset_stats() { g.stats = Stats{}; }
void set_status_bits(DSTATUS bits) { g.extra = bits; }
void fail_reads_after(int64_t n) { g.reads_left = n; }
void fail_writes_after(int64_t n) { g.writes_left = n; }
void set_reported_sectors(uint32_t n) { g.reported = n; }

}  // namespace fw::host::fat_disk

using namespace fw::host::fat_disk;

DSTATUS disk_initialize(BYTE) { return disk_status(0); }

DSTATUS disk_status(BYTE) {
  DSTATUS s = g.extra;
  if (!attached()) s |= STA_NOINIT;
  if (g.read_only) s |= STA_PROTECT;
  return s;
}

DRESULT disk_read(BYTE, BYTE* buff, DWORD sector, UINT count) {
  if (!attached() || (g.extra & STA_NOINIT) || count == 0) return RES_PARERR;
  // The 64-bit sum keeps sector 0xFFFFFFFF plus a count of 1 from wrapping to 0 and passing the
  // check.
  if (static_cast<uint64_t>(sector) + count > g.sectors) return RES_PARERR;
  if (!take(g.reads_left, count)) return RES_PARERR;
  const size_t n = static_cast<size_t>(count) * 512u;
  if (g.mem) {
    std::memcpy(buff, g.mem + static_cast<size_t>(sector) * 512u, n);
  } else if (::pread(g.fd, buff, n, static_cast<off_t>(sector) * 512) != static_cast<ssize_t>(n)) {
    return RES_PARERR;
  }
  // Reached only after a complete transfer, so refused, injected and short reads are not counted.
  ++g.stats.read_calls;
  g.stats.sectors_read += count;
  return RES_OK;
}

DRESULT disk_write(BYTE, const BYTE* buff, DWORD sector, UINT count) {
  // Refusals here and in the range check come before take(), so they use up none of the write
  // budget.
  if (!attached() || (g.extra & STA_NOINIT) || count == 0 || g.read_only) return RES_PARERR;
  if (static_cast<uint64_t>(sector) + count > g.sectors) return RES_PARERR;
  if (!take(g.writes_left, count)) return RES_PARERR;
  const size_t n = static_cast<size_t>(count) * 512u;
  if (g.mem) {
    std::memcpy(g.mem + static_cast<size_t>(sector) * 512u, buff, n);
  } else if (::pwrite(g.fd, buff, n, static_cast<off_t>(sector) * 512) != static_cast<ssize_t>(n)) {
    return RES_PARERR;
  }
  ++g.stats.write_calls;
  g.stats.sectors_written += count;
  return RES_OK;
}

DRESULT disk_ioctl(BYTE, BYTE cmd, void* buff) {
  // Like the card driver: only the sector count is answered.
  if (cmd != GET_SECTOR_COUNT) return RES_OK;
  // An injected size changes only this answer; reads and writes stay bounded by the real
  // g.sectors.
  const uint64_t n = g.reported ? g.reported : g.sectors;
  const DWORD v = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(n);
  std::memcpy(buff, &v, sizeof v);
  return v ? RES_OK : RES_PARERR;
}
