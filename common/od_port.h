#pragma once
// The object dictionary as the data logger and its trigger reach it: the description of one
// entry and the block-transfer command word of a channel. The stack defines these functions
// over its channel record (canopen/co_od.cpp); host tests of the services define fakes.
// Only the entry description's type is taken from the stack's header.
#include <cstdint>

#include "canopen/co_od.h"

namespace fw::od_port {

// Description of the entry (index << 16 | sub-index) in the channel's dictionary: 1 and
// `info` filled when the entry exists, else 0 and `info` untouched.
uint16_t get_object_info(TCo_OdVars* ppc, uint32_t ind_subind, TObjectInfo* info);

// Sets the channel's block-transfer command word to `command` if the word is free (0).
void request_block_transfer(TCo_OdVars* ppc, uint16_t command);

}  // namespace fw::od_port
