#pragma once
// The variables the dictionary of converter_brake names.
#include <cstdint>

#include "canopen/co_drv_interface.h"
#include "common/global_time.h"
#include "converter_brake/BR/br_ctrl.h"
#include "converter_brake/BR/br_pwm.h"
#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/adc_drv.h"
#include "converter_brake/alarm.h"
#include "converter_brake/cb_dlog.h"
#include "converter_brake/protect.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_net.h"
#include "converter_brake/sm_sys.h"
#include "converter_brake/variants.h"
#include "k1921/version.h"

// Read-outs the dictionary takes from places outside RAM variables: the cause of the last reset
// (its record lies at a fixed address) and the live period registers of both PWMs, copied in
// every background pass.
extern uint16_t resetCauseReadout;
extern uint16_t brPwmPeriodReadout;
extern uint16_t icPwmPeriodReadout;
extern uint16_t cbUnusedReadout;  // sub-indices without a variable of their own
// The reserved stored words of 0x51F0 (as many as RESERVED_WORDS of the dictionary source).
inline constexpr unsigned CB_RESERVED_WORDS = 47;
extern uint16_t cbReservedParameters[CB_RESERVED_WORDS];
