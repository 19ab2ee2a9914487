// The excitation chopper's object.
#include "traction_drive/ctrl/exitation.h"

constinit TExitation Exitation = {.IfFilter = FILTER_DEFAULTS};
