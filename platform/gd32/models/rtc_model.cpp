/*
 * Keeps a calendar as a number of seconds since 2000-01-01 plus the tick at which that number was
 * right, and derives the time and date registers from the virtual clock. Software unlocks the
 * registers with two keys, enters init mode, waits for INITF, writes time and date, and leaves
 * init mode. The written values wait in time_w_ and date_w_ and are checked and converted on
 * leaving. The backup registers share the write gate of the backup domain but need no unlocking.
 */
#include "platform/gd32/models/rtc_model.h"

#include "platform/gd32/rcu.h"
#include "platform/gd32/rtc.h"
#include "platform/host/vclock.h"

namespace gd32::model {

namespace {
fw::host::VClock& clk() { return fw::host::clock(); }
// Packs two decimal digits: 59 becomes 0x59. The result is right up to 99.
constexpr unsigned bcd(unsigned v) { return (v / 10u) << 4 | (v % 10u); }
constexpr unsigned unbcd(unsigned v) { return (v >> 4) * 10u + (v & 0xFu); }
bool leap(unsigned y) { return y % 4u == 0 && (y % 100u != 0 || y % 400u == 0); }
unsigned days_in(unsigned y, unsigned m) {
  static const unsigned d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes the table.
  return m == 2 && leap(y) ? 29u : d[m - 1];
}
}  // namespace

// Month and day count from 1. For 2000-03-01 00:00:00 the days are 31 + 29 = 60, which gives
// 5184000 seconds.
uint64_t Rtc::to_seconds(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s) {
  uint64_t days = 0;
  for (unsigned y = 2000; y < year; ++y) days += leap(y) ? 366u : 365u;
  for (unsigned mo = 1; mo < month; ++mo) days += days_in(year, mo);
  days += day - 1u;
  return ((days * 24u + h) * 60u + m) * 60u + s;
}

// The inverse of to_seconds: whole years and then whole months are taken off the day count until
// the rest fits.
void Rtc::from_seconds(uint64_t t, unsigned* year, unsigned* month, unsigned* day, unsigned* h, unsigned* m,
                       unsigned* s, unsigned* dow) {
  *s = static_cast<unsigned>(t % 60u);
  *m = static_cast<unsigned>(t / 60u % 60u);
  *h = static_cast<unsigned>(t / 3600u % 24u);
  uint64_t days = t / 86400u;
  *dow = static_cast<unsigned>((days + 5u) % 7u) + 1u;  // 2000-01-01 was a Saturday (6)
  unsigned y = 2000;
  while (days >= (leap(y) ? 366u : 365u)) {
    days -= leap(y) ? 366u : 365u;
    ++y;
  }
  unsigned mo = 1;
  while (days >= days_in(y, mo)) {
    days -= days_in(y, mo);
    ++mo;
  }
  *year = y;
  *month = mo;
  *day = static_cast<unsigned>(days) + 1u;
}

Rtc::Rtc(System& sys) : sys_(sys) {
  fw::host::map_model(kRTC, kRtcBlockSize, this);
  sys_.on_backup_loss([alive = alive_, this] {
    if (*alive) clear_domain();
  });
  // A machine reset leaves the calendar and the backup registers alone and resets the access
  // state. If it hits during init mode, the time and date being entered are dropped and the
  // calendar runs on from the anchor taken on entry.
  on_machine_reset(alive_, [this](bool) {
    unlocked_ = false;
    key_ = 0;
    initm_ = false;
    rsynf_cleared_ = true;  // the shadow registers are stale until the next synchronisation
    sync_at_ = clk().now() + kSyncTicks;
    // The clock may now stand before the old anchor. seconds() counts no elapsed time then, so
    // this keeps the seconds and moves the anchor to the present.
    if (base_ticks_ > clk().now()) anchor();
  });
  clear_domain();
}

Rtc::~Rtc() {
  *alive_ = false;
  fw::host::unmap_model(this);
}

void Rtc::clear_domain() {
  ctl_ = 0;
  psc_ = 0x007F00FFu;
  initm_ = unlocked_ = false;
  key_ = 0;
  for (auto& b : bkp_) b = 0;
  base_seconds_ = 0;
  base_ticks_ = clk().now();
  frozen_ = false;
  rsynf_cleared_ = false;
}

bool Rtc::clocked() const {
  const uint32_t bd = sys_.bdctl();
  return (bd & RCU_BDCTL_RTCEN::mask) && RCU_BDCTL_RTCSRC::get(bd) == RCU_RTCSRC_LXTAL && sys_.lxtal_stable();
}

uint64_t Rtc::seconds() const {
  if (frozen_ || !clocked() || initm_) return base_seconds_;
  const uint64_t now = clk().now();
  const uint64_t dt = now > base_ticks_ ? now - base_ticks_ : 0;
  // The default prescaler gives 128 * 256 = 32768, so one calendar second is one real second. Half
  // that divider would make the calendar run twice as fast.
  const uint64_t div = static_cast<uint64_t>(RTC_PSC_FACTOR_A::get(psc_) + 1u) * (RTC_PSC_FACTOR_S::get(psc_) + 1u);
  // ticks per second of the calendar = hz * div / 32768
  const uint64_t per_second = static_cast<uint64_t>(clk().hz()) * div / 32768u;
  const uint64_t t = base_seconds_ + (per_second ? dt / per_second : 0);
  // The end of 2099 wraps to the start of 2000, which keeps the year within two digits.
  return t % to_seconds(2100, 1, 1, 0, 0, 0);
}

void Rtc::anchor() {
  // Must come before the new base tick, because seconds() measures from the old one. The part of a
  // second already elapsed is lost.
  base_seconds_ = seconds();
  base_ticks_ = clk().now();
}

uint32_t Rtc::time_reg() const {
  // After an invalid setting the registers read back what was written, and the calendar stands
  // still.
  if (frozen_) return time_w_;
  unsigned y, mo, d, h, mi, s, dow;
  from_seconds(seconds(), &y, &mo, &d, &h, &mi, &s, &dow);
  return bcd(s) | bcd(mi) << 8 | bcd(h) << 16;
}

uint32_t Rtc::date_reg() const {
  if (frozen_) return date_w_;
  unsigned y, mo, d, h, mi, s, dow;
  from_seconds(seconds(), &y, &mo, &d, &h, &mi, &s, &dow);
  // Thursday 2024-02-29 reads as 0x00248229, with the weekday 4 in bits 13 to 15.
  return bcd(d) | bcd(mo) << 8 | dow << 13 | bcd(y - 2000u) << 16;
}

uint32_t Rtc::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  switch (offset) {
    case 0x00:
      return time_reg();
    case 0x04:
      return date_reg();
    case 0x08:
      return ctl_;
    case 0x0C: {
      clk().advance(kPollTicks);
      const uint64_t now = clk().now();
      uint32_t v = 0;
      if (initm_) v |= RTC_STAT_INITM::mask;
      if (initm_ && clocked() && now >= initm_at_) v |= RTC_STAT_INITF::mask;
      // Without a running clock the flag stays clear, so a wait for it cannot succeed.
      if (clocked() && (!rsynf_cleared_ || now >= sync_at_)) v |= RTC_STAT_RSYNF::mask;
      return v;
    }
    case 0x10:
      return psc_;
    default:
      if (offset >= 0x50 && offset < 0xA0) return bkp_[(offset - 0x50) / 4];
      return 0;
  }
}

