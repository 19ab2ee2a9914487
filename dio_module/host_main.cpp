// The I/O module as a Linux program (dio_module --help lists the options).
#include "dio_module/host_board.h"

int fw_image_main();

int main(int argc, char** argv) {
  sim::CommandLine cli("The I/O module on the GD32 models, on its CAN line.");
  dio_host::add_options(cli);
  return sim::host_program_main(argc, argv, cli, fw_image_main, dio_host::config);
}
