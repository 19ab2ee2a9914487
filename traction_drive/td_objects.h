#pragma once
// Objects of the traction drive image that no module header of its own declares.
#include "common/bits_to_enum_nums.h"

extern TBitsToEnumNums pult_faults_lister;  // masked fault words as one cycling number
extern TBitsToEnumNums pult_alarms_lister;  // warning words 1 and 2 likewise