void Rtc::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  // Applies to the key register too: keys written while the backup domain is protected have no
  // effect.
  if (!sys_.backup_write_enabled()) return;
  if (offset == 0x24) {
    const uint32_t k = value & 0xFFu;
    if (k == kRtcUnlock1) {
      key_ = 1;
      unlocked_ = false;
    } else if (k == kRtcUnlock2 && key_ == 1) {
      key_ = 0;
      unlocked_ = true;
    } else {
      // Any other byte locks the registers again and restarts the key sequence.
      key_ = 0;
      unlocked_ = false;
    }
    return;
  }
  if (offset >= 0x50 && offset < 0xA0) {
    bkp_[(offset - 0x50) / 4] = value;
    ++bkp_writes_;
    return;
  }
  if (!unlocked_) return;
  const bool initf = initm_ && clocked() && clk().now() >= initm_at_;
  switch (offset) {
    case 0x00:
      if (initf) time_w_ = value & 0x007F7F7Fu;
      return;
    case 0x04:
      if (initf) date_w_ = value & 0x00FFFF3Fu;
      return;
    case 0x08:
      ctl_ = value;
      return;
    case 0x10:
      if (initf) psc_ = value & 0x007F7FFFu;
      return;
    case 0x0C: {
      // Any unlocked STAT write with this bit at 0 restarts the synchronisation, including one
      // meant just to change INITM.
      if (!(value & RTC_STAT_RSYNF::mask)) {
        rsynf_cleared_ = true;
        sync_at_ = clk().now() + kSyncTicks;
      }
      const bool want = (value & RTC_STAT_INITM::mask) != 0;
      if (want && !initm_) {
        // Anchoring must precede initm_, since seconds() returns the bare base in init mode and
        // the time elapsed would be lost. Loading the current time and date lets software write
        // one of the two and keep the other.
        anchor();
        time_w_ = time_reg();
        date_w_ = date_reg();
        initm_ = true;
        initm_at_ = clk().now() + kInitTicks;
      } else if (!want && initm_) {
        initm_ = false;
        const unsigned s = unbcd(time_w_ & 0x7Fu), mi = unbcd((time_w_ >> 8) & 0x7Fu), h = unbcd((time_w_ >> 16) & 0x3Fu);
        const unsigned d = unbcd(date_w_ & 0x3Fu), mo = unbcd((date_w_ >> 8) & 0x1Fu), y = unbcd((date_w_ >> 16) & 0xFFu);
        // The month is checked before days_in uses it as an index. The written weekday is not
        // looked at; date_reg() derives it from the date.
        frozen_ = !(s < 60 && mi < 60 && h < 24 && mo >= 1 && mo <= 12 && y <= 99 && d >= 1 && d <= days_in(2000 + y, mo));
        if (!frozen_) base_seconds_ = to_seconds(2000 + y, mo, d, h, mi, s);
        // The new time starts to run at the moment init mode is left, not when the registers were
        // written.
        base_ticks_ = clk().now();
        rsynf_cleared_ = true;
        sync_at_ = clk().now() + kSyncTicks;
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace gd32::model
