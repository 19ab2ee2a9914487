// Entry of the traction master image.
#include "platform/core/fw_main.h"
#include "traction_master/sm_sys.h"

FW_IMAGE_MAIN() { return tm_main(); }
