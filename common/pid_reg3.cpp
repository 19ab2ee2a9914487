/*
 * Each step builds the output from the new proportional part and the stored integral and
 * derivative, clamps it, then updates those two for the next step. Clamping thus corrects the
 * integral at once but the output one step later. No elapsed time enters, so the gains hold for
 * one calling rate.
 */
#include "common/pid_reg3.h"

using fw::iq::wrap_add;
using fw::iq::wrap_sub;

void pid_reg3_calc(SPidReg3* v) {
  const int32_t e = wrap_sub(v->pid_ref_reg3, v->pid_fdb_reg3);
  v->e_reg3 = e;
  v->up_reg3 = _IQmpy(v->Kp_reg3, e);

  // The output uses the integral and derivative parts of the previous step.
  int32_t sum = wrap_add(wrap_add(v->up_reg3, v->ui_reg3), v->ud_reg3);
#if FW_IMAGE_TRACTION_DRIVE
  sum = wrap_add(sum, v->extra_add);
#endif
  v->uprsat_reg3 = sum;
  int32_t out = sum;
  if (sum > v->pid_out_max) {
    out = v->pid_out_max;
  } else if (sum < v->pid_out_min) {
    out = v->pid_out_min;
  }
  v->pid_out_reg3 = out;
  // Zero unless clamped: a sum of 1.5 against a maximum of 1.0 gives -0.5, which at Kc 0.01 lowers
  // the integral by 0.005.
  v->saterr_reg3 = wrap_sub(out, sum);

  if (v->Kd_reg3 != 0) {
    v->filterOut = (v->Kf_d == 0)
                       ? e
                       : wrap_add(v->filterOut, _IQmpy(v->Kf_d, wrap_sub(e, v->filterOut)));
    v->DiffCounter += 1;
    if (v->DiffCounter >= v->DiffDelim) {
      // The change since the last update is not divided by DiffDelim, and the result is held
      // between updates.
      v->ud_reg3 = _IQmpy(v->Kd_reg3, wrap_sub(v->filterOut, v->up1_reg3));
      v->up1_reg3 = v->filterOut;
      v->DiffCounter = 0;
    }
  } else {
    v->ud_reg3 = 0;
  }

  // The dead zone only keeps small errors out of the integral; this step's output already
  // holds the proportional part.
  const int64_t e_abs = e < 0 ? -static_cast<int64_t>(e) : static_cast<int64_t>(e);
  if (e_abs < v->DeadZone) v->up_reg3 = 0;

  if (v->Ki_reg3 != 0) {
    // The integral is fed Kp * e, so changing Kp also changes the integral action.
    v->ui_reg3 = wrap_add(wrap_add(v->ui_reg3, _IQmpy(v->Ki_reg3, v->up_reg3)),
                          _IQmpy(v->Kc_reg3, v->saterr_reg3));
  } else {
    v->ui_reg3 = 0;
  }
  if (v->Kc_reg3 == 0) {
    if (v->ui_reg3 > v->pid_out_max) {
      v->ui_reg3 = v->pid_out_max;
    } else if (v->ui_reg3 < v->pid_out_min) {
      v->ui_reg3 = v->pid_out_min;
    }
  }
#if !FW_IMAGE_TRACTION_DRIVE
  v->up_BackCalc = wrap_sub(wrap_sub(out, v->ui_reg3), v->ud_reg3);
#endif
}

void pid_reg3_clear(SPidReg3* v) {
  v->pid_out_reg3 = 0;
  v->ui_reg3 = 0;
  v->up_reg3 = 0;
  v->ud_reg3 = 0;
}

#if FW_IMAGE_TRACTION_DRIVE
void pid_reg3_reset(SPidReg3* v) {
  v->pid_fdb_reg3 = 0;
  v->pid_ref_reg3 = 0;
  v->pid_out_reg3 = 0;
  v->ui_reg3 = 0;
  v->extra_add = 0;
}
#endif
