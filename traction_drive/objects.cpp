// The module objects of the traction drive image, filled from their defaults at compile time,
// and the ports its common services read.
#include "common/bits_to_enum_nums.h"
#include "common/time_sources.h"
#include "k1921/lookup.h"
#include "traction_drive/ports.h"
#include "traction_drive/drive_words.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/flash_md5.h"
#include "traction_drive/sm_alarm.h"
#include "traction_drive/sm_net.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/sm_sys.h"
#include "traction_drive/sys_tickers.h"
#include "traction_drive/td_objects.h"

// constinit makes the compiler reject an initial value that needs code at start-up, so these
// objects hold their defaults before any dynamic initialiser runs, in whatever order the modules
// are linked.
constinit TCmd cmd = {};
constinit TDrvStatus drv_status = {};
constinit TSM_Sys sm_sys = SM_Sys_DEFAULTS;
constinit TSM_Net sm_net = SM_NET_DEFAULTS;
constinit TPDO_PACK_1 TPDO_pack1 = {};
constinit TPDO_PACK_2 TPDO_pack2 = {};
constinit TPDO_PACK_3 TPDO_pack3 = {};
constinit TPDO_PACK_4 TPDO_pack4 = {};
constinit TPDO_PACK_5 TPDO_pack5 = {};
constinit RPDO_PACK_1 RPDO_pack1 = {};
constinit RPDO_PACK_2 RPDO_pack2 = {};
constinit RPDO_PACK_3 RPDO_pack3 = {};
constinit RPDO_PACK_4 RPDO_pack4 = {};
constinit RPDO_PACK_5 RPDO_pack5 = {};
constinit RPDO_PACK_6 RPDO_pack6 = {};
constinit int drv_status_code = DRV_STATUS_INIT;
constinit TSM_Protect sm_prot = SM_PROTECT_DEFAULTS;
constinit TSmAlarm sm_alarm = SM_ALARM_DEFAULTS;
constinit int16_t ZeroSpeedCounter = 0;
// Faults and alarms have separate listers of the same type, so the state of one does not disturb
// the other.
constinit TBitsToEnumNums pult_faults_lister = BITS_TO_ENUM_NUMS_DEFAULTS;
constinit TBitsToEnumNums pult_alarms_lister = BITS_TO_ENUM_NUMS_DEFAULTS;
constinit TSysTickers sysTickers = SYS_TICKERS_DEFAULTS;
// The defaults name only the handlers; the counter, inputs and LED values start at zero.
constinit TExtDido ext_dido = EXT_DIDO_DEFAULTS;
// Starts as not started, so the first slow call sets up the digest.
constinit TflashMD5 flashMD5 = FLASHMD5_DEFAULTS;
constinit TLookUpXY FluxCurve = LOOKUP_DEFAULTS;

namespace fw::time_sources {
// Every control state other than stop counts as operating, the same test that lights the yellow
// LED.
bool drive_operating() { return td::port::ctrl_state() != td::port::kCtrlStop; }
}  // namespace fw::time_sources
