// The clocks and hour meters read the I/O module's real-time clock through these.
#include "common/time_sources.h"

#include "dio_module/rtc_gd32.h"

namespace fw::time_sources {

bool rtc_clock_ok() { return rtc.ClockOk != 0; }
uint32_t rtc_packed_time() { return rtc.packed_time; }
bool rtc_set_pending() { return rtc.setTimeFlag != 0; }

}  // namespace fw::time_sources
