// Data-logger trigger: every condition on every value kind, the conversion of the limits,
// and the path of a trigger that fires while the logger is not running continuously.
#include "common/dlog_trigger.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/tests/od_port_fake.h"

#if !FW_IMAGE_CONVERTER_BRAKE

namespace {

// Watched variables, one per kind, at index 0x3100.
int16_t g_i16;
uint16_t g_u16;
int32_t g_i32;
uint32_t g_u32;
float g_f;
uint16_t g_bits;  // bit field: bits 4-6

enum Kind : uint16_t { I16 = 1, U16, I32, U32, F32, BITS };

// The trigger takes its limits as raw 32-bit words, so a float limit is passed as its bit pattern:
// 1.5f becomes 0x3FC00000. Copying the bytes keeps the bits, where a cast to uint32_t would give
// 1.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// A double holds each int32_t and uint32_t value exactly, so one column type in the table serves
// every kind. For BITS the caller gives the whole word: 0x0050 puts 5 into the field at bits 4-6.
void set_value(Kind k, double v) {
  switch (k) {
    case I16: g_i16 = static_cast<int16_t>(v); break;
    case U16: g_u16 = static_cast<uint16_t>(v); break;
    case I32: g_i32 = static_cast<int32_t>(v); break;
    case U32: g_u32 = static_cast<uint32_t>(v); break;
    case F32: g_f = static_cast<float>(v); break;
    case BITS: g_bits = static_cast<uint16_t>(v); break;  // raw 16-bit word
  }
}

class Trigger : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& e = fake_od::entries();
    e.clear();
    // The key is the index in the upper half and the Kind as sub-index in the lower, so
    // configure() can pass a Kind straight through as `sub`.
    e[0x31000000u | I16] = fake_od::entry(&g_i16, 16, OBJ_TYPE_I16);
    e[0x31000000u | U16] = fake_od::entry(&g_u16, 16, OBJ_TYPE_U16);
    e[0x31000000u | I32] = fake_od::entry(&g_i32, 32, OBJ_TYPE_QI32);
    e[0x31000000u | U32] = fake_od::entry(&g_u32, 32, OBJ_TYPE_U32);
    e[0x31000000u | F32] = fake_od::entry(&g_f, 32, OBJ_TYPE_FLOAT_PU);
    e[0x31000000u | BITS] = fake_od::entry(&g_bits, 16, OBJ_TYPE_BIT_FIELD, 4, 3);
    // Sub-index 9 exists but has no variable address, while 8 is not entered at all.
    // MissingEntryOrRecordHeadLeavesItInert needs both cases.
    e[0x31000000u | 9] = fake_od::entry(nullptr, 16, OBJ_TYPE_ROOT);
    log = TDataLog{};
    dlog_init(&log);
    trig = TdlogTrigger DLOG_TRIGGER_DEFAULT;
  }
  // Idle pass (resolves the entry and the limits), then armed.
  void configure(uint16_t sub, uint16_t mode, uint32_t minimum, uint32_t maximum) {
    trig.index = 0x3100;
    trig.subIndex = sub;
    trig.mode = static_cast<TdlogTriggerMode>(mode);
    trig.minimum = minimum;
    trig.maximum = maximum;
    trig.background(&trig, &log, &channel);
  }
  // Arming takes a second background pass after the state is set. With a mode that is off or
  // unknown, that same pass puts the state back to idle.
  void arm() {
    trig.state = 1;
    trig.background(&trig, &log, &channel);
  }
  TDataLog log;
  TdlogTrigger trig;
  TCo_OdVars channel{};
};

struct Row {
  const char* name;
  Kind kind;
  uint16_t mode;
  uint32_t minimum, maximum;  // raw patterns as the tool writes them
  double prev, now;
  bool fires;
};

class Conditions : public Trigger, public ::testing::WithParamInterface<Row> {};

