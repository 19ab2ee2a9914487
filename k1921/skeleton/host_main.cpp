// The skeleton board as a Linux program (k1921_skeleton --help lists the options).
#include "k1921/skeleton/host_board.h"

int fw_image_main();

int main(int argc, char** argv) { return k1921::host::program_main(argc, argv, skeleton_host::kBoard, fw_image_main); }
