// Entry of the I/O module image.
#include "dio_module/sm_sys.h"
#include "platform/core/fw_main.h"

FW_IMAGE_MAIN() { return dio_main(); }
