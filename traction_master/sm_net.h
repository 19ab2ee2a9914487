#pragma once
// The master's process data on the traction network: both CANopen channels with the fixed PDO
// set, the receive callbacks that route frames by sender into per-unit buffers, the 1 ms
// unpacking of those buffers into the device records, the packing of the run-mode commands
// into the three transmit PDOs, and the 8-bit codecs of both directions.
#include <cstddef>
#include <cstdint>

#include "canopen/co_odvars.h"

// Two words of a received frame (bytes 0-3, 4-7), as the stack's mapping fills them.
struct TU32 {
  uint32_t word1;
  uint32_t word2;
};

// Receive layouts per kind of unit; bit 0 is bit 0 of byte 0.
union RPDO1_PACK_TD {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t status, torque, speed, Iphase, power, Iexc; uint16_t rsvd; } b;
};
union RPDO1_PACK_DCDC {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t status, Udc, I1, I2, I3, Iin, Iout, rsvd; } b;
};
union RPDO1_PACK_ICBR {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t icStatus, brStatus, Ibr, Upl, Uin, brTau; uint16_t icReady : 1, rsvd : 15; } b;
};
union RPDO1_PACK_IPS_DCDCIM {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t statusDcdc, statusIm, U540, I540, freqIm, Iphase, Uphase, rsvd; } b;
};
union RPDO1_PACK_IPS_IMIM {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t statusImPump, statusImFan, freqImPump, IphaseImPump, UphaseImPump, freqImFan, IphaseImFan,
           UphaseImFan; } b;
};
union RPDO1_PACK_CB_BMS {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t ImaxCap1ch, ImaxCap2ch, ImaxCap1disch, ImaxCap2disch; uint32_t bms1online : 1, bms2online : 1,
           rsvd : 30; } b;
};
// PDO 2 (faults) and PDO 3 (warnings) of every kind: 64 bits.
union RPDO_PACK_BITS {
  struct { uint32_t word1, word2; } u32;
  uint16_t words[4];
};
using RPDO2_PACK_TD = RPDO_PACK_BITS;
using RPDO3_PACK_TD = RPDO_PACK_BITS;
union RPDO4_PACK_TD {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t motorTemp, hottestModTemp, coolestModTemp, airTemp; uint32_t rsvd; } b;
};
union RPDO4_PACK_DCDC {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t hottestModTemp, coolestModTemp, airTemp, rsvd[5]; } b;
};
union RPDO4_PACK_ICBR {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t icModTemp, brModTemp, rsvd[6]; } b;
};
union RPDO4_PACK_IPS_DCDCIM {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t invTemp, airTemp, dcdcPower, rsvd[5]; } b;
};
union RPDO4_PACK_IPS_IMIM {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t invImPumpTemp, invImFanTemp, fluidInTemp, fluidOutTemp; uint32_t rsvd; } b;
};
static_assert(sizeof(RPDO1_PACK_TD) == 8 && sizeof(RPDO1_PACK_ICBR) == 8 && sizeof(RPDO1_PACK_CB_BMS) == 8 &&
              sizeof(RPDO4_PACK_TD) == 8 && sizeof(RPDO4_PACK_IPS_IMIM) == 8);

// Transmit layouts.
union TPDO_PACK_1 {
  struct { uint32_t word1, word2; } u32;
  struct {
    uint32_t runCmd;
    uint32_t emerStop : 1, coolerPumpSpRef : 3, coolerFanSpRef : 3, brFanSpRef : 3, enableCaps : 1,
        protocolVer : 8, rsvd : 13;
  } b;
};
union TPDO_PACK_2 {
  struct { uint32_t word1, word2; } u32;
  struct { int8_t td1torqueRef, td2torqueRef, td3torqueRef, td4torqueRef, td1speedLim, td2speedLim, td3speedLim,
           td4speedLim; } b;
};
union TPDO_PACK_3 {
  struct { uint32_t word1, word2; } u32;
  struct { uint8_t dcdc1UdcRef, icbr1UdcRef, dcdc2UdcRef, icbr2UdcRef, rsvd3, rsvd4, rsvd5, rsvd6; } b;
};
static_assert(sizeof(TPDO_PACK_1) == 8 && sizeof(TPDO_PACK_2) == 8 && sizeof(TPDO_PACK_3) == 8);

