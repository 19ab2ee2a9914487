/*
 * Watches one dictionary variable and switches the data logger from continuous recording to a
 * capture when a chosen condition on its last two samples holds. While the trigger is idle, the
 * background pass looks up the entry and prepares the value kind, bit mask and limits. Once state
 * is nonzero, it folds mode and kind into a trigger type, which the main pass tests on its
 * samples. An idle background pass must come between a change of entry or limits and arming, or
 * the old ones stay in use.
 */
#include "common/dlog_trigger.h"

#include <cstring>

#include "common/od_port.h"

#if !FW_IMAGE_CONVERTER_BRAKE

constinit TdlogTrigger dlogTrigger = DLOG_TRIGGER_DEFAULT;

namespace {

TdlogTriggerValueType kind_of(EObjType type, bool* known) {
  *known = true;
  switch (type) {
    case OBJ_TYPE_U8:
    case OBJ_TYPE_U16:
    case OBJ_TYPE_QU16:
      return DT_VALUE_TYPE_U8_U16_QU16;
    case OBJ_TYPE_I8:
    case OBJ_TYPE_I16:
    case OBJ_TYPE_QI16:
      return DT_VALUE_TYPE_I8_I16_QI16;
    case OBJ_TYPE_U32:
    case OBJ_TYPE_QU32:
      return DT_VALUE_TYPE_U32_QU32;
    case OBJ_TYPE_I32:
    case OBJ_TYPE_QI32:
      return DT_VALUE_TYPE_I32_QI32;
    case OBJ_TYPE_BIT_FIELD:
      return DT_VALUE_TYPE_BIT_FIELD;
    case OBJ_TYPE_FLOAT_ABS:
    case OBJ_TYPE_FLOAT_PU:
      return DT_VALUE_TYPE_FLOAT;
    case OBJ_TYPE_UNKNOWN:
    case OBJ_TYPE_ROOT:
      return DT_VALUE_TYPE_NONE;
  }
  *known = false;  // a type the table does not know leaves the kind as it was
  return DT_VALUE_TYPE_NONE;
}

// Reinterprets the bits rather than converting the number: 0x3F800000 becomes 1.0f. memcpy does
// this without breaking the aliasing rules.
float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A limit as the tool wrote it, in the value's kind.
TTriggerValue convert_limit(TdlogTriggerValueType kind, uint32_t raw) {
  TTriggerValue v{.INT64 = 0};
  switch (kind) {
    case DT_VALUE_TYPE_I8_I16_QI16:
      // Only the low half counts and its sign is extended: 0x0000FFFE becomes -2.
      v.INT64 = static_cast<int16_t>(raw & 0xFFFFu);
      break;
    case DT_VALUE_TYPE_I32_QI32:
      v.INT64 = static_cast<int32_t>(raw);
      break;
    case DT_VALUE_TYPE_FLOAT:
      v.FLOAT = as_float(raw);
      break;
    default:
      // Unsigned and bit-field limits are zero-extended, so 0xFFFFFFFF is 4294967295 here and not
      // -1.
      v.INT64 = raw;
      break;
  }
  return v;
}

// The watched variable by the width of its entry, then as its kind prescribes.
TTriggerValue read_value(const TdlogTrigger* p) {
  const TObjectInfo& info = p->objectInfo;
  // Any width other than 32 is read as 16 bits; volatile forces a fresh load on each call.
  const uint32_t raw = info.varSize == 32 ? *static_cast<const volatile uint32_t*>(info.varAddr)
                                          : *static_cast<const volatile uint16_t*>(info.varAddr);
  TTriggerValue v{.INT64 = 0};
  switch (p->valueType) {
    case DT_VALUE_TYPE_U8_U16_QU16:
      v.INT64 = raw & 0xFFFFu;
      break;
    case DT_VALUE_TYPE_I8_I16_QI16:
      v.INT64 = static_cast<int16_t>(raw & 0xFFFFu);
      break;
    case DT_VALUE_TYPE_U32_QU32:
      v.INT64 = raw;
      break;
    case DT_VALUE_TYPE_I32_QI32:
      v.INT64 = info.varSize == 32 ? static_cast<int32_t>(raw) : static_cast<int16_t>(raw & 0xFFFFu);
      break;
    case DT_VALUE_TYPE_BIT_FIELD:
      // With raw 0x00B0, offset 4 and mask 7, the shift gives 0xB and the mask leaves 3.
      v.INT64 = static_cast<int64_t>(((raw & 0xFFFFu) >> (info.bitOffset & 15u)) & static_cast<uint32_t>(p->bitMask));
      break;
    case DT_VALUE_TYPE_FLOAT:
      v.FLOAT = as_float(raw);
      break;
    default:
      break;
  }
  return v;
}

// Compares the current sample v with the previous one p. The limit modes need a crossing: with min
// 10, ABOVE_MIN fires on 10 to 12 but not on 12 to 13.
template <typename T>
bool condition(uint16_t mode, T v, T p, T mn, T mx) {
  switch (mode) {
    case DT_MODE_ANY_CHANGE: return v != p;
    case DT_MODE_RISING: return v > p;
    case DT_MODE_FALLING: return v < p;
    case DT_MODE_CHANGE_TO_MIN: return v == mn && p != mn;
    case DT_MODE_CHANGE_FROM_MIN: return v != mn && p == mn;
    case DT_MODE_ABOVE_MIN: return v > mn && p <= mn;
    case DT_MODE_RISING_TO_MIN: return v == mn && v > p;
    case DT_MODE_RISING_FROM_MIN: return p == mn && v > p;
    case DT_MODE_BELOW_MIN: return v < mn && p >= mn;
    case DT_MODE_FALLING_TO_MIN: return v == mn && v < p;
    case DT_MODE_FALLING_FROM_MIN: return p == mn && v < p;
    // Both limits belong to the range: with 10 to 20, a step from 20 to 21 leaves it. If min
    // exceeds max, neither range mode can fire.
    case DT_MODE_LEAVING_RANGE: return (mn <= p && p <= mx) && (v < mn || v > mx);
    case DT_MODE_ENTERING_RANGE: return (p < mn || p > mx) && (mn <= v && v <= mx);
    default: return false;
  }
}

}  // namespace

