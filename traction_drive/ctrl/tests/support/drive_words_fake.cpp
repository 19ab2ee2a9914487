// The image's shared command and status words, which the image's objects unit defines.
#include "traction_drive/drive_words.h"

constinit TCmd cmd = {};
constinit TDrvStatus drv_status = {};
