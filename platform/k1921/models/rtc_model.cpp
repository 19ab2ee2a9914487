/*
 * Keeps calendar time by catching up on demand: sync turns the virtual time since epoch_tick_ into
 * crystal counts, applies those not yet in counted_ to sub_, and carries whole seconds into t_.
 * Register accesses and the tool-side calls that read or change the counters sync first, so
 * elapsed time lands on the old state before it is changed. epoch_tick_ and counted_ belong
 * together: whoever moves the first must clear the second.
 */
#include "platform/k1921/models/rtc_model.h"

#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kPseconds = __builtin_offsetof(RtcBlock, PSECONDS);
constexpr uint32_t kSecond = __builtin_offsetof(RtcBlock, SECOND);
constexpr uint32_t kMinute = __builtin_offsetof(RtcBlock, MINUTE);
constexpr uint32_t kHour = __builtin_offsetof(RtcBlock, HOUR);
constexpr uint32_t kWday = __builtin_offsetof(RtcBlock, WDAY);
constexpr uint32_t kDay = __builtin_offsetof(RtcBlock, DAY);
constexpr uint32_t kMonth = __builtin_offsetof(RtcBlock, MONTH);
constexpr uint32_t kYear = __builtin_offsetof(RtcBlock, YEAR);
constexpr uint32_t kShdw = __builtin_offsetof(RtcBlock, SHDW);

template <typename Tens>
uint8_t from_bcd(uint32_t reg) {
  // 0x59 has tens 5 and units 9 and gives 59.
  return static_cast<uint8_t>(Tens::get(reg) * 10u + RTC_UNITS::get(reg));
}
template <typename Tens>
uint32_t to_bcd(uint8_t v) {
  return Tens::val(v / 10u) | RTC_UNITS::val(v % 10u);
}

uint8_t month_length(uint8_t month, uint8_t year) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month 0 does occur, after lose_backup, and would index before the table.
  if (month < 1 || month > 12) return 31;
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}
}  // namespace

Rtc::Rtc() : self_(std::make_shared<Rtc*>(this)) {
  epoch_tick_ = fw::host::clock().now();
  fw::host::map_model(kRtcBase, sizeof(RtcBlock), this);
  std::weak_ptr<Rtc*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind) {
    if (auto p = weak.lock()) {
      (*p)->sync();
      (*p)->shdw_ = RTC_SHDW_FOLLOW;
    }
  });
}

Rtc::~Rtc() { fw::host::unmap_model(this); }

void Rtc::sync() {
  const uint64_t now = fw::host::clock().now();
  if (!running_ || now < epoch_tick_) {  // stopped, or a test restarted the virtual clock
    epoch_tick_ = now;
    counted_ = 0;
    return;
  }
  const uint64_t hz = fw::host::clock().hz();
  const uint64_t dt = now - epoch_tick_;
  // Whole seconds and the remainder are scaled apart because dt * 32768 would overflow 64 bits
  // from 2^49 ticks on; the result is the same. At 100 MHz, 250000000 ticks give 2 * 32768 + 16384
  // = 81920.
  const uint64_t total = dt / hz * kRtcCrystalHz + dt % hz * kRtcCrystalHz / hz;
  // Counting from a fixed epoch and taking the difference keeps the rounding from adding up over
  // many short calls.
  const uint64_t n = total - counted_;
  counted_ = total;
  const uint64_t sub = sub_ + n;
  sub_ = static_cast<uint32_t>(sub % kRtcCrystalHz);
  add_seconds(sub / kRtcCrystalHz);
}

