#pragma once
// The board's side of the network simulation: a boot whose CAN lines reach the bus process
// instead of local peers. Chip-neutral: the controller models attach to their host CanLines as
// usual; the port makes those lines external and stands for the rest of the network on them.
//
// At each slice boundary the port reports every node of its lines (bit rate, whether it
// acknowledges, the frame it offers now) and takes the bus's grant for the next slice: each
// event (a frame of the node started, its result, a frame received) is replayed on the node at
// its own virtual time, so the controller sees the bus's timing. The grant may carry a command
// for the board (power cycle, quit). Wire format: sim/bus_wire.h.
#include <cstdint>

#include "platform/host/can_line.h"

namespace sim {

// Starts the port in the running boot (call from the board's setup, in every boot). `fd` is
// the board's channel to the bus (sim/bus_wire.h); the lines are indexed as the bus's lines (0, 1).
// A board process that loses its bus ends at once.
void bus_port_start(int fd, fw::host::CanLine* const* lines, unsigned count);

}  // namespace sim
