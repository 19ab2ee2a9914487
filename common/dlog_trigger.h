#pragma once
// Trigger of the data logger: watches one dictionary variable at the logger's sampling rate
// and, when the chosen condition is met while the logger runs continuously, switches it to a
// capture, so that the capture holds a pre-history before the event. The tool sets the
// entry, the condition and the limits while the trigger is idle, then arms it (state != 0).
#include <cstdint>

#include "canopen/co_od.h"
#include "common/dlog.h"

// Runs on dio_module; traction_drive carries it uncalled; converter_brake has no such trigger.
#if !FW_IMAGE_CONVERTER_BRAKE

enum EdlogTriggerMode : uint16_t {
  DT_MODE_OFF = 0,
  DT_MODE_ANY_CHANGE = 1,         // v != p
  DT_MODE_RISING = 2,             // v > p
  DT_MODE_FALLING = 3,            // v < p
  DT_MODE_CHANGE_TO_MIN = 4,      // v = min, p != min
  DT_MODE_CHANGE_FROM_MIN = 5,    // v != min, p = min
  DT_MODE_ABOVE_MIN = 6,          // v > min, p <= min
  DT_MODE_RISING_TO_MIN = 7,      // v = min, v > p
  DT_MODE_RISING_FROM_MIN = 8,    // p = min, v > p
  DT_MODE_BELOW_MIN = 9,          // v < min, p >= min
  DT_MODE_FALLING_TO_MIN = 10,    // v = min, v < p
  DT_MODE_FALLING_FROM_MIN = 11,  // p = min, v < p
  DT_MODE_LEAVING_RANGE = 12,     // p in [min, max], v outside
  DT_MODE_ENTERING_RANGE = 13,    // p outside [min, max], v inside
};
typedef EdlogTriggerMode TdlogTriggerMode;
inline constexpr uint16_t DT_MODE_LAST = DT_MODE_ENTERING_RANGE;

enum EdlogTriggerValueType : uint16_t {
  DT_VALUE_TYPE_NONE = 0,
  DT_VALUE_TYPE_U8_U16_QU16 = 1,
  DT_VALUE_TYPE_I8_I16_QI16 = 2,
  DT_VALUE_TYPE_U32_QU32 = 3,
  DT_VALUE_TYPE_I32_QI32 = 4,
  DT_VALUE_TYPE_BIT_FIELD = 5,
  DT_VALUE_TYPE_FLOAT = 6,
};
typedef EdlogTriggerValueType TdlogTriggerValueType;

// Condition and value kind combined: mode m is 2m - 1 for the float kind, 2m for integers.
enum EdlogTriggerType : uint16_t {
  DT_TYPE_NONE = 0,
  DT_TYPE_ANY_CHANGE_FLOAT, DT_TYPE_ANY_CHANGE,
  DT_TYPE_RISING_FLOAT, DT_TYPE_RISING,
  DT_TYPE_FALLING_FLOAT, DT_TYPE_FALLING,
  DT_TYPE_CHANGE_TO_MIN_FLOAT, DT_TYPE_CHANGE_TO_MIN,
  DT_TYPE_CHANGE_FROM_MIN_FLOAT, DT_TYPE_CHANGE_FROM_MIN,
  DT_TYPE_ABOVE_MIN_FLOAT, DT_TYPE_ABOVE_MIN,
  DT_TYPE_RISING_TO_MIN_FLOAT, DT_TYPE_RISING_TO_MIN,
  DT_TYPE_RISING_FROM_MIN_FLOAT, DT_TYPE_RISING_FROM_MIN,
  DT_TYPE_BELOW_MIN_FLOAT, DT_TYPE_BELOW_MIN,
  DT_TYPE_FALLING_TO_MIN_FLOAT, DT_TYPE_FALLING_TO_MIN,
  DT_TYPE_FALLING_FROM_MIN_FLOAT, DT_TYPE_FALLING_FROM_MIN,
  DT_TYPE_LEAVING_RANGE_FLOAT, DT_TYPE_LEAVING_RANGE,
  DT_TYPE_ENTERING_RANGE_FLOAT, DT_TYPE_ENTERING_RANGE,
};
typedef EdlogTriggerType TdlogTriggerType;
static_assert(DT_TYPE_ENTERING_RANGE == 26);

union UTriggerValue {
  int64_t INT64;
  float FLOAT;
};
typedef UTriggerValue TTriggerValue;

inline constexpr uint16_t DT_STATE_IDLE = 0;
inline constexpr uint16_t DT_STATE_FIRED_NOT_CONTINUOUS = 2;

struct SdlogTrigger;
typedef struct SdlogTrigger TdlogTrigger;

struct SdlogTrigger {
  uint16_t state;  // 0 idle; nonzero armed; 2 fired while the logger was not running continuously
  uint16_t index;
  uint16_t subIndex;
  TdlogTriggerMode mode;
  uint32_t minimum;     // raw 32-bit patterns as the tool writes them
  uint32_t maximum;
  uint32_t prehistory;  // copied to the logger's trig_shift while armed
  TObjectInfo objectInfo;
  int32_t bitMask;
  TTriggerValue prevValue;
  TTriggerValue min;
  TTriggerValue max;
  TdlogTriggerValueType valueType;
  TdlogTriggerType triggerType;
  void (*background)(TdlogTrigger* p, TDataLog* log, TCo_OdVars* ppc);
  void (*main)(TdlogTrigger* p, TDataLog* log);
};

void dlogTrigger_background(TdlogTrigger* p, TDataLog* log, TCo_OdVars* ppc);
void dlogTrigger_main(TdlogTrigger* p, TDataLog* log);

#define DLOG_TRIGGER_DEFAULT                                                                  \
  {.state = DT_STATE_IDLE, .index = 0, .subIndex = 0, .mode = DT_MODE_OFF, .minimum = 0,    \
   .maximum = 0, .prehistory = 25u * 167772u, .objectInfo = {}, .bitMask = 0,               \
   .prevValue = {.INT64 = 0}, .min = {.INT64 = 0}, .max = {.INT64 = 0},                     \
   .valueType = DT_VALUE_TYPE_NONE, .triggerType = DT_TYPE_NONE,                            \
   .background = dlogTrigger_background, .main = dlogTrigger_main}

extern TdlogTrigger dlogTrigger;

#endif  // !FW_IMAGE_CONVERTER_BRAKE
