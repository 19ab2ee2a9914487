#pragma once
// Excitation chopper of the field winding: a two-switch stage (keys K1, K2) that holds the
// field current in a band above its reference, with an observer of the winding's resistance
// and inductance.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

struct SExitation;
using TExitation = SExitation;

void Exitation_Init_Relay(SExitation* p);
void Exitation_calc(SExitation* p);
void Exitation_slow_calc(SExitation* p);
void Exitation_ms_calc(SExitation* p);
// The two keys one by one, for the output test of the control (EX_K1ON/OFF, EX_K2ON/OFF).
void Exitation_K1(bool on);
void Exitation_K2(bool on);

inline constexpr int32_t R_LOW_LIM = 838860;     // _IQ(0.05)
inline constexpr int32_t R_UP_LIM = 16777216;    // _IQ(1)
inline constexpr int32_t L_LOW_LIM = 16777216;   // _IQ(1)
inline constexpr int32_t L_UP_LIM = 838860800;   // _IQ(50)
inline constexpr int32_t kExBreakUdc = 3106891;  // about 0.1852
inline constexpr int32_t kExBreakIf = 1677720;   // just below 0.1
inline constexpr int32_t kExBreakMs = 1000;

struct SExitation {
  int32_t IfMax;
  int32_t IfCurr;  // measured field current of this fast step; 0 while the chopper is off
  int32_t IfCurrPrev;
  int32_t IfMin;
  int32_t IfDelta;
  int32_t Ucurr;    // read-out only
  int16_t SW_State;  // 1 both keys on, 0 K2 only (freewheel), -1 both off
  int KeyStatePrev;
  int32_t Kestim;
  int16_t TripReset;  // not used
  int32_t Ifref;
  int32_t IfrefAfterLim;
  int32_t IfrefAfterLimTmp;
  int32_t IntegK1, IntegK2;
  int16_t ExControlType;
  int32_t ExBreakTimeoutCounter;
  uint16_t NeedLinkingToUdcTimer;
  int32_t R_refForCalibration;
  int32_t LmK;
  int32_t _1_LmK;
  int32_t If_EMF_Part;
  int32_t If_Estimation, If_EstimationPrev;
  int32_t K_filter_observer;
  int32_t voltagePrev;
  TFilter IfFilter;
  void (*init)(SExitation*);
  void (*calc)(SExitation*);
  void (*slow_calc)(SExitation*);
  void (*ms_calc)(SExitation*);
};

inline constexpr SExitation EXITATION_DEFAULTS = {
    .IfFilter = FILTER_DEFAULTS,
    .init = Exitation_Init_Relay,
    .calc = Exitation_calc,
    .slow_calc = Exitation_slow_calc,
    .ms_calc = Exitation_ms_calc,
};

extern constinit TExitation Exitation;
