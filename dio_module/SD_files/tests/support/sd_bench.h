#pragma once
// Bench of the card services on the host: a card image made by mkfs.fat behind the host disk,
// the module's calendar (absolute time, or the real-time clock of the earlier revision), a
// stand-in for the block driver's card bring-up, and a runner of the 1 ms and background
// steps in virtual milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dio_module/SD_files/card_manager.h"
#include "dio_module/SD_files/event_journal.h"
#include "dio_module/SD_files/log_data.h"
#include "dio_module/SD_files/remote_card.h"
#include "platform/fatfs/tests/fat_tools.h"

namespace sdtest {

struct Clock {
  uint16_t year = 25;  // after 2000
  uint16_t month = 12;
  uint16_t day = 1;
  uint16_t hour = 13;
  uint16_t minute = 35;
  uint16_t second = 11;
  uint16_t ms = 0;
};

void set_time(const Clock& c);
Clock now();
// One millisecond of the calendar (within one month).
void tick_clock();

// The block driver as the card manager sees it.
extern bool card_absent;  // the card does not answer: the initialisation fails
extern uint8_t csd0;      // first CSD byte (0x40: high-capacity card)
extern unsigned card_inits;

// Every service object back to its defaults, the bench's driver hooked in.
void reset_services();

// 1 ms step and one background pass, n times (the calendar advances with it).
void run_ms(uint32_t n);

// The journal rendered so far, as UTF-8 (iconv from cp1251), read with mtools.
std::string utf8_of_cp1251(const std::vector<uint8_t>& bytes);

class Card {
 public:
  // mkfs.fat on a fresh image of `sectors`; blank = only zeros (no file system).
  void make(uint32_t sectors, bool blank = false, const char* mkfs = "-F 16 -s 1");
  void attach();
  void detach();
  const std::string& img() const { return img_; }
  fattest::Cmd fsck() const { return fattest::fsck(img_, offset_); }
  std::vector<fattest::ToolEntry> mdir(const std::string& dir) const { return fattest::mdir(img_, dir, offset_); }
  std::vector<uint8_t> mread(const std::string& file, bool* ok) const { return fattest::mread(img_, file, ok, offset_); }
  void set_offset(uint32_t o) { offset_ = o; }

 private:
  fattest::Scratch scratch_;
  std::string img_;
  uint32_t offset_ = 0;
};

// Names of a directory listing (mtools), without "." and "..".
std::vector<std::string> names(const std::vector<fattest::ToolEntry>& entries);

// The newest journal file's path on the card, found through mtools.
std::string journal_path(const Card& card);

// A fixture with a formatted card, services reset and the card enabled and started.
class SdServices : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // SDInit as the start-up calls it, then n ms of running.
  void start(uint32_t ms = 50);
  // Unmount so that the outside tools see everything written.
  void settle();
  std::string journal_text();
  Card card;
};

}  // namespace sdtest
