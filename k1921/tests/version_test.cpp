// Version record: calendar split against the C library's gmtime, and the published words.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "fw_build_version.h"
#include "k1921/version.h"

namespace {

// Each calendar test goes through this helper: it puts a Unix timestamp into a fresh copy of the
// defaults and has the split fill the date and time fields in place, so no result carries over
// from one stamp to the next.
TVersion at(uint32_t stamp) {
  TVersion v = VERSION_DEFAULTS;
  v.GIT_CommitTimestamp = stamp;
  PosixTimeStampToDataFormat(&v);
  return v;
}

TEST(VersionRecord, CalendarSplitAgreesWithGmtimeFrom1970To2099) {
  // The fixed seed makes a failing stamp come up again on the next run.
  std::mt19937 rng(20261218);
  // Up to 2099-12-31 23:59:59 UTC.
  std::uniform_int_distribution<uint32_t> any(0u, 4102444799u);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t stamp = any(rng);
    const std::time_t t = static_cast<std::time_t>(stamp);
    std::tm ref{};
    ASSERT_NE(gmtime_r(&t, &ref), nullptr);
    const TVersion v = at(stamp);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; a mismatch ends the test at
    // once and prints the stamp.
    ASSERT_EQ(v.year, static_cast<uint32_t>(ref.tm_year + 1900)) << stamp;
    ASSERT_EQ(v.month, static_cast<uint32_t>(ref.tm_mon + 1)) << stamp;
    ASSERT_EQ(v.day, static_cast<uint32_t>(ref.tm_mday)) << stamp;
    ASSERT_EQ(v.hour, static_cast<uint32_t>(ref.tm_hour)) << stamp;
    ASSERT_EQ(v.minute, static_cast<uint32_t>(ref.tm_min)) << stamp;
    ASSERT_EQ(v.second, static_cast<uint32_t>(ref.tm_sec)) << stamp;
  }
}

TEST(VersionRecord, YearBoundaries) {
  struct Row {
    const char* name;
    uint32_t stamp;
    uint32_t year, month, day;
  } rows[] = {
      {"epoch", 0u, 1970, 1, 1},
      {"first second of leap 2000", 946684800u, 2000, 1, 1},
      {"last second of leap 2000", 978307199u, 2000, 12, 31},
      {"29 Feb 2024", 1709164800u, 2024, 2, 29},
      {"first second of 2025", 1735689600u, 2025, 1, 1},
  };
  for (const Row& r : rows) {
    const TVersion v = at(r.stamp);
    EXPECT_EQ(v.year, r.year) << r.name;
    EXPECT_EQ(v.month, r.month) << r.name;
    EXPECT_EQ(v.day, r.day) << r.name;
  }
}

TEST(VersionRecord, RevisionNumberOfAKnownCommit) {
  // 1630331902 is 30 August 2021, 13:58:22 UTC.
  TVersion v = at(1630331902u);
  EXPECT_EQ(v.hour, 13u);
  EXPECT_EQ(v.minute, 58u);
  EXPECT_EQ(v.second, 22u);
  // Day sits in bits 16-20, month in 21-24, years since 2000 in 25-31: 30 gives 0x001E0000, 8
  // gives 0x01000000 and 21 gives 0x2A000000, together 0x2B1E0000.
  const uint32_t packed = ((v.day & 0x1Fu) << 16) | ((v.month & 0xFu) << 21) | (((v.year - 2000u) & 0x7Fu) << 25);
  EXPECT_EQ(packed, 0x2B1E0000u);
}

TEST(VersionRecord, SetVerPublishesTypeDateAndProtocol) {
  TVersion v = VERSION_DEFAULTS;
  // The record is passed explicitly because setVer is called through the object but works on its
  // argument.
  v.setVer(&v);
  EXPECT_EQ(v.productCode, static_cast<uint32_t>(VERSION_PRODUCT_TYPE));
  EXPECT_EQ(v.CANOpenProtocolVersion, 1u);
  EXPECT_EQ(v.HardwareRevision, 0u);
  EXPECT_EQ(v.GIT_CommitTimestamp, static_cast<uint32_t>(VERSION_TIMESTAMP));
  EXPECT_EQ((v.revisionNumber >> 16) & 0x1Fu, v.day);
  EXPECT_EQ((v.revisionNumber >> 21) & 0xFu, v.month & 0xFu);
  if (FW_IMAGE_TRACTION_DRIVE) {
    // Hash bits 12-27 land unchanged in order in the low half: a hash of 0x12345678 would give
    // 0x2345.
    EXPECT_EQ(v.revisionNumber & 0xFFFFu, ((VERSION_SHORT_HASH >> 12) & 0xFFu) | (((VERSION_SHORT_HASH >> 20) & 0xFFu) << 8));
  } else {
    EXPECT_EQ(v.revisionNumber & 0xFFFFu, 0u);
  }
}

}  // namespace
