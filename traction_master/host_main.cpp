// The traction master as a Linux program: boots the image on the chip's models with a peer on
// each CAN line and prints the traffic in candump's log format; or, with --bus-fd, runs as a
// board of a network simulation (sim/), its lines joined to the bus process over that socket.
//   traction_master [--ms N] [--flash FILE] [--node ID] [--bus-fd FD]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "traction_master/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  uint64_t ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ms") && i + 1 < argc) {
      ms = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--flash") && i + 1 < argc) {
      std::snprintf(tm_host::options.flash_file, sizeof tm_host::options.flash_file, "%s", argv[++i]);
    } else if (!std::strcmp(argv[i], "--node") && i + 1 < argc) {
      const unsigned long id = std::strtoul(argv[++i], nullptr, 0);
      if (id < 1 || id > 127) {
        std::fprintf(stderr, "%s: node ID must be 1..127\n", argv[0]);
        return 2;
      }
      tm_host::options.node_id = static_cast<uint16_t>(id);
    } else if (!std::strcmp(argv[i], "--bus-fd") && i + 1 < argc) {
      tm_host::options.bus_fd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ms N] [--flash FILE] [--node ID] [--bus-fd FD]\n", argv[0]);
      return 2;
    }
  }
  if (tm_host::options.bus_fd >= 0) {
    // The bus grants the time: the boot runs until the bus quits it.
    fw::host::Boot boot(fw_image_main, tm_host::config());
    boot.run_until(UINT64_MAX);
    return 0;
  }
  tm_host::options.print_frames = true;
  fw::host::Boot boot(fw_image_main, tm_host::config());
  const auto state = boot.run_for_ms(ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}
