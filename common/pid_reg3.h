#pragma once
// IQ24 PID regulator with back-calculation anti-windup, a dead zone on the integral feed and
// a filtered, optionally decimated derivative. The owner writes reference and feedback, calls
// `calc` and reads `pid_out_reg3`; gains and limits are set before the first step.
#include <cstddef>
#include <cstdint>

#include "common/iq_math.h"
#include "platform/core/fw_image.h"

struct SPidReg3;
using TPidReg3 = SPidReg3;

void pid_reg3_calc(SPidReg3* v);
// Output and the P, I, D parts to 0; the derivative filter and its counter are kept.
void pid_reg3_clear(SPidReg3* v);
#if FW_IMAGE_TRACTION_DRIVE
// Reference, feedback, output, integral and feed-forward to 0; P, D and derivative state kept.
void pid_reg3_reset(SPidReg3* v);
#endif

// Field order is fixed: the dictionaries address the gains and limits in place.
struct SPidReg3 {
  int32_t pid_ref_reg3;  // reference, written by the caller
  int32_t pid_fdb_reg3;  // feedback, written by the caller
  int32_t e_reg3;        // error of the last step
  int32_t Kp_reg3;
  int32_t up_reg3;  // proportional part (0 inside the dead zone after the step)
  int32_t ui_reg3;  // integral part (state)
#if FW_IMAGE_TRACTION_DRIVE
  int32_t extra_add;  // feed-forward added to the sum before saturation
#endif
  int32_t ud_reg3;      // derivative part (state)
  int32_t uprsat_reg3;  // sum before saturation
  int32_t pid_out_max;
  int32_t pid_out_min;
  int32_t pid_out_reg3;
  int32_t saterr_reg3;  // output minus the sum before saturation
  int32_t Ki_reg3;      // integral gain per step
  int32_t Kc_reg3;      // back-calculation gain; 0 clamps the integral to the limits instead
  int32_t Kd_reg3;
  int32_t up1_reg3;      // filtered error at the last derivative update (state)
  int32_t pid_out_test;  // free for the owner
  int32_t DeadZone;      // error magnitude below which P does not feed the integral
  int32_t Kf_d;          // smoothing of the error in front of the derivative; 0 = unfiltered
  int32_t filterOut;     // filtered error (state)
  int32_t DiffDelim;     // derivative updated once every DiffDelim steps (0, 1: every step)
  int32_t DiffCounter;   // steps since the last derivative update (state)
#if !FW_IMAGE_TRACTION_DRIVE
  int32_t up_BackCalc;  // output minus the new integral and derivative parts
#endif
  void (*calc)(SPidReg3*);
#if FW_IMAGE_TRACTION_DRIVE
  void (*reset)(SPidReg3*);
#else
  void (*clear)(SPidReg3*);
#endif
};

inline constexpr SPidReg3 PIDREG3_DEFAULTS = {
    .Kc_reg3 = _IQ(0.01),
    .calc = pid_reg3_calc,
#if FW_IMAGE_TRACTION_DRIVE
    .reset = pid_reg3_reset,
#else
    .clear = pid_reg3_clear,
#endif
};

// The 23 data words come first on every image; the operations follow at the next pointer slot.
static_assert(offsetof(SPidReg3, ui_reg3) == 20 && offsetof(SPidReg3, pid_out_max) == 36 - 4 * !FW_IMAGE_TRACTION_DRIVE &&
              offsetof(SPidReg3, calc) == (92 + alignof(void*) - 1) / alignof(void*) * alignof(void*));
#if FW_IMAGE_TRACTION_DRIVE
static_assert(offsetof(SPidReg3, extra_add) == 24 && offsetof(SPidReg3, DiffCounter) == 88);
#else
static_assert(offsetof(SPidReg3, ud_reg3) == 24 && offsetof(SPidReg3, DiffCounter) == 84 &&
              offsetof(SPidReg3, up_BackCalc) == 88);
#endif
