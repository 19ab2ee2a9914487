// The traction drive as a Linux program: boots the image on the chip's models with a peer on
// each CAN line and prints the traffic in candump's log format; or, with --bus-fd, runs as a
// board of a network simulation (sim/), its lines joined to the bus process over that socket.
//   traction_drive [--ms N] [--flash FILE] [--ident A B] [--carrier HZ] [--bus-fd FD]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "traction_drive/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  uint64_t ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ms") && i + 1 < argc) {
      ms = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--flash") && i + 1 < argc) {
      std::snprintf(td_host::options.flash_file, sizeof td_host::options.flash_file, "%s", argv[++i]);
    } else if (!std::strcmp(argv[i], "--ident") && i + 2 < argc) {
      td_host::options.self_ident1 = std::atoi(argv[++i]) != 0;
      td_host::options.self_ident2 = std::atoi(argv[++i]) != 0;
    } else if (!std::strcmp(argv[i], "--carrier") && i + 1 < argc) {
      const unsigned long hz = std::strtoul(argv[++i], nullptr, 10);
      if (hz > 20000) {
        std::fprintf(stderr, "%s: carrier must be 0..20000 Hz\n", argv[0]);
        return 2;
      }
      td_host::options.carrier_hz = static_cast<uint32_t>(hz);
    } else if (!std::strcmp(argv[i], "--bus-fd") && i + 1 < argc) {
      td_host::options.bus_fd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ms N] [--flash FILE] [--ident A B] [--carrier HZ] [--bus-fd FD]\n",
                   argv[0]);
      return 2;
    }
  }
  if (td_host::options.bus_fd >= 0) {
    fw::host::Boot boot(fw_image_main, td_host::config());
    boot.run_until(UINT64_MAX);
    return 0;
  }
  td_host::options.print_frames = true;
  fw::host::Boot boot(fw_image_main, td_host::config());
  const auto state = boot.run_for_ms(ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}
