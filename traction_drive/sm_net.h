/*
 * Fixes the byte layout of the PDOs and the state that the network passes share. A PDO union shows
 * one frame both as named fields, used for packing and evaluation, and as 32-bit words. SSM_Net
 * holds the counters that link the receive callbacks to the millisecond pass, the scales that link
 * the slow pass to it, and the restart requests. Its function pointers let a caller run the passes
 * through the object.
 */
#pragma once
// Network object of the traction drive: both CAN channels with the same node ID, dictionary
// and fixed PDO set; the node ID from the self-identification inputs; packing of the transmit
// PDOs; supervision of the master's command PDO (600 ms); dictionary scale numbers; node-ID
// changes; the clock set from the network.
#include <cstddef>
#include <cstdint>

#include "canopen/co_odvars.h"

inline constexpr uint16_t NODE_ID_TD_1 = 3;
inline constexpr uint16_t NODE_ID_TD_2 = 4;
inline constexpr uint16_t NODE_ID_TD_3 = 8;
inline constexpr uint16_t NODE_ID_TD_4 = 9;
inline constexpr uint16_t NODE_ID_UNDEFINED = 123;
inline constexpr uint16_t MASTER_NODE_ID = 1;
inline constexpr uint16_t BMS_NODE_ID = 2;
inline constexpr uint16_t DCDC1_NODE_ID = 13;
inline constexpr uint16_t DCDC2_NODE_ID = 23;
inline constexpr int16_t CAN_ONLINE_TIMEOUT_MS = 600;
inline constexpr int16_t ONLINE_TIMEOUT_MAX = 10000;
inline constexpr int16_t MODBUS_ONLINE_TIMEOUT_MS = 800;
inline constexpr int16_t KPUD_ONLINE_TIMEOUT_MS = 30;

// The numbers are codes, not priorities: SM_Net_ms_Calc lets fault (3) override testing (4).
inline constexpr int DRV_STATUS_INIT = 0;
inline constexpr int DRV_STATUS_READY = 1;
inline constexpr int DRV_STATUS_RUNNING = 2;
inline constexpr int DRV_STATUS_FAULT = 3;
inline constexpr int DRV_STATUS_TESTING = 4;
inline constexpr int DRV_STATUS_STOPPED = 5;
inline constexpr int DRV_STATUS_AUTO_SET = 6;
inline constexpr int DRV_STATUS_ALARM = 8;

struct PDO_PACK_32 {
  uint32_t PDO11;  // bytes 0-3
  uint32_t PDO12;  // bytes 4-7
};

// Signed quantities are stored as two's complement bytes in unsigned fields. The status byte
// carries running, fault, alarm and overheat in bits 0 to 3.
struct TPDO_PACK_1_BITS {
  uint32_t status : 8;
  uint32_t torqueActual : 8;
  uint32_t speed : 8;
  uint32_t Is : 8;
  uint32_t power : 8;
  uint32_t If : 8;
  uint32_t Ud : 8;
  uint32_t reserved : 8;
};
union TPDO_PACK_1 {
  TPDO_PACK_1_BITS bit;
  PDO_PACK_32 u32;
};

struct TPDO_PACK_2_BITS {
  uint32_t masked_bit_fault1 : 16;
  uint32_t masked_bit_fault2 : 16;
  uint32_t masked_bit_fault3 : 16;
  uint32_t masked_bit_fault4 : 16;
};
union TPDO_PACK_2 {
  TPDO_PACK_2_BITS bit;
  PDO_PACK_32 u32;
};

struct TPDO_PACK_3_BITS {
  // Carries the four warning words, from bit_alarm1 in bits 0 to 15 up to bit_alarm4 in bits 48 to
  // 63.
  uint64_t reserved;
};
union TPDO_PACK_3 {
  TPDO_PACK_3_BITS bit;
  PDO_PACK_32 u32;
};