// The carry runs through v: 23:59:58 plus 5 gives 63, so second 3 and carry 1, then minute 60 and
// hour 24 both wrap to 0 and one day is left.
void Rtc::add_seconds(uint64_t n) {
  if (n == 0) return;
  uint64_t v = t_.second + n;
  t_.second = static_cast<uint8_t>(v % 60);
  v = t_.minute + v / 60;
  t_.minute = static_cast<uint8_t>(v % 60);
  v = t_.hour + v / 60;
  t_.hour = static_cast<uint8_t>(v % 24);
  // Days are stepped one by one because the month length changes on the way.
  for (uint64_t days = v / 24; days > 0; --days) {
    t_.wday = static_cast<uint8_t>((t_.wday + 1u) % 7u);
    // The >= also moves a day past the month's end, such as 31 in April, to day 1 of the next
    // month.
    if (t_.day >= month_length(t_.month, t_.year)) {
      t_.day = 1;
      if (t_.month >= 12) {
        t_.month = 1;
        t_.year = static_cast<uint8_t>((t_.year + 1u) % 100u);
      } else {
        ++t_.month;
      }
    } else {
      ++t_.day;
    }
  }
}

void Rtc::restart_second() {
  sub_ = 0;
  epoch_tick_ = fw::host::clock().now();
  counted_ = 0;
}

void Rtc::set_time(const Time& t) {
  sync();
  t_ = t;
  restart_second();
}

Rtc::Time Rtc::time() {
  sync();
  return t_;
}

uint32_t Rtc::sub_second() {
  sync();
  return sub_;
}

void Rtc::set_oscillator(bool running) {
  // Settles the time under the old state: counts up to a stop are kept, and a stopped stretch is
  // dropped before a restart.
  sync();
  running_ = running;
  epoch_tick_ = fw::host::clock().now();
  counted_ = 0;
}

void Rtc::lose_backup() {
  // Uses up the counts from before the loss, which would otherwise be added to the cleared
  // counters later.
  sync();
  t_ = {};
  sub_ = 0;
}

uint32_t Rtc::read_live(uint32_t offset) const {
  switch (offset) {
    case kPseconds: return RTC_PSECONDS_COUNT::val(sub_);
    case kSecond: return to_bcd<RTC_SECOND_TENS>(t_.second);
    case kMinute: return to_bcd<RTC_MINUTE_TENS>(t_.minute);
    case kHour: return to_bcd<RTC_HOUR_TENS>(t_.hour);
    case kWday: return RTC_WDAY::val(t_.wday);
    case kDay: return to_bcd<RTC_DAY_TENS>(t_.day);
    case kMonth: return to_bcd<RTC_MONTH_TENS>(t_.month);
    case kYear: return to_bcd<RTC_YEAR_TENS>(t_.year);
    case kShdw: return shdw_;
    default: return 0;
  }
}

uint32_t Rtc::reg_read(uint32_t offset, unsigned) {
  sync();
  // SHDW itself is read live even while frozen, and the index check keeps the access inside the
  // twelve saved words.
  if (offset != kShdw && !(shdw_ & RTC_SHDW_FOLLOW) && offset / 4 < 12) return frozen_[offset / 4];
  return read_live(offset);
}

void Rtc::reg_write(uint32_t offset, uint32_t value, unsigned) {
  sync();
  switch (offset) {
    case kSecond:
      t_.second = from_bcd<RTC_SECOND_TENS>(value);
      restart_second();
      break;
    case kMinute: t_.minute = from_bcd<RTC_MINUTE_TENS>(value); break;
    case kHour: t_.hour = from_bcd<RTC_HOUR_TENS>(value); break;
    case kWday: t_.wday = static_cast<uint8_t>(RTC_WDAY::get(value)); break;
    case kDay: t_.day = from_bcd<RTC_DAY_TENS>(value); break;
    case kMonth: t_.month = from_bcd<RTC_MONTH_TENS>(value); break;
    case kYear: t_.year = from_bcd<RTC_YEAR_TENS>(value); break;
    case kShdw:
      // Only the change of bit 7 from set to clear takes a snapshot; writing it clear again keeps
      // the first one. The counters run on underneath.
      if ((shdw_ & RTC_SHDW_FOLLOW) && !(value & RTC_SHDW_FOLLOW)) {
        for (uint32_t i = 0; i < 12; ++i) frozen_[i] = read_live(i * 4);
      }
      shdw_ = value & 0xFFu;
      break;
    default: break;
  }
}

}  // namespace k1921::model