// The network object.
struct SSM_Net;
using TSM_Net = SSM_Net;
void SM_Net_Init(SSM_Net* p);
void SM_Net_Slow_Calc(SSM_Net* p);
void SM_Net_ms_Calc(SSM_Net* p);
void SM_Net_fast_Calc(SSM_Net* p);

struct SSM_Net {
  int32_t state, state_prev, E;
  void (*init)(SSM_Net*);
  void (*slow_calc)(SSM_Net*);
  void (*ms_calc)(SSM_Net*);
  void (*fast_calc)(SSM_Net*);
};
inline constexpr SSM_Net SM_NET_DEFAULTS = {.state = 0, .state_prev = 0, .E = 0, .init = SM_Net_Init,
                                            .slow_calc = SM_Net_Slow_Calc, .ms_calc = SM_Net_ms_Calc,
                                            .fast_calc = SM_Net_fast_Calc};

void initPDO(TCo_OdVars* ppc);
// Software reset of the board after the parameter cache is written (CAN reset hook, reboot).
void PackTpdo();
void UnpackRpdo();

// Encoders: IQ24 in, the byte in the low bits of the result.
uint16_t IMFreqRefToLevel(int32_t freqRef);
uint16_t TDSpdLimTo8bit(int32_t spdLim);
uint16_t TDTrqRefTo8bit(int32_t trqRef);
uint16_t TDUdcRefTo8bit(int32_t UdcRef);
// Decoders: the received byte, the full scale in physical units and the IQ16 reciprocal of
// the base value; IQ24 out.
int32_t convert_8bit_bipolar_toIQ(uint16_t in, int16_t maxVal, int32_t iq16_1_baseVal);
int32_t convert_8bit_unipolar_toIQ(uint16_t in, int16_t maxVal, int32_t iq16_1_baseVal);
int32_t convert_8bit_temperature_toIQ(uint16_t in, int32_t iq16_1_baseVal);

inline constexpr int32_t IQ16_RECIPROCAL_OF_100 = 655;  // 0.01: fixed base of torque and brTau

extern constinit TSM_Net sm_net;
extern TU32 RPDO1, RPDO2, RPDO3, RPDO4, RPDO5, RPDO6, RPDO7, RPDO8;
extern TPDO_PACK_1 TPDO1;
extern TPDO_PACK_2 TPDO2;
extern TPDO_PACK_3 TPDO3;

extern RPDO1_PACK_TD RPDO1_TD_1, RPDO1_TD_2, RPDO1_TD_3, RPDO1_TD_4;
extern RPDO_PACK_BITS RPDO2_TD_1, RPDO2_TD_2, RPDO2_TD_3, RPDO2_TD_4;
extern RPDO_PACK_BITS RPDO3_TD_1, RPDO3_TD_2, RPDO3_TD_3, RPDO3_TD_4;
extern RPDO4_PACK_TD RPDO4_TD_1, RPDO4_TD_2, RPDO4_TD_3, RPDO4_TD_4;
extern RPDO1_PACK_DCDC RPDO1_DCDC_1, RPDO1_DCDC_2;
extern RPDO_PACK_BITS RPDO2_DCDC_1, RPDO2_DCDC_2, RPDO3_DCDC_1, RPDO3_DCDC_2;
extern RPDO4_PACK_DCDC RPDO4_DCDC_1, RPDO4_DCDC_2;
extern RPDO1_PACK_ICBR RPDO1_ICBR_1, RPDO1_ICBR_2;
extern RPDO_PACK_BITS RPDO2_ICBR_1, RPDO2_ICBR_2, RPDO3_ICBR_1, RPDO3_ICBR_2;
extern RPDO4_PACK_ICBR RPDO4_ICBR_1, RPDO4_ICBR_2;
extern RPDO1_PACK_IPS_DCDCIM RPDO1_IPS_DCDCIM;
extern RPDO_PACK_BITS RPDO2_IPS_DCDCIM, RPDO3_IPS_DCDCIM;
extern RPDO4_PACK_IPS_DCDCIM RPDO4_IPS_DCDCIM;
extern RPDO1_PACK_IPS_IMIM RPDO1_IPS_IMIM;
extern RPDO_PACK_BITS RPDO2_IPS_IMIM, RPDO3_IPS_IMIM;
extern RPDO4_PACK_IPS_IMIM RPDO4_IPS_IMIM;
extern RPDO1_PACK_CB_BMS RPDO1_CB_BMS;
