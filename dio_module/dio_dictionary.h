#pragma once
// The I/O module's variables that its dictionary names.
#include "canopen/co_drv_interface.h"
#include "common/dlog.h"
#include "common/dlog_trigger.h"
#include "common/global_time.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "dio_module/sm_sys.h"

// Spare stored words: they keep the storage layout of the modules in the field (see
// dio_module.od); no code reads them.
extern uint32_t od_spare_rw2[13];
extern uint32_t od_spare_swp2[14];
extern uint32_t od_spare_rw5[25];
#if FW_IMAGE_DIO_MODULE_EARLY
// The earlier revision's place holders for the later revision's stored settings (filter times,
// output delays, frequency range).
extern uint32_t od_spare_early[9];
extern uint16_t od_spare_early16[8];
#endif
