// The I/O module as a Linux program: boots the image on the GD32 models with a peer on its CAN
// line and prints the traffic in candump's log format; or, with --bus-fd, runs as a board of a
// network simulation (sim/), its line joined to the bus process over that socket.
//   dio_module [--ms N] [--sd IMAGE] [--bus-fd FD]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dio_module/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  uint64_t ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ms") && i + 1 < argc) {
      ms = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--sd") && i + 1 < argc) {
      std::snprintf(dio_host::options.sd_image, sizeof dio_host::options.sd_image, "%s", argv[++i]);
    } else if (!std::strcmp(argv[i], "--bus-fd") && i + 1 < argc) {
      dio_host::options.bus_fd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ms N] [--sd IMAGE] [--bus-fd FD]\n", argv[0]);
      return 2;
    }
  }
  if (dio_host::options.bus_fd >= 0) {
    fw::host::Boot boot(fw_image_main, dio_host::config());
    boot.run_until(UINT64_MAX);
    return 0;
  }
  dio_host::options.print_frames = true;
  fw::host::Boot boot(fw_image_main, dio_host::config());
  const auto state = boot.run_for_ms(ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}
