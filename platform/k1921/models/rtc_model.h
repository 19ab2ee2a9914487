#pragma once
// Host model of the K1921 real-time clock (NT_RTC), driven by the virtual clock: a 32768 Hz
// crystal counted in PSECONDS, carrying into BCD second, minute, hour, day, month and
// two-digit year registers and a day-of-week counter. Battery-backed: the time survives both
// kinds of reset of the board.
//
// Choices of the model, where the documentation leaves the behaviour open:
// - The counters are kept in binary. A register write is decoded from BCD with the field's
//   tens width (a units digit above 9 counts at its value) and reaches the counter at once,
//   whatever SHDW holds; reads encode the counters in BCD.
// - Writing SECOND also restarts the sub-second counter, so the written second lasts a whole
//   second.
// - Carries: 60 seconds, 60 minutes, 24 hours; the day advances to 1 of the next month when it
//   has reached the month's length (February 29 days when year % 4 == 0, right for 2000-2099;
//   a month outside 1-12 counts 31 days), month 12 to 1 with the year, year 99 to 0; WDAY
//   counts 0-6 with each day. A field written out of range carries at the next count.
// - SHDW bit 7 set (the reset value): the time registers read the running counters. Writing
//   SHDW with bit 7 clear freezes what they read at that instant, until bit 7 is set again.
// - The reserved offsets read 0 and ignore writes.
// - A reset of the board sets SHDW back to 0x80 and keeps the time; a stopped oscillator
//   (a test's choice) freezes every counter, a lost backup clears them to 0.
#include <cstdint>
#include <memory>

#include "platform/host/reg_bus.h"
#include "platform/k1921/rtc.h"

namespace k1921::model {

class Rtc : public fw::host::RegModel {
 public:
  struct Time {
    uint8_t second, minute, hour, wday, day, month, year;
  };

  Rtc();
  ~Rtc();
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  // Sets the counters as if written by a tool at this instant (sub-second counter to 0).
  void set_time(const Time& t);
  Time time();
  uint32_t sub_second();
  void set_oscillator(bool running);
  bool oscillator() const { return running_; }
  void lose_backup();  // all counters 0, the oscillator keeps its state

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void sync();
  void add_seconds(uint64_t n);
  void restart_second();  // sub-second counter to 0 at this instant
  uint32_t read_live(uint32_t offset) const;

  Time t_{};
  uint32_t sub_ = 0;            // crystal counts within the second
  uint64_t epoch_tick_ = 0;     // virtual time at which counting (re)started
  uint64_t counted_ = 0;        // crystal counts since epoch_tick_ already applied
  bool running_ = true;
  uint32_t shdw_ = RTC_SHDW_FOLLOW;
  uint32_t frozen_[12] = {};    // what the registers read while SHDW bit 7 is clear
  std::shared_ptr<Rtc*> self_;
};

}  // namespace k1921::model
