#pragma once
// The I/O module's variables that its dictionary names.
#include "canopen/co_drv_interface.h"
#include "common/dlog.h"
#include "dio_module/SD_files/card_manager.h"
#include "dio_module/adc_drv.h"
#include "dio_module/dac_pwm.h"
#include "dio_module/dio_io.h"
#include "dio_module/rtc_gd32.h"
#include "dio_module/sm_net.h"
#include "dio_module/sm_protect.h"
#include "dio_module/sm_sys.h"