// Each row needs this order: the previous value is seen by main() while idle, so it cannot fire,
// and only then is the trigger armed. The second main() call therefore compares `now` with `prev`
// and not with a value left by an earlier row.
TEST_P(Conditions, FiresOrNot) {
  const Row& r = GetParam();
  configure(r.kind, r.mode, r.minimum, r.maximum);
  set_value(r.kind, r.prev);
  trig.main(&trig, &log);  // idle: only tracks the value
  arm();
  // Every mode has two type numbers, the odd one for float and the even one for the integer kinds.
  // Mode 7 gives 13 for F32 and 14 for I16 or a bit field.
  EXPECT_EQ(trig.triggerType, r.kind == F32 ? 2 * r.mode - 1 : 2 * r.mode);
  EXPECT_EQ(log.trig_shift, 4194300u);
  set_value(r.kind, r.now);
  trig.main(&trig, &log);
  // A trigger that fires moves the logger to capture and disarms itself in the same call. One that
  // does not fire must leave both untouched, still armed and still continuous.
  EXPECT_EQ(log.mode_reset, r.fires ? DLOG_MODE_CAPTURE : DLOG_MODE_CONTINUOUS);
  EXPECT_EQ(trig.state, r.fires ? 0u : 1u);
}

const uint32_t k1_5 = bits_of(1.5f);
const uint32_t k2_0 = bits_of(2.0f);

// The threshold modes look for a crossing, not a level. With a minimum of 100 in mode 6, 100 to
// 101 fires, 101 to 102 does not because the value was already above, and 99 to 100 does not
// because equal is not above. The U32 row from 0 to 4294967295 would look like a fall to -1 in a
// signed 32-bit comparison. For the bit field, 0x0010 to 0x8011 changes the word but leaves the
// field at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, Conditions,
    ::testing::Values(
        Row{"any_change_i16", I16, 1, 0, 0, 5, 6, true},
        Row{"any_change_same_i16", I16, 1, 0, 0, 5, 5, false},
        Row{"rising_i32", I32, 2, 0, 0, -5, -4, true},
        Row{"rising_is_not_falling_i32", I32, 3, 0, 0, -5, -4, false},
        Row{"rising_u32_full_range", U32, 2, 0, 0, 0, 4294967295.0, true},
        Row{"falling_i16", I16, 3, 0, 0, 3, 2, true},
        Row{"change_to_min_minus_one_i16", I16, 4, 0x0000FFFF, 0, 0, -1, true},
        Row{"change_to_min_65535_u16", U16, 4, 0x0000FFFF, 0, 0, 65535, true},
        Row{"change_from_min_u16", U16, 5, 7, 0, 7, 8, true},
        Row{"change_from_other_u16", U16, 5, 7, 0, 6, 8, false},
        Row{"above_min_100_to_101", I16, 6, 100, 0, 100, 101, true},
        Row{"above_min_101_to_102", I16, 6, 100, 0, 101, 102, false},
        Row{"above_min_99_to_100", I16, 6, 100, 0, 99, 100, false},
        Row{"rising_to_min_float", F32, 7, k1_5, 0, 1.0, 1.5, true},
        Row{"falling_to_min_float_is_not_rising", F32, 7, k1_5, 0, 2.0, 1.5, false},
        Row{"rising_from_min_i16", I16, 8, 7, 0, 7, 9, true},
        Row{"falling_from_min_is_not_rising", I16, 8, 7, 0, 7, 6, false},
        Row{"below_min_i32", I32, 9, 0, 0, 0, -1, true},
        Row{"below_min_already_below", I32, 9, 0, 0, -1, -2, false},
        Row{"falling_to_min_i16", I16, 10, 0, 0, 1, 0, true},
        Row{"falling_from_min_i16", I16, 11, 0, 0, 0, -3, true},
        Row{"leaving_range_up", I16, 12, 10, 20, 15, 25, true},
        Row{"leaving_range_down", I16, 12, 10, 20, 15, 5, true},
        Row{"leaving_range_outside_already", I16, 12, 10, 20, 25, 30, false},
        Row{"leaving_range_float", F32, 12, k1_5, k2_0, 1.75, 2.5, true},
        Row{"entering_range_i16", I16, 13, 10, 20, 5, 15, true},
        Row{"entering_range_inside_already", I16, 13, 10, 20, 12, 15, false},
        Row{"entering_range_float", F32, 13, k1_5, k2_0, 3.0, 1.5, true},
        Row{"bit_field_change", BITS, 1, 0, 0, 0x0010, 0x0020, true},
        Row{"bit_field_change_outside_field", BITS, 1, 0, 0, 0x0010, 0x8011, false},
        Row{"bit_field_rising_to_min", BITS, 7, 5, 0, 0x0040, 0x0050, true}),
    [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

TEST_F(Trigger, LimitsOfSixteenBitKinds) {
  // The same raw limits are read by kind. For I16 the low half 0xFFFF is sign-extended to -1 and
  // 0x8000 to -32768, but for U16 they stay positive.
  configure(I16, 4, 0x0000FFFF, 0x00018000);
  EXPECT_EQ(trig.valueType, DT_VALUE_TYPE_I8_I16_QI16);
  EXPECT_EQ(trig.min.INT64, -1);
  EXPECT_EQ(trig.max.INT64, -32768);  // only the low 16 bits count
  configure(U16, 4, 0x0000FFFF, 0x00018000);
  EXPECT_EQ(trig.valueType, DT_VALUE_TYPE_U8_U16_QU16);
  EXPECT_EQ(trig.min.INT64, 65535);
  // An unsigned 16-bit kind keeps the upper half of the limit too, so 0x18000 stays 98304 instead
  // of being cut to 0x8000.
  EXPECT_EQ(trig.max.INT64, 0x18000);
  configure(I32, 4, 0xFFFFFFFF, 0);
  EXPECT_EQ(trig.min.INT64, -1);
  configure(BITS, 4, 3, 0);
  // The field is three bits wide, which gives the mask (1 << 3) - 1 = 7.
  EXPECT_EQ(trig.bitMask, 7);
}

TEST_F(Trigger, FiringWhileTheLoggerIsStoppedWaitsForContinuousMode) {
  log.mode_reset = DLOG_MODE_STOP;
  configure(I16, 6, 100, 0);
  g_i16 = 100;
  trig.main(&trig, &log);
  arm();
  g_i16 = 101;
  trig.main(&trig, &log);
  EXPECT_EQ(trig.state, DT_STATE_FIRED_NOT_CONTINUOUS);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_STOP);
  // Still armed: the tool sets continuous, the next occurrence starts the capture.
  trig.background(&trig, &log, &channel);
  EXPECT_EQ(log.try_set_mode(DLOG_MODE_CONTINUOUS, &log), 1u);
  // The last value seen was 101, already above the minimum of 100. It has to drop first, otherwise
  // the step to 120 would not be a crossing and the capture would not start.
  g_i16 = 50;
  trig.main(&trig, &log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CONTINUOUS);
  g_i16 = 120;
  trig.main(&trig, &log);
  EXPECT_EQ(log.mode_reset, DLOG_MODE_CAPTURE);
  EXPECT_EQ(trig.state, DT_STATE_IDLE);
}

