#pragma once
// The subset of the GD32F4xx standard peripheral library that the I/O module calls.
#include "platform/gd32/can.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gd32_types.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/i2c.h"
#include "platform/gd32/misc.h"
#include "platform/gd32/pmu.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/rtc.h"
#include "platform/gd32/spi.h"
#include "platform/gd32/timer.h"
