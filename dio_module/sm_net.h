#pragma once
// Network object of the I/O module: the stack on CAN1, its per-context work, the fixed PDO set,
// the packing of the two transmit PDOs and the decoding of the received ones, the receive-PDO
// callbacks and the dictionary callbacks of the clock, the card command and block transfer.
#include <cstdint>

#include "canopen/co_odvars.h"
#include "platform/core/fw_image.h"
#include "dio_module/sm_protect.h"

inline constexpr uint16_t BASE_BOARD_NODE_ID = 1;
inline constexpr uint16_t CHARGER_NODE_ID = 20;
inline constexpr uint32_t DIO_PRODUCT_CODE = 167;
inline constexpr uint16_t co1_groupEnum = 36;  // browsing group of the module's own objects
// DAC reference per count of RPDO1: _IQ(0.0039215), 255 counts just under 1.0; on the earlier
// revision _IQ(0.07843), 255 counts just under 20.0.
inline constexpr int32_t PDO_SCALE_1_DAC = FW_IMAGE_DIO_MODULE_EARLY ? 1315853 : 65791;
inline constexpr int32_t PDO_SCALE_1_TTL = 65791;
inline constexpr int32_t PDO_SCALE_DAC = 671088;       // _IQ(0.04)
inline constexpr int32_t PDO_SCALE_DAC_LIMIT = 838861; // _IQ(0.05)

inline constexpr uint16_t DRV_STATUS_INIT = 0;
inline constexpr uint16_t DRV_STATUS_RUNNING = 1;
inline constexpr uint16_t DRV_STATUS_FAULT = 2;

struct SsmNet;
using TsmNet = SsmNet;
void SM_Net_Init(TsmNet* p);
void SM_Net_Slow_Calc(TsmNet* p);
void SM_Net_ms_Calc(TsmNet* p);
void SM_Net_Fast_Calc(TsmNet* p);
struct SsmNet {
  void (*init)(TsmNet*);
  void (*slow_calc)(TsmNet*);
  void (*ms_calc)(TsmNet*);
  void (*fast_calc)(TsmNet*);
};
inline constexpr SsmNet SM_NET_DEFAULTS = {.init = SM_Net_Init, .slow_calc = SM_Net_Slow_Calc,
                                           .ms_calc = SM_Net_ms_Calc, .fast_calc = SM_Net_Fast_Calc};

// An 8-byte PDO payload: bit n of the views is bit n of the little-endian payload.
struct SPDO_WORDS {
  uint32_t PDO11, PDO12;
};
struct STPDO_PACK1 {
  uint64_t drv_status : 3;
  uint64_t dio_ouput : 4;
  uint64_t dio_input : 9;
  uint64_t analog_input1 : 8;
  uint64_t analog_input2 : 8;
  uint64_t analog_input3 : 8;
  uint64_t analog_output1 : 8;
  uint64_t analog_output2 : 8;
  uint64_t reserved : 8;
};
struct STPDO_PACK2 {
  uint64_t dac1_max : 8;
  uint64_t dac1_min : 8;
  uint64_t dac2_max : 8;
  uint64_t dac2_min : 8;
  uint64_t reserved : 32;
};
struct SRPDO_PACK1_KB {
  uint64_t DAC1_ref : 8;
  uint64_t DAC2_ref : 8;
  uint64_t dio_ouput : 4;
  uint64_t rectifier_on : 1;
  uint64_t fan_control : 3;
  uint64_t fan_speed_ref : 8;
  uint64_t rectifier_output : 8;
  uint64_t TTL_ref : 8;
  uint64_t TTL_func : 1;
  uint64_t reserved : 15;
};
struct SRPDO_PACK4 {
  uint64_t RTC_time : 32;
  uint64_t power_off_time : 16;
  uint64_t power_on_time : 16;
};
union UTPDO_PACK1 { STPDO_PACK1 bit; SPDO_WORDS u32; uint64_t u64; };
union UTPDO_PACK2 { STPDO_PACK2 bit; SPDO_WORDS u32; uint64_t u64; };
union URPDO_PACK1 { SRPDO_PACK1_KB bit_KB; SPDO_WORDS u32; uint64_t u64; };
union URPDO_PACK4 { SRPDO_PACK4 bit; SPDO_WORDS u32; uint64_t u64; };
// The other receive buffers are decoded from the 64-bit view (layouts in sm_net.cpp).
union URPDO_PACK { SPDO_WORDS u32; uint64_t u64; };
static_assert(sizeof(UTPDO_PACK1) == 8 && sizeof(UTPDO_PACK2) == 8 && sizeof(URPDO_PACK1) == 8 &&
              sizeof(URPDO_PACK4) == 8 && sizeof(URPDO_PACK) == 8);

