#pragma once
// Current loop of the drive: the d and q current regulators.
#include "common/pid_reg3.h"

extern constinit TPidReg3 pid_id;
extern constinit TPidReg3 pid_iq;
