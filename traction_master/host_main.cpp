// The traction master as a Linux program (traction_master --help lists the options).
#include "traction_master/host_board.h"

int fw_image_main();

int main(int argc, char** argv) { return k1921::host::program_main(argc, argv, tm_host::kBoard, fw_image_main); }
