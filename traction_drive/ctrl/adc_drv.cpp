// The measurement front end's object.
#include "traction_drive/ctrl/adc_drv.h"

constinit TAdcDrv adc = {};
