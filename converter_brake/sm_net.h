#pragma once
// Network object: both CAN stacks with the same node ID and PDO set, supervision of the
// master's command PDO and the DC/DC converter's PDO on each line, unpacking of run bits and
// voltages, and packing of the four transmit PDOs.
#include <cstdint>

#include "converter_brake/cb_build.h"

struct SPdoWords {
  uint32_t word1;
  uint32_t word2;
};

union RPDO_PACK_1 {  // master command PDO
  SPdoWords u32;
  struct {
    uint32_t runCmd;
    uint32_t emerStop : 1;
    uint32_t coolerPumpSpRef : 3;
    uint32_t coolerFanSpRef : 3;
    uint32_t brFanSpRef : 3;
    uint32_t enableCaps : 1;
    uint32_t protocolVer : 8;
    uint32_t rsvd : 13;
  } bit;
};
union RPDO_PACK_2 {  // master voltage references
  SPdoWords u32;
  struct {
    uint32_t UdcRefDcdc1 : 8;
    uint32_t UdcRefIcbr1 : 8;
    uint32_t UdcRefDcdc2 : 8;
    uint32_t UdcRefIcbr2 : 8;
    uint32_t rsvd3 : 8;
    uint32_t rsvd4 : 8;
    uint32_t rsvd5 : 8;
    uint32_t rsvd6 : 8;
  } bit;
};
union RPDO_PACK_3 {  // DC/DC converter's first PDO
  SPdoWords u32;
  struct {
    uint32_t dcdcStatus : 8;
    uint32_t Udc : 8;
    uint32_t I1 : 8;
    uint32_t I2 : 8;
    uint32_t I3 : 8;
    uint32_t Iin : 8;
    uint32_t Iout : 8;
    uint32_t rsvd : 8;
  } bit;
};
union TPDO_PACK_1 {
  SPdoWords u32;
  struct {
    uint32_t icStatus : 8;
    uint32_t brStatus : 8;
    uint32_t Ibr : 8;
    uint32_t Upl : 8;
    uint32_t Uin : 8;
    uint32_t brTau : 8;
    uint32_t icReady : 1;
    uint32_t rsvd : 15;
  } bit;
};
union TPDO_PACK_2 {
  SPdoWords u32;
};
union TPDO_PACK_3 {
  SPdoWords u32;
};
union TPDO_PACK_4 {
  SPdoWords u32;
  struct {
    uint32_t icModTemp : 8;
    uint32_t brModTemp : 8;
    uint32_t rsvd : 16;
    uint32_t rsvd2;
  } bit;
};
static_assert(sizeof(RPDO_PACK_1) == 8 && sizeof(RPDO_PACK_2) == 8 && sizeof(RPDO_PACK_3) == 8 &&
              sizeof(TPDO_PACK_1) == 8 && sizeof(TPDO_PACK_4) == 8);

struct TpdoScales {
  int32_t IbrScale;
  int32_t UplScale;
  int32_t UinScale;
  int32_t tauScale;
  int32_t tempScale;
  int32_t _1_UdcScale;
};
struct TPDOtoIQ {
  int32_t Udc;       // the DC/DC converter's measured voltage
  int32_t UdcBrRef;  // brake-chopper reference from the master
};

struct SSM_Net;
using TSM_Net = SSM_Net;
void SM_Net_Init(SSM_Net* p);
void SM_Net_Slow_Calc(SSM_Net* p);
void SM_Net_ms_Calc(SSM_Net* p);
void SM_Net_fast_Calc(SSM_Net* p);
void packBitStatusToWord();
void checkOnline(SSM_Net* p);
void packTPDO();
void unpackRPDO();
void setScaleNumbers();
// The PDO scales from the nominal values (the last step of the init).
void pdoScalesInit();

struct SSM_Net {
  int32_t state;
  int32_t state_prev;
  int32_t E;
  uint32_t rpdoZHTKcan1cnt;
  uint32_t rpdoPLRWcan1cnt;
  uint32_t rpdoZHTKcan2cnt;
  uint32_t rpdoPLRWcan2cnt;
  uint32_t rpdoZHTKcan1cntPrev;
  uint32_t rpdoPLRWcan1cntPrev;
  uint32_t rpdoZHTKcan2cntPrev;
  uint32_t rpdoPLRWcan2cntPrev;
  uint16_t rpdoZHTKcan1tmr;
  uint16_t rpdoPLRWcan1tmr;
  uint16_t rpdoZHTKcan2tmr;
  uint16_t rpdoPLRWcan2tmr;
  uint16_t can1ZHTKonline;
  uint16_t can2ZHTKonline;
  uint16_t can1PLRWonline;
  uint16_t can2PLRWonline;
  void (*init)(SSM_Net*);
  void (*slow_calc)(SSM_Net*);
  void (*ms_calc)(SSM_Net*);
  void (*fast_calc)(SSM_Net*);
};
inline constexpr SSM_Net SM_NET_DEFAULTS = {
    .state = 0, .state_prev = 255, .E = 0, .rpdoZHTKcan1cnt = 0, .rpdoPLRWcan1cnt = 0, .rpdoZHTKcan2cnt = 0,
    .rpdoPLRWcan2cnt = 0, .rpdoZHTKcan1cntPrev = 0, .rpdoPLRWcan1cntPrev = 0, .rpdoZHTKcan2cntPrev = 0,
    .rpdoPLRWcan2cntPrev = 0, .rpdoZHTKcan1tmr = 0, .rpdoPLRWcan1tmr = 0, .rpdoZHTKcan2tmr = 0,
    .rpdoPLRWcan2tmr = 0, .can1ZHTKonline = 0, .can2ZHTKonline = 0, .can1PLRWonline = 0, .can2PLRWonline = 0,
    .init = SM_Net_Init, .slow_calc = SM_Net_Slow_Calc, .ms_calc = SM_Net_ms_Calc, .fast_calc = SM_Net_fast_Calc};

extern TSM_Net sm_net;
extern TpdoScales pdoScales;
extern TPDOtoIQ pdoToIQ;
extern RPDO_PACK_1 rpdo1;
extern RPDO_PACK_2 rpdo2;
extern RPDO_PACK_3 rpdo3;
extern TPDO_PACK_1 tpdo1;
extern TPDO_PACK_2 tpdo2;
extern TPDO_PACK_3 tpdo3;
extern TPDO_PACK_4 tpdo4;
extern uint16_t disp_group_number;

// True while the master's command PDO is seen on line 1 or line 2.
bool sm_net_master_online();
// Age of the master's command PDO on both lines below which its run bits are in force; the
// traction inverters drop their commands at the same age. A setting (0x5012 sub 9).
inline constexpr uint16_t MASTER_COMMAND_TIMEOUT_MS = 600;
extern uint16_t masterCommandTimeoutMs;
bool sm_net_master_commands_fresh();
void releaseMasterCommands();
