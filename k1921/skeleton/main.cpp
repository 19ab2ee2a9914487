// Entry of the board skeleton image.
#include "k1921/skeleton/skeleton.h"
#include "platform/core/fw_main.h"

FW_IMAGE_MAIN() { return skeleton_main(); }
