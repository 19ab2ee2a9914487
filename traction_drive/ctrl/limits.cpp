// The drive's limits record.
#include "traction_drive/ctrl/limits.h"

constinit TLimits Limits = TLimits_DEFAULTS;
