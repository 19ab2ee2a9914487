// converter_brake as a Linux program (converter_brake --help lists the options).
#include "converter_brake/host_board.h"

int fw_image_main();

int main(int argc, char** argv) { return k1921::host::program_main(argc, argv, cb_host::kBoard, fw_image_main); }
