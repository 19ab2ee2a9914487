#pragma once
// Version record: the product code and revision number each K1921 image publishes in the
// stack's identity entries, built at start-up from constants of the build.
#include <cstdint>

#include "platform/core/fw_image.h"

struct SVersion;
using TVersion = SVersion;

struct SVersion {
  uint32_t productCode;     // bits 0-15 Type, 16-31 SubType
  uint32_t revisionNumber;  // bits 0-7 Minor, 8-15 Major, 16-20 Day, 21-24 Month, 25-31 Year - 2000
  uint32_t GIT_VersionShortHash;
  uint32_t GIT_CommitTimestamp;  // Unix seconds, UTC
  uint32_t GIT_UncommitedFiles;
  uint16_t SiliconRevision;
  uint16_t HardwareRevision;
  uint16_t CANOpenProtocolVersion;
  uint32_t packed_time;
  uint32_t second;
  uint32_t minute;
  uint32_t hour;
  uint32_t day;
  uint32_t month;
  uint32_t year;  // full year
  uint32_t day_of_weak;
  void (*setVer)(TVersion*);
};

void set_HW_and_SW_versions(TVersion* p);
// Splits GIT_CommitTimestamp into the calendar fields (UTC, valid for 1970-2099).
void PosixTimeStampToDataFormat(TVersion* p);

// Product type of this image.
inline constexpr uint16_t VERSION_PRODUCT_TYPE = FW_IMAGE_TRACTION_DRIVE    ? 116
                                                 : FW_IMAGE_TRACTION_MASTER ? 118
                                                 : FW_IMAGE_CONVERTER_BRAKE ? 120
                                                                            : 0;

#define VERSION_DEFAULTS {.setVer = set_HW_and_SW_versions}

extern TVersion verHwSw;
