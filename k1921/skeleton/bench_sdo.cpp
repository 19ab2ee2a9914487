// Serves a number of SDO uploads on the booted skeleton, for instruction counts under
// valgrind --tool=callgrind (read the inclusive cost of co_receiveSDOrequest in the boot
// process's profile and divide by the requests served).
//   k1921_skeleton_sdo_bench [requests]
#include <cstdio>
#include <cstdlib>

#include "k1921/skeleton/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000u;
  fw::host::Boot boot(fw_image_main, skeleton_host::config());
  boot.run_for_ms(2100);  // operational
  sim::Send req{};
  req.line = 0;
  req.frame.id = 0x601;
  req.frame.dlc = 8;
  req.frame.data = {0x40, 0x18, 0x10, 0x01, 0, 0, 0, 0};  // upload 0x1018 sub 1
  for (unsigned i = 0; i < n; ++i) {
    boot.call(sim::peer_send, req);
    boot.run_for_ms(2);
  }
  const auto seen = boot.call(sim::peer_seen, sim::Seen{});
  std::printf("requests %u, frames seen on line 1: %u\n", n, seen.frames[0]);
  return 0;
}
