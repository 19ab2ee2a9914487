#pragma once
// Stand-ins for what the image's supervision modules give the control modules.
#include <cstdint>

#include "traction_drive/ports.h"

namespace td_fake {
inline bool protection_off = false;
inline bool protection_ok = true;
inline uint32_t rpdo5_drop_counter = 0;
inline td::port::ProtectLimits protect_limits = {INT32_MAX, INT32_MAX, INT32_MAX};
inline int setting_errors = 0;
inline int dlog_reference_changes = 0;
inline uint16_t fault1 = 0;
inline bool protection_fail = false;
inline td::port::NetCommand net = {};
inline int run_word_clears = 0;
inline int systickers_resets = 0;
inline int dlog_inversions = 0;
inline bool system_ready = true;
inline uint16_t fault2 = 0;
inline int hour_meter_saves = 0;
inline uint32_t dlog_entries = 0;  // bit n: an entry asked for the logger start bit n
inline int dlog_finishes = 0;
inline uint16_t ms_tick = 0;
}  // namespace td_fake
