/*
 * Fills the version record from build constants, splits the commit time into calendar fields and
 * packs date and version into revisionNumber. Until setVer is called, the other fields of the
 * record read 0.
 */
#include "k1921/version.h"

#include "fw_build_version.h"

constinit TVersion verHwSw = VERSION_DEFAULTS;

namespace {
constexpr uint32_t kSecondsPerDay = 86400u;
constexpr uint32_t kCommonYear = 365u * kSecondsPerDay;
constexpr uint32_t kLeapYear = 366u * kSecondsPerDay;
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

void PosixTimeStampToDataFormat(TVersion* p) {
  uint32_t t = p->GIT_CommitTimestamp;
  uint32_t year = 1970;
  // Every year divisible by 4 counts as a leap year, which holds from 1970 to 2099.
  while (t >= kCommonYear) {
    const bool leap = (year % 4u) == 0;
    if (!leap) {
      t -= kCommonYear;
    } else {
      // On 31 December of a leap year t still holds 365 full days, enough to stay in the loop;
      // subtracting 366 would wrap the unsigned value.
      if (t < kLeapYear) break;
      t -= kLeapYear;
    }
    ++year;
  }
  uint32_t day_of_year = 1u + t / kSecondsPerDay;
  t %= kSecondsPerDay;
  uint32_t month = 1;
  for (uint32_t m = 0; m < 12; ++m) {
    const uint32_t len = kMonthDays[m] + ((m == 1 && (year % 4u) == 0) ? 1u : 0u);
    if (day_of_year <= len) break;
    day_of_year -= len;
    ++month;
  }
  p->year = year;
  p->month = month;
  p->day = day_of_year;
  p->hour = t / 3600u;
  p->minute = (t / 60u) % 60u;
  p->second = t % 60u;
}

void set_HW_and_SW_versions(TVersion* p) {
  p->productCode = VERSION_PRODUCT_TYPE;
  p->HardwareRevision = 0;
  p->GIT_VersionShortHash = VERSION_SHORT_HASH;
  p->GIT_CommitTimestamp = VERSION_TIMESTAMP;
  p->GIT_UncommitedFiles = VERSION_UNCOMMITED_FILES;

  uint32_t major = 0, minor = 0;
  if (FW_IMAGE_TRACTION_DRIVE) {
    // A hash of 0x0ABCDEF1 gives major 0xAB and minor 0xCD.
    major = (p->GIT_VersionShortHash >> 20) & 0xFFu;
    minor = (p->GIT_VersionShortHash >> 12) & 0xFFu;
  }
  PosixTimeStampToDataFormat(p);
  // Needs the split above to have run: 9 March 2025 gives 25 << 25, 3 << 21 and 9 << 16, together
  // 0x32690000 before major and minor.
  p->revisionNumber = (minor & 0xFFu) | ((major & 0xFFu) << 8) | ((p->day & 0x1Fu) << 16) |
                      ((p->month & 0xFu) << 21) | (((p->year - 2000u) & 0x7Fu) << 25);
  p->CANOpenProtocolVersion = 1;
}
