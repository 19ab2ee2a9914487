// The d and q current regulators; gains and limits come from the dictionary.
#include "traction_drive/ctrl/current_reg.h"

constinit TPidReg3 pid_id = PIDREG3_DEFAULTS;
constinit TPidReg3 pid_iq = PIDREG3_DEFAULTS;
