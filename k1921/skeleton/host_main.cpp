// The skeleton board as a Linux program: boots the image on the chip's models with a peer on
// each CAN line and prints the traffic in candump's log format.
//   k1921_skeleton [--ms N] [--flash FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k1921/skeleton/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  uint64_t ms = 3000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--ms") && i + 1 < argc) {
      ms = std::strtoull(argv[++i], nullptr, 10);
    } else if (!std::strcmp(argv[i], "--flash") && i + 1 < argc) {
      std::snprintf(skeleton_host::options.flash_file, sizeof skeleton_host::options.flash_file, "%s", argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--ms N] [--flash FILE]\n", argv[0]);
      return 2;
    }
  }
  skeleton_host::options.print_frames = true;
  fw::host::Boot boot(fw_image_main, skeleton_host::config());
  const auto state = boot.run_for_ms(ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}
