#pragma once
// Stand-ins for what the image's supervision modules give the control modules.
#include <cstdint>

namespace td_fake {
inline bool protection_off = false;
inline uint32_t rpdo5_drop_counter = 0;
}  // namespace td_fake
