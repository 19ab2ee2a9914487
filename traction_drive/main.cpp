// Entry of the traction drive image.
#include "platform/core/fw_main.h"
#include "traction_drive/sm_sys.h"

FW_IMAGE_MAIN() { return td_main(); }
