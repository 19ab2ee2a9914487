// The control state machine's object. The states are 255 before init, so the first state is
// entered with its entry flag set.
#include "traction_drive/ctrl/sm_ctrl.h"

#include "traction_drive/ctrl/ref_limits.h"

constinit TSM_Ctrl sm_ctrl = {
    .state_prev = 255,
    .state_prev_safe = 255,
    .state2_prev = 255,
    .decouplingFilter_d2q = FILTER_DEFAULTS,
    .decouplingFilter_q2d = FILTER_DEFAULTS,
    .slow_calc = SM_CTRL_Slow_Calc,
    .ms_calc = SM_CTRL_ms_Calc,
    .PIdq_Sat = SM_CTRL_PIdq_Sat,
};
