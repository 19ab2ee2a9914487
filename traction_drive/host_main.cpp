// The traction drive as a Linux program (traction_drive --help lists the options).
#include "traction_drive/host_board.h"

int fw_image_main();

int main(int argc, char** argv) { return k1921::host::program_main(argc, argv, td_host::kBoard, fw_image_main); }
