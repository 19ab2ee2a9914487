#pragma once
// The variables the traction drive's dictionary addresses.
#include "canopen/co_drv_interface.h"
#include "common/dlog.h"
#include "common/global_time.h"
#include "k1921/rtc.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/flash_md5.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"
