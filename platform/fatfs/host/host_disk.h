#pragma once
// Host stand-in for the SD card behind the five disk functions of diskio.h: an image file
// (or a block of memory) of 512-byte sectors. It answers disk_ioctl like the card driver:
// GET_SECTOR_COUNT only, RES_OK without an answer for every other command. Tests use its
// counters and its failure injection.
#include <cstddef>
#include <cstdint>

#include "platform/fatfs/diskio.h"

namespace fw::host::fat_disk {

// Use an image file; its size in sectors is the disk size. false if it cannot be opened.
bool open_file(const char* path, bool read_only = false);
// Use a block of memory (size a multiple of 512) as the disk.
void attach_memory(uint8_t* data, size_t bytes);
// No disk: disk_initialize reports STA_NOINIT.
void detach();

struct Stats {
  uint32_t read_calls;
  uint32_t sectors_read;
  uint32_t write_calls;
  uint32_t sectors_written;
};
Stats stats();
void reset_stats();

// Status bits added to what the disk reports (STA_NOINIT, STA_PROTECT).
void set_status_bits(DSTATUS bits);
// After `n` more sector reads (writes) succeed, every read (write) fails; -1 = never.
void fail_reads_after(int64_t n);
void fail_writes_after(int64_t n);
// Sector count reported by GET_SECTOR_COUNT; 0 = the image size.
void set_reported_sectors(uint32_t n);

}  // namespace fw::host::fat_disk