TEST_F(Trigger, AFiredTriggerStaysDisarmedUntilTheNextBackgroundPass) {
  configure(I16, 1, 0, 0);
  g_i16 = 1;
  trig.main(&trig, &log);
  arm();
  g_i16 = 2;
  trig.main(&trig, &log);
  ASSERT_EQ(trig.state, DT_STATE_IDLE);
  ASSERT_EQ(log.mode_reset, DLOG_MODE_CAPTURE);
  // Mode 1 fires on any change, so this step from 2 to 3 would count if main() still treated the
  // trigger as armed. The state staying idle shows that the call was ignored.
  g_i16 = 3;  // another change before the background runs
  trig.main(&trig, &log);
  EXPECT_EQ(trig.state, DT_STATE_IDLE);
}

TEST_F(Trigger, MissingEntryOrRecordHeadLeavesItInert) {
  for (uint16_t sub : {uint16_t{8}, uint16_t{9}}) {
    configure(sub, 1, 0, 0);
    EXPECT_EQ(trig.valueType, DT_VALUE_TYPE_NONE) << sub;
    arm();
    trig.main(&trig, &log);
    EXPECT_EQ(log.mode_reset, DLOG_MODE_CONTINUOUS) << sub;
    // The state is put back by hand because configure() relies on an idle pass to resolve the next
    // sub-index.
    trig.state = 0;
  }
}

TEST_F(Trigger, ModeOffOrUnknownDisarms) {
  // 14 is one past the highest mode in the table above. It ends exactly like 0, with the stored
  // mode itself rewritten to off.
  for (uint16_t mode : {uint16_t{0}, uint16_t{14}}) {
    configure(I16, mode, 0, 0);
    arm();
    EXPECT_EQ(trig.state, DT_STATE_IDLE) << mode;
    EXPECT_EQ(trig.triggerType, DT_TYPE_NONE) << mode;
    EXPECT_EQ(trig.mode, DT_MODE_OFF) << mode;
  }
}

}  // namespace

#endif  // !FW_IMAGE_CONVERTER_BRAKE
