#pragma once
// Excitation chopper of the field winding: a two-switch stage (keys K1, K2) that holds the
// field current in a band above its reference, with an observer of the winding's resistance
// and inductance.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"

struct SExitation;
using TExitation = SExitation;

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

extern constinit TExitation Exitation;