// Temperatures are sent as degrees Celsius + 40 in one byte: 65 means 25 degC.
struct TPDO_PACK_4_BITS {
  uint32_t motorMaxTemperature : 8;
  uint32_t invMaxTemperature : 8;
  uint32_t invMinTemperature : 8;
  uint32_t airTemperature : 8;
  uint32_t reserved;
};
union TPDO_PACK_4 {
  TPDO_PACK_4_BITS bit;
  PDO_PACK_32 u32;
};

struct TPDO_PACK_5_BITS {
  uint64_t reserved;
};
union TPDO_PACK_5 {
  TPDO_PACK_5_BITS bit;
  PDO_PACK_32 u32;
};

// The master's command PDO as this drive reads it (bits 32-63 in the drive's own layout).
struct RPDO_PACK_1_BITS {
  uint64_t cmd_by_level : 32;
  uint64_t emergency : 8;
  uint64_t coolingPumpSpeedRef : 3;
  uint64_t coolingFanSpeedRef : 3;
  uint64_t BR_FanSpeedRef : 3;
  uint64_t BR_inOperation : 1;
  uint64_t CANProtocolVersion : 8;
  uint64_t pad : 6;
  // The fields up to pad fill 64 bits; these two open a second 64-bit unit beyond the eight bytes
  // of a CAN frame, which is why the union has 16 bytes.
  uint64_t reserved : 13;
  uint64_t pad2 : 51;
};
union RPDO_PACK_1 {
  RPDO_PACK_1_BITS bit;
  PDO_PACK_32 u32;
};

struct RPDO_PACK_2_BITS {
  int8_t torqueRef1, torqueRef2, torqueRef3, torqueRef4;
  int8_t speedRef1, speedRef2, speedRef3, speedRef4;
};
union RPDO_PACK_2 {
  RPDO_PACK_2_BITS bit;
  PDO_PACK_32 u32;
};

struct RPDO_PACK_3_BITS {
  int8_t cap1_I_Charge, cap1_I_Discharge, cap2_I_Charge, cap2_I_Discharge;
  uint32_t reserved;
};
union RPDO_PACK_3 {
  RPDO_PACK_3_BITS bit;
  PDO_PACK_32 u32;
};

struct RPDO_PACK_4_BITS {
  uint64_t reserved;
};
union RPDO_PACK_4 {
  RPDO_PACK_4_BITS bit;
  PDO_PACK_32 u32;
};

struct RPDO_PACK_5_BITS {
  uint8_t status;
  int8_t Udc;
  int8_t I_ch1, I_ch2, I_ch3;
  uint8_t I_input, I_output;
  uint8_t SW_charging : 1;
  uint8_t SW_main : 1;
  uint8_t rest : 6;
};
union RPDO_PACK_5 {
  RPDO_PACK_5_BITS bit;
  PDO_PACK_32 u32;
};

struct RPDO_PACK_6_BITS {
  uint8_t second, minute, hour, day, month, year;
  uint16_t powerOnTime;
};
union RPDO_PACK_6 {
  RPDO_PACK_6_BITS bit;
  PDO_PACK_32 u32;
};

static_assert(sizeof(TPDO_PACK_1) == 8 && sizeof(TPDO_PACK_2) == 8 && sizeof(TPDO_PACK_3) == 8 &&
              sizeof(TPDO_PACK_4) == 8 && sizeof(TPDO_PACK_5) == 8 && sizeof(RPDO_PACK_1) == 16 &&
              sizeof(RPDO_PACK_2) == 8 && sizeof(RPDO_PACK_3) == 8 && sizeof(RPDO_PACK_4) == 8 &&
              sizeof(RPDO_PACK_5) == 8 && sizeof(RPDO_PACK_6) == 8);

// IQ24 factors between per-unit values and bus counts, written by SM_Net_Slow_Calc and read by
// SM_Net_ms_Calc. Several follow the nominal values in drv_params, so they change when those are
// edited.
struct SPDO_Scales {
  int32_t Is_Scale, If_Scale, Id_Scale, Power_Scale, Ud_Scale, _1_over_Ud_Scale, trq_Scale, Speed_Scale,
      _1_over_Speed_Scale, Pvalve_Scale;
};
using TPDO_Scales = SPDO_Scales;

