// The shared settings records; the start-up presets the carrier values and the dictionary
// restores the rest.
#include "traction_drive/ctrl/drive_params.h"

constinit TDrvParams drv_params = {};
constinit TSysSwitches sw = {};
