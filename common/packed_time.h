#pragma once
// The 32-bit packed calendar time that every clock, the event log, the dictionaries and the
// process data share: day * 2^27 + month * 2^23 + year * 2^17 + hour * 4096 + minute * 64 +
// second, the year as two digits after 2000.
#include <cstdint>

namespace fw::packed_time {

struct Fields {
  uint16_t second;  // 0-59
  uint16_t minute;  // 0-59
  uint16_t hour;    // 0-23
  uint16_t year;    // 0-63, years after 2000
  uint16_t month;   // 1-12
  uint16_t day;     // 1-31
};

// Each field is cut to its width, so an out-of-range value cannot spill into its neighbour.
constexpr uint32_t pack(const Fields& f) {
  return (static_cast<uint32_t>(f.day & 0x1Fu) << 27) | (static_cast<uint32_t>(f.month & 0x0Fu) << 23) |
         (static_cast<uint32_t>(f.year & 0x3Fu) << 17) | (static_cast<uint32_t>(f.hour & 0x1Fu) << 12) |
         (static_cast<uint32_t>(f.minute & 0x3Fu) << 6) | (f.second & 0x3Fu);
}

constexpr Fields unpack(uint32_t t) {
  return Fields{
      .second = static_cast<uint16_t>(t & 0x3Fu),
      .minute = static_cast<uint16_t>((t >> 6) & 0x3Fu),
      .hour = static_cast<uint16_t>((t >> 12) & 0x1Fu),
      .year = static_cast<uint16_t>((t >> 17) & 0x3Fu),
      .month = static_cast<uint16_t>((t >> 23) & 0x0Fu),
      .day = static_cast<uint16_t>((t >> 27) & 0x1Fu),
  };
}

// Days of `month` (1-12) in the two-digit `year`; 0 for a month outside 1-12. Within
// 2000-2063 every year divisible by four is a leap year.
constexpr uint16_t days_in_month(uint16_t month, uint16_t year) {
  constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && (year & 3u) == 0) return 29;
  return kDays[month - 1];
}

// A date and time that exists: fields in range and the day within its month.
constexpr bool valid(const Fields& f) {
  return f.second <= 59 && f.minute <= 59 && f.hour <= 23 && f.day >= 1 &&
         f.day <= days_in_month(f.month, f.year);
}

}  // namespace fw::packed_time