struct SSM_Net;
using TSM_Net = SSM_Net;

void SM_Net_Init(SSM_Net* p);
void SM_Net_Slow_Calc(SSM_Net* p);
void SM_Net_ms_Calc(SSM_Net* p);
void SM_Net_fast_Calc(SSM_Net* p);
void SM_Net_Set_PDO_Mapping(SSM_Net* p, TCo_OdVars* channel);
uint16_t nodeIdFromSelfIdent();

struct SSM_Net {
  int state, state_prev, E;
  uint16_t RavlonReadStateDropCounter;
  uint16_t PDO_ControlEna;
  uint16_t CAN_PDO_Online;
  TPDO_Scales PDO_Scales;
  int16_t PDO_source;
  // Milliseconds since the last frame of a receive PDO: its callback zeroes the counter, and
  // SM_Net_ms_Calc counts it up to ONLINE_TIMEOUT_MAX.
  int16_t CANPDO1_DropCounter, CANPDO2_DropCounter, CANPDO3_DropCounter, CANPDO4_DropCounter,
      CANPDO5_DropCounter, CANPDO6_DropCounter;
  int16_t CANPDO1_Counter, CANPDO2_Counter, CANPDO3_Counter, CANPDO4_Counter, CANPDO5_Counter, CANPDO6_Counter;
  // Set to ask for a restart; cleared only when co_ReInit returns nonzero, so a failed attempt is
  // repeated.
  int16_t CANOpenReinitFlag1, CANOpenReinitFlag2;
  uint16_t co1_nodeID_prev, co2_nodeID_prev;
  // Nonzero takes the node ID from the identification inputs. It is read in SM_Net_Init, so it has
  // to be set before that call.
  int autoNodeId;
  void (*init)(SSM_Net*);
  void (*slow_calc)(SSM_Net*);
  void (*ms_calc)(SSM_Net*);
  void (*fast_calc)(SSM_Net*);
};

// Members not named here start as zero, so automatic IDs are off, and a nonzero node ID differs
// from the stored previous one in the first slow pass.
inline constexpr SSM_Net SM_NET_DEFAULTS = {
    .init = SM_Net_Init,
    .slow_calc = SM_Net_Slow_Calc,
    .ms_calc = SM_Net_ms_Calc,
    .fast_calc = SM_Net_fast_Calc,
};

// Three ints, three 16-bit members and two bytes of padding put PDO_Scales at 20. A change that
// shifts one of these three members breaks the build.
static_assert(offsetof(SSM_Net, PDO_Scales) == 20 && offsetof(SSM_Net, CANPDO1_DropCounter) == 62 &&
              offsetof(SSM_Net, autoNodeId) == 96);

extern TSM_Net sm_net;
extern TPDO_PACK_1 TPDO_pack1;
extern TPDO_PACK_2 TPDO_pack2;
extern TPDO_PACK_3 TPDO_pack3;
extern TPDO_PACK_4 TPDO_pack4;
extern TPDO_PACK_5 TPDO_pack5;
extern RPDO_PACK_1 RPDO_pack1;
extern RPDO_PACK_2 RPDO_pack2;
extern RPDO_PACK_3 RPDO_pack3;
extern RPDO_PACK_4 RPDO_pack4;
extern RPDO_PACK_5 RPDO_pack5;
extern RPDO_PACK_6 RPDO_pack6;
extern int drv_status_code;

// The pure parts of the packing, for the tests.
namespace td::net {
int8_t pack_signed(int32_t quantity, int32_t scale);
uint8_t pack_unsigned(int32_t quantity, int32_t scale);
uint8_t pack_temperature(int32_t t);
int32_t reciprocal_iq(int32_t scale);
}  // namespace td::net

// Dictionary callbacks.
void callback_ReadStatus(uint16_t par, uint16_t tag);
