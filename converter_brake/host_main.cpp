// converter_brake as a Linux program: boots the image on the chip's models with a peer on each
// CAN line and prints the traffic in candump's log format; or, with --bus-fd, runs as a board
// of a network simulation (sim/), its lines joined to the bus process over that socket.
//   converter_brake [--ms N] [--flash FILE] [--unit 0|1] [--bus-fd FD] [--adc-divider N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter_brake/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  uint64_t ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ms") && i + 1 < argc) {
      ms = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--flash") && i + 1 < argc) {
      std::snprintf(cb_host::options.flash_file, sizeof cb_host::options.flash_file, "%s", argv[++i]);
    } else if (!std::strcmp(argv[i], "--unit") && i + 1 < argc) {
      const unsigned long u = std::strtoul(argv[++i], nullptr, 0);
      if (u > 1) {
        std::fprintf(stderr, "%s: unit must be 0 (node 6) or 1 (node 11)\n", argv[0]);
        return 2;
      }
      cb_host::options.unit = static_cast<uint8_t>(u);
    } else if (!std::strcmp(argv[i], "--adc-divider") && i + 1 < argc) {
      cb_host::options.adc_divider = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (!std::strcmp(argv[i], "--bus-fd") && i + 1 < argc) {
      cb_host::options.bus_fd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ms N] [--flash FILE] [--unit 0|1] [--bus-fd FD] [--adc-divider N]\n", argv[0]);
      return 2;
    }
  }
  if (cb_host::options.bus_fd >= 0) {
    fw::host::Boot boot(fw_image_main, cb_host::config());
    boot.run_until(UINT64_MAX);
    return 0;
  }
  cb_host::options.print_frames = true;
  fw::host::Boot boot(fw_image_main, cb_host::config());
  const auto state = boot.run_for_ms(ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}
