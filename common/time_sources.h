#pragma once
// What the clocks and hour meters read from modules of the boards: the real-time clock
// object (SRTCClock of the K1921 boards and of the I/O module) and the control states that
// switch the operating-time meters on. Each image defines the functions its configuration
// declares here, over its own objects; host tests of the services define stand-ins.
#include <cstdint>

#include "platform/core/fw_image.h"

namespace fw::time_sources {

#if FW_IMAGE_TRACTION_MASTER || FW_IMAGE_DIO
// The real-time clock runs and holds a plausible time (its ClockOk).
bool rtc_clock_ok();
// Its time as packed calendar time (its packed_time).
uint32_t rtc_packed_time();
#endif
#if FW_IMAGE_DIO
// A write of a new time into the real-time clock is still pending (its setTimeFlag).
bool rtc_set_pending();
#endif
#if FW_IMAGE_TRACTION_DRIVE
// The control state machine is not in its state 0.
bool drive_operating();
#endif
#if FW_IMAGE_CONVERTER_BRAKE
// The input converter's and the brake chopper's control states are not 0.
bool ic_operating();
bool br_operating();
#endif

}  // namespace fw::time_sources
