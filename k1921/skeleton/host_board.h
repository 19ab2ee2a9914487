#pragma once
// The skeleton board on the host: the K1921 host board (k1921/host/board.h) with nothing of its
// own, a peer on each CAN line standing in for the rest of the network.
#include "k1921/host/board.h"

namespace skeleton_host {

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

}  // namespace skeleton_host
