#pragma once
// Stand-ins for the real-time clock and the control states that the clocks read.
#include <cstdint>

namespace fake_time_sources {
extern bool rtc_ok;
extern uint32_t rtc_packed;
extern bool rtc_set_pending;
extern bool drive_operating;
extern bool ic_operating;
extern bool br_operating;
void reset();  // clock not running, time 0, nothing operating
}  // namespace fake_time_sources
