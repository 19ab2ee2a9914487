/*
 * Describes the skeleton board once, for both the command-line program and the tests' boot
 * configuration.
 */
#include "k1921/skeleton/host_board.h"

namespace skeleton_host {

// 2000 ticks at 100 MHz give 20 us, so about 50 background passes fit in one millisecond.
const k1921::host::BoardSpec kBoard = {
    .summary = "The K1921 board skeleton on the chip's models: start-up and both CAN channels.",
    .pass_ticks = 2000,  // 20 us per background pass
    .node_option = true,
    .inputs = nullptr,
    .options = nullptr,
};

fw::host::BootConfig config() { return k1921::host::config(kBoard); }

}  // namespace skeleton_host
