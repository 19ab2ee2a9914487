// Spare stored words of the dictionary (see dio_module.od).
#include "dio_module/dio_dictionary.h"

constinit uint32_t od_spare_rw2[13] = {};
constinit uint32_t od_spare_swp2[14] = {};
constinit uint32_t od_spare_rw5[25] = {};
#if FW_IMAGE_DIO_MODULE_EARLY
constinit uint32_t od_spare_early[9] = {};
constinit uint16_t od_spare_early16[8] = {};
#endif
