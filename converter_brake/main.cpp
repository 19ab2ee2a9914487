// Entry of converter_brake. On the chip the reset handler settles the reset-cause record before
// it sets up RAM; on the host the boot runner has set up RAM, and the entry does it first.
#include "converter_brake/reset_cause.h"
#include "converter_brake/sm_sys.h"
#include "platform/core/fw_main.h"

FW_IMAGE_MAIN() {
#if !FW_TARGET
  ResetCause_Init();
#endif
  return cb_main();
}
