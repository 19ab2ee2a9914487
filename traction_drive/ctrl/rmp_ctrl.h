#pragma once
// Reference ramp: a rate limiter with separate times for a growing and a shrinking magnitude,
// below and above a level, a snap onto the target, an inertial smoothing stage and a dead
// band around zero. Instances: `rmp` (speed reference), `rmp_add` (frequency reference of
// the open-loop modes and the sensor tuning), `rmpTrqRef` (torque reference).
#include <cstddef>
#include <cstdint>

#include "common/filter.h"
#include "common/iq_math.h"

struct SRMPCtrl;
using TRMPCtrl = SRMPCtrl;

// One ramp step; rates are Ts / time per step.
void V_RMP_CTRL_FastCalc(SRMPCtrl* p);
// Output, ramp state and inertial stage to `value` (mode entry, stop).
void V_RMP_CTRL_Set(SRMPCtrl* p, int32_t value);
// Millisecond step: nothing to do; kept for the supervisor's call order.
void V_RMP_CTRL_msCalc(SRMPCtrl* p);
// Background: inertial coefficient from S_InertTs, lower bound of the four times.
void V_RMP_CTRL_SlowCalc(SRMPCtrl* p);

// Field order is fixed: the dictionary addresses the times and levels in place.
struct SRMPCtrl {
  int32_t input;          // target, written by the owner before each step
  int32_t output;         // ramped value after the dead band
  int32_t output_prev;    // ramped value before the dead band
  int32_t linear_output;  // state of the linear ramp
  int32_t Ts;             // step period in seconds (IQ24), set by the owner
  int32_t T1up, T2up;     // seconds per 1.0 while the magnitude grows, below / above FreqLevel
  int32_t T1dn, T2dn;     // seconds per 1.0 while the magnitude shrinks, below / above FreqLevel
  int32_t T;              // nonzero: copied into all four times at every step
  int32_t FreqLevel;      // magnitude that separates the T1 and T2 times
  int32_t S_InertTs;      // time constant of the inertial stage; 0 bypasses it
  int32_t S_InertTsPrev;  // last S_InertTs seen by the background step
  int16_t Disabled;       // bit 0: output = input, no ramp
  int16_t RecupLimEnabled;  // not used
  int32_t RecupLimUdmax;    // not used
  int32_t RecupLimPmin;     // not used
  TFilter rmp_inert;        // inertial stage
  int32_t f_min;            // dead band: a ramped magnitude below it gives output 0
  void (*calc)(SRMPCtrl*);
  void (*set)(SRMPCtrl*, int32_t);
  void (*ms_calc)(SRMPCtrl*);
  void (*slow_calc)(SRMPCtrl*);
};
static_assert(offsetof(SRMPCtrl, Disabled) == 52 && offsetof(SRMPCtrl, rmp_inert) == 64 &&
              offsetof(SRMPCtrl, f_min) == 76);

inline constexpr SRMPCtrl V_RMP_CTRL_DEFAULTS = {
    .Ts = _IQ(0.0001),
    .T1up = _IQ(20),
    .T2up = _IQ(20),
    .T1dn = _IQ(20),
    .T2dn = _IQ(20),
    .FreqLevel = _IQ(0.3),
    .S_InertTs = _IQ(0.3),
    .rmp_inert = FILTER_DEFAULTS,
    .calc = V_RMP_CTRL_FastCalc,
    .set = V_RMP_CTRL_Set,
    .ms_calc = V_RMP_CTRL_msCalc,
    .slow_calc = V_RMP_CTRL_SlowCalc,
};

extern constinit TRMPCtrl rmp;
extern constinit TRMPCtrl rmp_add;
extern constinit TRMPCtrl rmpTrqRef;
