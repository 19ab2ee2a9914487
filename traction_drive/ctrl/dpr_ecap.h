#pragma once
// Rotor-position sensor of the synchronous machine: three Hall-type channels on port G pins
// 10-12 give the 60-degree sector; capture units 3, 4, 5 time-stamp every edge, from which
// the angle inside the sector is interpolated and the speed measured. Wrong codes, sector
// jumps and extra edges are counted into a sensor-fault flag and a noise level.
#include <cstddef>
#include <cstdint>

namespace k1921 {
struct CapBlock;
}

struct SDPReCAP;
using TDPReCAP = SDPReCAP;

void DPReCAP_Init(SDPReCAP* p);
void DPReCAP_AngleCalc(SDPReCAP* p);
void DPReCAP_Angle6Calc(SDPReCAP* p);
void DPReCAP_AngleErrorCalc(SDPReCAP* p);
void DPReCAP_SpeedCalc(SDPReCAP* p);
void DPReCAP_CAP0Calc(SDPReCAP* p);
void DPReCAP_CAP1Calc(SDPReCAP* p);
void DPReCAP_CAP2Calc(SDPReCAP* p);
void DPReCAP_HelpCalc(SDPReCAP* p);
void DPReCAP_SlowCalc(SDPReCAP* p);
void DPReCAP_msCalc(SDPReCAP* p);
void DPReCAP_calc_10k(SDPReCAP* p);
// Body of the capture interrupt of channel 0, 1 or 2 (units 3, 4, 5): the unit's interrupt
// flag cleared; the sector code and the edge when the channel may still take one in this fast
// period (true), else a refused edge counted (false).
bool DPReCAP_CaptureEdge(SDPReCAP* p, unsigned channel);

inline constexpr unsigned kDprCapUnit0 = 3;      // capture units 3, 4, 5: channels 1, 2, 3
inline constexpr uint32_t kDprPins = 0x1C00u;    // port G pins 10, 11, 12
inline constexpr int32_t kDprJumpLimit = 2842806;  // just over one sector, turns

struct SDPReCAPFlagBits {
  uint16_t AngleMode : 1;  // interpolate inside the sector (setting)
  uint16_t SpeedMode : 1;  // not used
  uint16_t Dir : 1;        // direction of the last edge sequence, 1 reverse
  uint16_t PrevDir : 1;
  uint16_t CAPnumber : 2;  // channel of the last accepted edge
  uint16_t ZeroFLG : 1;    // no edge within the time-out
  uint16_t SpeedMinFLG : 1;
  uint16_t firstlaunch1 : 1, firstlaunch2 : 1, firstlaunch3 : 1;
  uint16_t reserved : 5;
};
union UDPReCAPFlags {
  uint16_t all;
  SDPReCAPFlagBits bit;
};
struct SDPReCAPCodeBits {
  uint16_t Code : 3;
  uint16_t prevCode : 3;  // not used
  uint16_t reserved : 10;
};
union UDPReCAPCode {
  uint16_t all;
  SDPReCAPCodeBits bit;
};

struct SDPReCAP {
  uint32_t Ts;      // electrical period estimate, ticks
  uint32_t Tspeed;  // time between the last two edges of one channel (half a period)
  uint32_t TsNom;   // half period at nominal speed
  uint32_t TsNomMilsec;  // sector time at nominal speed, fast periods of 0.1 ms
  uint32_t PrevTs;
  uint32_t PrevTspeed;  // not used
  uint32_t PrevTspeed0, PrevTspeed1, PrevTspeed2;
  int32_t speed;
  int32_t speedMIN;
  int32_t speedMinREF;
  int32_t Angle;
  int32_t Angle6;
  int32_t AnglePrev;
  uint32_t cnt;
  uint32_t cnt2;
  uint32_t milsec;
  uint32_t milsecFIX;
  uint32_t milsecREF;
  uint32_t milsecPrevREF;
  uint32_t AngleFilterT, AngleFilter_1_T;  // not used
  UDPReCAPFlags DPReCAP_FLG1;
  UDPReCAPCode DPReCAP_CODE;
  int16_t CAPCalcEna0, CAPCalcEna1, CAPCalcEna2;
  uint16_t TimeArrCounters;  // not used
  int32_t TimeADCCounter;    // not used
  int16_t CAP_WrongEdgeCnt;
  int16_t CAP_WrongEdgeCnt0, CAP_WrongEdgeCnt1, CAP_WrongEdgeCnt2;
  int16_t CAP_WrongEdgeCntPrev;
  int16_t ErrorLevel;
  int16_t ErrorLevelCounter;
  int16_t ErrorLevelTimeCounterBig;
  int16_t ErrorLevelTimeCounter;
  int32_t AngleOffset;
  int16_t Direction;
  int16_t SensorFault;
  int16_t NumOfBadChannel;
  uint16_t WrongCodeCounter;
  uint16_t WrongCodeCounterPerSec;
  uint16_t WrongCodeCounterLimitPerSec;
  uint16_t ErrorExternalSpeedEstimatorCounter;
  uint16_t ErrorExternalSpeedEstimatorCounterLimitPerSec;
  uint16_t ErrorOtherCounter, ErrorOtherCounterLimitPerSec;  // not used
  int16_t NeedToClearISR_CAP3, NeedToClearISR_CAP4, NeedToClearISR_CAP5;  // not used
  uint32_t CAP1;
  k1921::CapBlock* NT_CAP_0;
  k1921::CapBlock* NT_CAP_1;
  k1921::CapBlock* NT_CAP_2;
  void (*Init)(SDPReCAP*);
  void (*AngleCalc)(SDPReCAP*);
  void (*Angle6Calc)(SDPReCAP*);
  void (*AngleErrorCalc)(SDPReCAP*);
  void (*SpeedCalc)(SDPReCAP*);
  void (*CAP0Calc)(SDPReCAP*);
  void (*CAP1Calc)(SDPReCAP*);
  void (*CAP2Calc)(SDPReCAP*);
  void (*HelpCalc)(SDPReCAP*);
  void (*slow_calc)(SDPReCAP*);
  void (*ms_calc)(SDPReCAP*);
  void (*calc_10k)(SDPReCAP*);
};
static_assert(offsetof(SDPReCAP, speed) == 36 && offsetof(SDPReCAP, DPReCAP_FLG1) == 92 &&
              offsetof(SDPReCAP, AngleOffset) == 128 && offsetof(SDPReCAP, CAP1) == 160);

inline constexpr SDPReCAP DPRECAP_DEFAULTS = {
    .Init = DPReCAP_Init,
    .AngleCalc = DPReCAP_AngleCalc,
    .Angle6Calc = DPReCAP_Angle6Calc,
    .AngleErrorCalc = DPReCAP_AngleErrorCalc,
    .SpeedCalc = DPReCAP_SpeedCalc,
    .CAP0Calc = DPReCAP_CAP0Calc,
    .CAP1Calc = DPReCAP_CAP1Calc,
    .CAP2Calc = DPReCAP_CAP2Calc,
    .HelpCalc = DPReCAP_HelpCalc,
    .slow_calc = DPReCAP_SlowCalc,
    .ms_calc = DPReCAP_msCalc,
    .calc_10k = DPReCAP_calc_10k,
};

extern constinit TDPReCAP DPReCAP;