void dlogTrigger_background(TdlogTrigger* p, TDataLog* log, TCo_OdVars* ppc) {
  if (p->state == DT_STATE_IDLE) {
    // Index in the high half, subindex in the low: 0x2001 and 3 give 0x20010003.
    const uint32_t entry = (static_cast<uint32_t>(p->index) << 16) | p->subIndex;
    if (fw::od_port::get_object_info(ppc, entry, &p->objectInfo) == 0) {
      // Without a valid entry the main pass returns before it touches varAddr.
      p->valueType = DT_VALUE_TYPE_NONE;
    } else {
      bool known = false;
      const TdlogTriggerValueType kind = kind_of(p->objectInfo.type, &known);
      if (known) {
        p->valueType = kind;
        // Three bits give 8 - 1 = 7; masking bitNum keeps the shift below 32, where it is defined.
        if (kind == DT_VALUE_TYPE_BIT_FIELD) p->bitMask = static_cast<int32_t>((1u << (p->objectInfo.bitNum & 31u)) - 1u);
        p->min = convert_limit(kind, p->minimum);
        p->max = convert_limit(kind, p->maximum);
      }
    }
    p->triggerType = DT_TYPE_NONE;
    return;
  }
  if (p->mode > DT_MODE_LAST) p->mode = DT_MODE_OFF;
  if (p->mode == DT_MODE_OFF) {
    p->state = DT_STATE_IDLE;
    p->triggerType = DT_TYPE_NONE;
  } else {
    const uint16_t m = p->mode;
    // RISING (2) becomes 3 for float and 4 for integers; the main pass gets 2 back from both with
    // (t + 1) / 2.
    p->triggerType = static_cast<TdlogTriggerType>(p->valueType == DT_VALUE_TYPE_FLOAT ? 2 * m - 1 : 2 * m);
  }
  log->trig_shift = p->prehistory;
}

void dlogTrigger_main(TdlogTrigger* p, TDataLog* log) {
  if (p->valueType == DT_VALUE_TYPE_NONE) return;
  if (p->valueType > DT_VALUE_TYPE_FLOAT) {
    p->valueType = DT_VALUE_TYPE_NONE;
    return;
  }
  if (p->objectInfo.varAddr == nullptr) return;
  const TTriggerValue v = read_value(p);
  if (p->triggerType > DT_TYPE_ENTERING_RANGE) p->triggerType = DT_TYPE_NONE;

  // Only an armed trigger fires: the type of a trigger that has just fired stays set until
  // the next background pass, and must not re-arm it meanwhile.
  bool fired = false;
  if (p->state != DT_STATE_IDLE && p->triggerType != DT_TYPE_NONE) {
    const uint16_t t = p->triggerType;
    const uint16_t mode = static_cast<uint16_t>((t + 1) / 2);
    fired = (t & 1u) ? condition<float>(mode, v.FLOAT, p->prevValue.FLOAT, p->min.FLOAT, p->max.FLOAT)
                     : condition<int64_t>(mode, v.INT64, p->prevValue.INT64, p->min.INT64, p->max.INT64);
  }
  if (fired) {
    // The mode is tested first, so set_mode is called only on a logger that runs continuously.
    if (log->mode_reset == DLOG_MODE_CONTINUOUS && log->set_mode(DLOG_MODE_CAPTURE, log) == 1) {
      p->state = DT_STATE_IDLE;
      p->triggerType = DT_TYPE_NONE;
    } else {
      p->state = DT_STATE_FIRED_NOT_CONTINUOUS;
    }
  }
  // The sample is stored even while idle, so the first test after arming compares with a recent
  // value.
  if (p->valueType == DT_VALUE_TYPE_FLOAT) {
    p->prevValue.FLOAT = v.FLOAT;
  } else {
    p->prevValue.INT64 = v.INT64;
  }
}

#endif  // !FW_IMAGE_CONVERTER_BRAKE
