/*
 * Answers the clock and operating-state queries from plain variables that a test sets directly.
 * The variables exist in every build, while the image macros choose which query functions are
 * compiled, so reset() works for each image. Values stay until they are changed or reset() is
 * called, so a test that skips it inherits the previous one's.
 */
#include "common/tests/support/fake_time_sources.h"

#include "common/time_sources.h"

namespace fake_time_sources {
bool rtc_ok = false;
uint32_t rtc_packed = 0;
bool rtc_set_pending = false;
bool drive_operating = false;
bool ic_operating = false;
bool br_operating = false;
void reset() {
  rtc_ok = false;
  rtc_packed = 0;
  rtc_set_pending = false;
  drive_operating = ic_operating = br_operating = false;
}
}  // namespace fake_time_sources

namespace fw::time_sources {
#if FW_IMAGE_TRACTION_MASTER || FW_IMAGE_DIO
bool rtc_clock_ok() { return fake_time_sources::rtc_ok; }
uint32_t rtc_packed_time() { return fake_time_sources::rtc_packed; }
#endif
#if FW_IMAGE_DIO
bool rtc_set_pending() { return fake_time_sources::rtc_set_pending; }
#endif
#if FW_IMAGE_TRACTION_DRIVE
bool drive_operating() { return fake_time_sources::drive_operating; }
#endif
#if FW_IMAGE_CONVERTER_BRAKE
bool ic_operating() { return fake_time_sources::ic_operating; }
bool br_operating() { return fake_time_sources::br_operating; }
#endif
}  // namespace fw::time_sources
