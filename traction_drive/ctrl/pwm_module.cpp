// The stator PWM's object.
#include "traction_drive/ctrl/pwm_module.h"

constinit TPWM_Module pwm = {.f_PWM_filter = FILTER_DEFAULTS};
