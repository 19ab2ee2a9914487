#pragma once
// Host model of the GD32F405's real-time clock (platform/gd32/rtc.h) in the backup domain.
//
// Choices of the model:
// - The calendar counts while the RTC is clocked: RCU_BDCTL.RTCEN set, RTCSRC = LXTAL and the
//   32.768 kHz oscillator stable. It counts seconds of 32768 / ((FACTOR_A + 1)(FACTOR_S + 1))
//   Hz on the virtual clock, from 2000-01-01 to 2099-12-31 (BCD registers, 24-hour format).
//   The weekday follows the date (Monday 1 ... Sunday 7); the written one is not kept.
// - Write protection: writes to TIME, DATE, CTL, STAT and PSC need the key sequence 0xCA, 0x53
//   in WPK (any other WPK write locks again) and PMU_CTL.BKPWEN. TIME, DATE and PSC take
//   writes only while STAT.INITF is set, which follows STAT.INITM kInitTicks later while the
//   RTC is clocked. Leaving initialisation mode starts the calendar at the written values.
//   Out-of-range values (for instance month 13) are stored as written and do not count.
// - STAT.RSYNF: cleared by writing 0, set again kSyncTicks later while the RTC is clocked.
//   STAT reads cost kPollTicks of virtual time.
// - Backup registers BKP0-19: writes need PMU_CTL.BKPWEN. Everything here survives software
//   resets and power cycles while the backup supply lasts (System::set_backup_supply); its loss
//   clears the registers (PSC back to 0x007F00FF, calendar 2000-01-01 00:00:00).
#include <cstdint>
#include <memory>

#include "platform/gd32/models/system_model.h"
#include "platform/host/reg_bus.h"

namespace gd32::model {

class Rtc : public fw::host::RegModel {
 public:
  static constexpr uint64_t kPollTicks = 8;
  static constexpr uint64_t kInitTicks = 12500;  // two RTC clock periods at 200 MHz
  static constexpr uint64_t kSyncTicks = 12500;

  explicit Rtc(System& sys);
  ~Rtc();
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  // Calendar view for tests: seconds since 2000-01-01 00:00:00.
  uint64_t seconds() const;
  bool clocked() const;
  uint32_t bkp(unsigned i) const { return bkp_[i]; }
  uint32_t bkp_writes() const { return bkp_writes_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  // Calendar helpers (also for tests).
  static uint64_t to_seconds(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s);
  static void from_seconds(uint64_t t, unsigned* year, unsigned* month, unsigned* day, unsigned* h, unsigned* m,
                           unsigned* s, unsigned* dow);

 private:
  void clear_domain();
  void anchor();
  uint32_t time_reg() const;
  uint32_t date_reg() const;

  System& sys_;
  uint32_t ctl_ = 0, psc_ = 0x007F00FFu;
  bool initm_ = false, unlocked_ = false;
  unsigned key_ = 0;
  uint64_t initm_at_ = 0, sync_at_ = 0;
  bool rsynf_cleared_ = false;
  uint32_t time_w_ = 0, date_w_ = 0x00002101u;
  uint64_t base_seconds_ = 0;  // calendar at base_ticks_
  uint64_t base_ticks_ = 0;
  bool frozen_ = false;        // invalid values written
  uint32_t bkp_[20] = {};
  uint32_t bkp_writes_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
