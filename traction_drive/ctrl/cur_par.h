#pragma once
// Running quantities of the drive shared by control, protection and the network read-outs:
// power, filtered DC-link voltage, a once-per-millisecond snapshot of the phase currents and
// the EMF with the power factor, filtered current magnitudes, RMS phase currents and the
// DC-link voltage change.
#include <cstddef>
#include <cstdint>

#include "common/filter.h"
#include "traction_drive/ctrl/transforms.h"

struct SCurPar;
using TCurPar = SCurPar;

void CurPar_init(SCurPar* p);
void CurPar_calc(SCurPar* p);       // fast context, after the control step
void CurPar_ms_calc(SCurPar* p);    // 1 ms
void CurPar_slow_calc(SCurPar* p);  // background
void CurPar_PowerCalcUf(SCurPar* p);

// Field order is fixed: the dictionary and the PDO packing address these in place.
struct SCurPar {
  int32_t speed, Is, ThetaRefCurr, torque_percent, IqRef_ms, IqRef_ms_Filtered, IqRef, IdRef;
  int32_t Uout;
  int32_t power;
  int32_t Iexc;
  int32_t Ialpha, Ibeta;
  int32_t Ualpha, Ubeta;
  int32_t PowerK;
  int32_t Ia_latch, Ib_latch, Ic_latch;
  int32_t EsaMeas_latch, EsbMeas_latch;
  int16_t Latch_enabled;  // 1: the next fast step takes a snapshot and clears it
  int32_t CurrTheta, UTheta;
  int32_t cos_fi;
  int32_t Udc_prev;
  int32_t dUdc;
  int32_t tempUd, tempUplus, tempUminus, Udiff_IsofilterInput, Udiff_IsofilterOutput, Udc_min_IsoCalc,
      Udiff_IsofilterTpDn, Udiff_IsofilterTpUp, IsoProtectLevel, IsolationFaultFiltered, IsolationFaultFast;
  int16_t IsoStatus;
  int32_t IsolationOkCounterFiltered, IsolationOkCounterFast, torqueMech;
  int32_t IaRMS, IbRMS, IcRMS;
  int32_t ImeanRMS;
  int32_t UalphaRefPrev, UbetaRefPrev;
  TFilter fPower, fPower1, fIs, fIq, fcos_fi, fUdc, fUdc_T1ms, fIaSquared, fIbSquared, fIcSquared;
  void (*init)(SCurPar*);
  void (*calc)(SCurPar*);
  void (*ms_calc)(SCurPar*);
  void (*slow_calc)(SCurPar*);
};
static_assert(offsetof(SCurPar, power) == 36 && offsetof(SCurPar, Latch_enabled) == 84 &&
              offsetof(SCurPar, IsoStatus) == 152 && offsetof(SCurPar, IaRMS) == 168 &&
              offsetof(SCurPar, fPower) == 192 && offsetof(SCurPar, init) == 312);

inline constexpr SCurPar TCUR_PAR_DEFAULTS = {
    .fPower = FILTER_DEFAULTS,
    .fPower1 = FILTER_DEFAULTS,
    .fIs = FILTER_DEFAULTS,
    .fIq = FILTER_DEFAULTS,
    .fcos_fi = FILTER_DEFAULTS,
    .fUdc = FILTER_DEFAULTS,
    .fUdc_T1ms = FILTER_DEFAULTS,
    .fIaSquared = FILTER_DEFAULTS,
    .fIbSquared = FILTER_DEFAULTS,
    .fIcSquared = FILTER_DEFAULTS,
    .init = CurPar_init,
    .calc = CurPar_calc,
    .ms_calc = CurPar_ms_calc,
    .slow_calc = CurPar_slow_calc,
};

extern constinit TCurPar cur_par;
extern constinit TClarke clarkeCurPar;
extern constinit TClarke clarke_ms;