struct SPDOService;
using TPDOService = SPDOService;
void PDO_service_init(TPDOService* p, TCo_OdVars* ppc);
void PDO_service_msProc(TPDOService* p);
void PDO_service_backgroundProc(TPDOService* p);
void PDO_Service_unpack_RPDO1(TPDOService* p, URPDO_PACK1* pack);
#if !FW_IMAGE_DIO_MODULE_EARLY
void PDO_Service_unpack_RPDO4(TPDOService* p, URPDO_PACK4* pack);
#endif
struct SPDOService {
  uint16_t enableTPDO;
  uint32_t onlineTimeout_KB;
  uint32_t onlineTimeout_charger;
#if !FW_IMAGE_DIO_MODULE_EARLY
  uint32_t RPDO4_wait_cnt;
  uint16_t KB21_Faults[4];
  uint16_t KB21_Alarms[1];
  uint16_t KB21_status;
  uint16_t KB21_sm_ctrl_state;
  float Power, U_dc, I_stator, speed, speed_ref, output_freq, analog_input1, analog_input2, analog_input3,
      Technical_ref, Technical_feedbck, U_inv, Temp_U, Temp_V, Temp_W;
#endif
  void (*init)(TPDOService*, TCo_OdVars*);
  void (*msProc)(TPDOService*);
  void (*backgroundProc)(TPDOService*);
  void (*unpack_RPDO1)(TPDOService*, URPDO_PACK1*);
#if !FW_IMAGE_DIO_MODULE_EARLY
  void (*unpack_RPDO4)(TPDOService*, URPDO_PACK4*);
#endif
};
inline constexpr SPDOService PDO_SERVICE_DEFAULTS = {
    .enableTPDO = 0, .onlineTimeout_KB = 1000, .onlineTimeout_charger = 1000,
#if !FW_IMAGE_DIO_MODULE_EARLY
    .RPDO4_wait_cnt = 0, .KB21_Faults = {0, 0, 0, 0}, .KB21_Alarms = {0}, .KB21_status = 0,
    .KB21_sm_ctrl_state = 0, .Power = 0, .U_dc = 0, .I_stator = 0, .speed = 0, .speed_ref = 0,
    .output_freq = 0, .analog_input1 = 0, .analog_input2 = 0, .analog_input3 = 0, .Technical_ref = 0,
    .Technical_feedbck = 0, .U_inv = 0, .Temp_U = 0, .Temp_V = 0, .Temp_W = 0,
#endif
    .init = PDO_service_init, .msProc = PDO_service_msProc, .backgroundProc = PDO_service_backgroundProc,
    .unpack_RPDO1 = PDO_Service_unpack_RPDO1,
#if !FW_IMAGE_DIO_MODULE_EARLY
    .unpack_RPDO4 = PDO_Service_unpack_RPDO4,
#endif
};


// Byte of an analogue value in TPDO1: IQ24 >> 17 (1.0 = 128), 255 from 2.0 up and for negatives.
uint8_t PDO_pack_analog(int32_t value);
// Integer part of an IQ24 value times an integer scale (the snapshot's percent of 1.0).
int32_t snapshot_percent(int32_t value, int32_t percent);
// Bit of the base board's status byte (RPDO5 byte 0) that tells a fault.
inline constexpr uint16_t KB21_STATUS_FAULT = 1u << 1;
// Byte of a scaled value: (IQ24 product with scale, + 0x8000) >> 16, capped at 255.
uint8_t PDO_pack_scaled(int32_t value, int32_t scale);

extern TsmNet sm_net;
extern TPDOService pdoService;
extern uint16_t drv_status_code;
extern uint16_t ravlon_group_number;
extern UTPDO_PACK1 TPDO_pack1;
extern UTPDO_PACK2 TPDO_pack2;
extern URPDO_PACK1 RPDO_pack1;
extern URPDO_PACK RPDO_pack2, RPDO_pack3;
extern URPDO_PACK4 RPDO_pack4;
extern URPDO_PACK RPDO_pack5, RPDO_pack6, RPDO_pack7, RPDO_pack8;

void callback_RTC(uint16_t par, uint16_t tag, TCo_OdVars* ppc);
void callback_SD_COMMAND(uint16_t par, uint16_t tag, TCo_OdVars* ppc);
void callback_BTcmd(uint16_t par, uint16_t tag, TCo_OdVars* ppc);
void callback_drv_interface(uint16_t par, uint16_t tag, TCo_OdVars* ppc);
void callback_dlog_dio(uint16_t par, uint16_t tag, TCo_OdVars* ppc);
