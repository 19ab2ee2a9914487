// Dictionary search, entry lengths, descriptions and views over the test dictionary in the
// stored form of this image (plain on traction_master and converter_brake, scrambled on the
// others). Every image's program checks the same expectations, and each also checks that the
// other form holds the same dictionary word for word.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "canopen/co_od.h"
#include "canopen/co_odvars.h"
#include "canopen/tests/fixture/fixture_vars.h"
#include "canopen/tests/support/channel_fixture.h"

namespace {

// Every test gets a channel record of its own, so a test may repoint its tables or change its tag
// without disturbing the next one.
class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset has to come before the binding, because the table pointers live in the record and
    // this assignment would clear them.
    ch = TCo_OdVars{};
    cotest::bind_tables(&ch);
  }
  TCo_OdVars ch{};
};

struct SearchCase {
  const char* name;
  uint16_t index;
  uint16_t sub;
  uint16_t cursor_index;  // index under tbl1 afterwards
  uint16_t designated;    // co_getCurrentSubindex afterwards
  // True when both the index under the cursor and the designated sub-index equal the requested
  // ones. One match is not enough: 0x2500 sub 11 finds the index but falls back to sub 0.
  bool present;
};

// The dictionary holds 0x1000 0x1017 0x1400[2] 0x2000 0x2001 0x2500[10] 0x2501 0x3000 0x5000.
const SearchCase kSearch[] = {
    {"below_the_first_index", 0x0FFF, 0, 0x1000, 0, false},
    {"above_the_last_index", 0x6000, 0, 0x5000, 0, false},
    {"in_a_gap_lower_neighbour", 0x2600, 0, 0x2501, 0, false},
    {"between_first_two", 0x1001, 0, 0x1000, 0, false},
    {"first_index", 0x1000, 0, 0x1000, 0, true},
    {"last_index", 0x5000, 0, 0x5000, 0, true},
    {"middle_index", 0x2001, 0, 0x2001, 0, true},
    {"record_head", 0x2500, 0, 0x2500, 0, true},
    {"record_first_sub", 0x2500, 1, 0x2500, 1, true},
    {"record_last_sub", 0x2500, 10, 0x2500, 10, true},
    {"record_sub_above_count", 0x2500, 11, 0x2500, 0, false},
    {"simple_entry_sub_1", 0x2000, 1, 0x2000, 0, false},
    {"simple_entry_sub_255", 0x3000, 255, 0x3000, 0, false},
    {"small_record_sub_2", 0x1400, 2, 0x1400, 2, true},
    {"small_record_sub_3", 0x1400, 3, 0x1400, 0, false},
};

// The search reports no miss by itself; it parks the cursor on an existing entry. 0x2600 ends on
// 0x2501, 0x0FFF on the first index 0x1000, and an absent sub-index on sub 0. A caller therefore
// has to compare the cursor with its request before using the entry, as the last check here does.
TEST_F(Dictionary, SearchOfIndexAndSubIndex) {
  for (const SearchCase& c : kSearch) {
    SCOPED_TRACE(c.name);
    const uint16_t* t1 = nullptr;
    const uint16_t* t2 = nullptr;
    co_findODIndex(&ch, c.index, &t1, &t2);
    EXPECT_EQ(co_odIndexAt(t1), c.cursor_index);
    // The index search already leaves t2 on the head of the entry, so sub-index 0 can be used
    // without a second search.
    EXPECT_EQ(t2, co_odHead(&ch, t1));
    co_findODSubIndex(&ch, c.sub, t1, &t2);
    const uint16_t designated = co_getCurrentSubindex(&ch, t1, t2);
    EXPECT_EQ(designated, c.designated);
    EXPECT_EQ(co_odIndexAt(t1) == c.index && designated == c.sub, c.present);
  }
}

// The head of a record has no ordinary format word: once decoded, the word is the number of
// sub-entries, here 10, and its access bits read as read-only. A simple entry reports 0
// sub-indexes.
TEST_F(Dictionary, SubIndexZeroOfARecordIsItsCountReadOnly) {
  const uint16_t* t1 = nullptr;
  const uint16_t* t2 = nullptr;
  co_findODIndex(&ch, 0x2500, &t1, &t2);
  co_findODSubIndex(&ch, 0, t1, &t2);
  const uint16_t word = co_odFormat(t1, t2);
  EXPECT_EQ(word, 10);
  EXPECT_EQ(co_fmtAccess(word), OBJ_ACCESS_READONLY);
  EXPECT_EQ(co_getNumbOfSubIndexes(&ch, t1), 10);
  EXPECT_EQ(co_getODEParamLength(&ch, t2, 0x2500), 3);
  EXPECT_EQ(co_getODEParamRecordLength(&ch, t1, t2), 9);  // the longest sub-entry
  co_findODIndex(&ch, 0x2000, &t1, &t2);
  EXPECT_EQ(co_getNumbOfSubIndexes(&ch, t1), 0);
}

// Walks every entry through the API and compares with the other stored form: format words
// decode alike, all other words are identical.
TEST_F(Dictionary, BothStoredFormsHoldTheSameDictionary) {
  const uint16_t* other = cotest::other_form::CO1_OD_TBL2;
  // An index row is two 16-bit words, hence 4 bytes per row. This is an ASSERT because the loop
  // below applies offsets from one form's second table to the other's, which needs identical index
  // tables.
  ASSERT_EQ(std::memcmp(cotest::other_form::CO1_OD_TBL1, ch.OD_TBL1, 4u * ch.co_odIndexSize), 0);
  unsigned entries = 0;
  unsigned differing = 0;
  for (uint16_t i = 0; i < ch.co_odIndexSize; ++i) {
    const uint16_t* t1 = ch.OD_TBL1 + 2 * i;
    const uint16_t index = co_odIndexAt(t1);
    const uint16_t count = co_getNumbOfSubIndexes(&ch, t1);
    // The bound is inclusive so that sub 0 is visited too. A simple entry has count 0 and passes
    // through the loop once.
    for (uint16_t s = 0; s <= count; ++s) {
      const uint16_t* t2 = nullptr;
      co_findODSubIndex(&ch, s, t1, &t2);
      ASSERT_EQ(co_getCurrentSubindex(&ch, t1, t2), s);
      const ptrdiff_t at = t2 - ch.OD_TBL2;
      // Decoding takes the index as well as the word, since the scrambled form mixes the index
      // into each format word.
      EXPECT_EQ(cotest::decode_other(other[at], index), co_odFormat(t1, t2)) << std::hex << index << "." << s;
      differing += other[at] != t2[0];
      // Word 0 is the format, already compared after decoding, so the raw comparison starts at
      // word 1. A record head is taken as 3 words long.
      const uint16_t len = s == 0 && count ? 3 : co_getODEParamLength(&ch, t2, index);
      for (uint16_t w = 1; w < len; ++w) EXPECT_EQ(other[at + w], t2[w]);
      ++entries;
    }
  }
  // Nine heads, one per index, plus two sub-entries of 0x1400 and ten of 0x2500 make 21. The next
  // check thus needs at least 11 differing format words.
  EXPECT_EQ(entries, 9u + 2u + 10u);
  EXPECT_GT(differing, entries / 2);  // the scrambled form really differs
}

struct InfoCase {
  const char* name;
  // Index in the upper 16 bits, sub-index in the low byte: 0x2500000A is index 0x2500, sub 10.
  uint32_t indexSub;
  // Entry length in 16-bit words. A 16-bit entry takes 4 words, or 6 with minimum and maximum; a
  // 32-bit entry takes 5, or 9 with limits, as each stored value then needs two words.
  uint16_t length;
  void* var;
  // Size in bits. The 8-bit types report 16 as well, and so does a record head, although it has no
  // variable.
  uint32_t varSize;
  EObjAccess access;
  EObjType type;
  uint16_t subIndNum, scaleNum, Q, bitOffset, bitNum, precision, prefix, units;
};

// Must match the 0xEE byte the test fills the description with, or unset fields would no longer be
// recognised. Zero would not do as the marker, because qi32_swp really sets scaleNum to 0.
constexpr uint16_t X = 0xEEEE;  // a field the entry does not set keeps this
const InfoCase kInfo[] = {
    {"record_head", 0x25000000, 3, nullptr, 16, OBJ_ACCESS_READONLY, OBJ_TYPE_ROOT, 10, X, X, X, X, X, X, X},
    {"u8_no_limits", 0x25000001, 4, &fixture_vars.u8v, 16, OBJ_ACCESS_RW, OBJ_TYPE_U8, X, X, X, X, X, X, X, X},
    {"i16_limits", 0x25000002, 6, &fixture_vars.i16v, 16, OBJ_ACCESS_RW, OBJ_TYPE_I16, X, X, X, X, X, X, X, X},
    {"u32_no_limits", 0x25000003, 5, &fixture_vars.u32v, 32, OBJ_ACCESS_RW, OBJ_TYPE_U32, X, X, X, X, X, X, X, X},
    {"i32_limits", 0x25000004, 9, &fixture_vars.i32v, 32, OBJ_ACCESS_SWP, OBJ_TYPE_I32, X, X, X, X, X, X, X, X},
    {"qi16", 0x25000005, 6, &fixture_vars.qi16v, 16, OBJ_ACCESS_RW, OBJ_TYPE_QI16, X, 3, 8, X, X, X, X, X},
    {"qu32", 0x25000006, 9, &fixture_vars.qu32v, 32, OBJ_ACCESS_WP, OBJ_TYPE_QU32, X, 5, 24, X, X, X, X, X},
    {"bit_field", 0x25000007, 4, &fixture_vars.bitsv, 16, OBJ_ACCESS_RW, OBJ_TYPE_BIT_FIELD, X, X, X, 4, 3, X, X, X},
    {"float_abs", 0x25000008, 9, &fixture_vars.fabs, 32, OBJ_ACCESS_RW, OBJ_TYPE_FLOAT_ABS, X, X, X, X, X, 2, 3, 17},
    {"float_pu", 0x25000009, 9, &fixture_vars.fpu, 32, OBJ_ACCESS_RW, OBJ_TYPE_FLOAT_PU, X, 7, X, X, X, X, X, X},
    {"i8_read_only", 0x2500000A, 3, &fixture_vars.i8v, 16, OBJ_ACCESS_READONLY, OBJ_TYPE_I8, X, X, X, X, X, X, X, X},
    {"u16_limits_node_id", 0x20000000, 6, &co1_vars.co_nodeID, 16, OBJ_ACCESS_WP, OBJ_TYPE_U16, X, X, X, X, X, X, X, X},
    {"u16_low_half_of_u32", 0x10170000, 4, &co1_vars.co_PHBT, 16, OBJ_ACCESS_WP, OBJ_TYPE_U16, X, X, X, X, X, X, X, X},
    {"qi32_swp", 0x30000000, 9, &fixture_vars.q32, 32, OBJ_ACCESS_SWP, OBJ_TYPE_QI32, X, 0, 16, X, X, X, X, X},
};

TEST_F(Dictionary, EntryLengthAndDescriptionPerFormatClass) {
  for (const InfoCase& c : kInfo) {
    SCOPED_TRACE(c.name);
    TObjectInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(co_getObjectInfo(&ch, c.indexSub, &info), 1);
    EXPECT_EQ(info.varAddr, c.var);
    EXPECT_EQ(info.varSize, c.varSize);
    EXPECT_EQ(info.access, c.access);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.subIndNum, c.subIndNum);
    EXPECT_EQ(info.scaleNum, c.scaleNum);
    EXPECT_EQ(info.Q, c.Q);
    EXPECT_EQ(info.bitOffset, c.bitOffset);
    EXPECT_EQ(info.bitNum, c.bitNum);
    EXPECT_EQ(info.precision, c.precision);
    EXPECT_EQ(info.prefix, c.prefix);
    EXPECT_EQ(info.units, c.units);
    const uint16_t* t1 = nullptr;
    const uint16_t* t2 = nullptr;
    co_findODIndex(&ch, static_cast<uint16_t>(c.indexSub >> 16), &t1, &t2);
    co_findODSubIndex(&ch, static_cast<uint16_t>(c.indexSub & 0xFF), t1, &t2);
    EXPECT_EQ(co_getODEParamLength(&ch, t2, co_odIndexAt(t1)), c.length);
  }
}

// The four keys are a gap between indexes, a sub-index on a simple entry, one above a record's
// count, and an index below the first. In each case the search stops on a neighbour, which must
// not be described in place of the missing entry.
TEST_F(Dictionary, MissingEntryLeavesTheDescriptionUntouched) {
  for (uint32_t key : {0x26000000u, 0x20000001u, 0x2500000Bu, 0x0FFF0000u}) {
    TObjectInfo info;
    std::memset(&info, 0x5A, sizeof info);
    TObjectInfo before = info;
    EXPECT_EQ(co_getObjectInfo(&ch, key, &info), 0) << std::hex << key;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  }
}

// A hand-made table with a typed integer of unknown type (6): it has no data, so no variable.
TEST_F(Dictionary, UnknownTypeNamesNoVariable) {
  static uint16_t var = 0;
  static const uint16_t tbl1[] = {0x2000, 0};
  // The format word must be in the form this image reads. The probe decodes 0x0E80: the plain form
  // gives it back unchanged, while the scrambled form gives 0xF444, so there the encoded word is
  // stored instead.
  static const uint16_t tbl2[] = {co_decodeFormat(0x0E80, 0x2000) == 0x0E80 ? uint16_t{0x0E80}
                                                                               : co_encodeFormatScrambled(0x0E80, 0x2000),
                                  1, 0};
  static void* const tbl3[] = {&var};
  static const uint16_t types[] = {0};
  static const TCoODCallback cbs[] = {nullptr};
  // Size and tables are replaced together, since a size left over from the test dictionary would
  // let the search run past the single row.
  ch.co_odIndexSize = 1;
  ch.OD_TBL1 = tbl1;
  ch.OD_TBL2 = tbl2;
  ch.OD_TBL3 = tbl3;
  ch.TYPE_DEF_TABLE = types;
  ch.OD_CALLBACK_TBL = cbs;
  TObjectInfo info;
  std::memset(&info, 0x11, sizeof info);
  // The entry still counts as present. The table does offer the address of var, so the null
  // address below comes from the unknown type and not from an empty table.
  ASSERT_EQ(co_getObjectInfo(&ch, 0x20000000, &info), 1);
  EXPECT_EQ(info.type, OBJ_TYPE_UNKNOWN);
  EXPECT_EQ(info.varAddr, nullptr);
  EXPECT_EQ(info.varSize, 32u);
}

TEST_F(Dictionary, StoredValuesOfAnEntry) {
  const uint16_t* t1 = nullptr;
  const uint16_t* t2 = nullptr;
  co_findODIndex(&ch, 0x2500, &t1, &t2);
  co_findODSubIndex(&ch, 4, t1, &t2);
  // Default and limits come back as 32 raw bits, and the caller interprets them by type: a signed
  // cast here, a bit cast for the float below. Converting the float's bits as a number would give
  // 1056964608 instead of 0.5.
  EXPECT_EQ(static_cast<int32_t>(co_odDefault(&ch, t1, t2)), -70000);
  EXPECT_EQ(static_cast<int32_t>(co_odMinimum(&ch, t1, t2)), -100000);
  EXPECT_EQ(static_cast<int32_t>(co_odMaximum(&ch, t1, t2)), 100000);
  co_findODSubIndex(&ch, 9, t1, &t2);
  EXPECT_EQ(std::bit_cast<float>(co_odDefault(&ch, t1, t2)), 0.5f);
  co_findODSubIndex(&ch, 1, t1, &t2);
  EXPECT_EQ(co_odDefault(&ch, t1, t2), 7u);
  // This entry has no limits, yet its minimum reads 0, so a returned 0 does not show that a limit
  // exists.
  EXPECT_EQ(co_odMinimum(&ch, t1, t2), 0u);
}

TEST_F(Dictionary, BrowsingAndShadowViews) {
  const uint16_t* t1 = nullptr;
  const uint16_t* t2 = nullptr;
  co_findODIndex(&ch, 0x2500, &t1, &t2);
  co_findODSubIndex(&ch, 4, t1, &t2);
  // The second argument picks the view: 1 fills the co_current fields, 0 the co_shadow ones.
  co_ODEParamRefresh(&ch, 1, t1, t2);
  EXPECT_EQ(ch.co_currentODIndex, 0x2500);
  EXPECT_EQ(ch.co_currentODSubIndex, 4);
  EXPECT_EQ(ch.co_currentODEText, 104);
  // The view holds the decoded word, so the same number is expected whichever form the image
  // stores.
  EXPECT_EQ(ch.co_currentODEFormat, 0xCD00);
  EXPECT_EQ(ch.co_currentODEDefaultLow, 0xEE90);  // -70000 = 0xFFFEEE90
  // For a 32-bit entry the plain word carries the upper half; for a 16-bit entry, such as 0x2000
  // below, it carries the whole value.
  EXPECT_EQ(ch.co_currentODEDefault, 0xFFFE);
  EXPECT_EQ(ch.co_currentODEMinLow, 0x7960);
  EXPECT_EQ(ch.co_currentODEMaxLow, 0x86A0);
  EXPECT_EQ(ch.co_currentODEMax, 0x0001);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(&fixture_vars.i32v);
  // Just the low 32 bits of the address fit into the two words, so on a 64-bit host the pointer
  // cannot be rebuilt from the view.
  EXPECT_EQ(ch.co_currentODEAddrLow, addr & 0xFFFF);
  EXPECT_EQ(ch.co_currentODEAddrHigh, (addr >> 16) & 0xFFFF);
  EXPECT_EQ(ch.co_currentODEType, 0x0004);
  EXPECT_EQ(ch.co_shadow_currentODIndex, 0);  // the other view is left alone

  // The record head keeps the address words; a 16-bit entry with limits fills the plain words.
  co_findODSubIndex(&ch, 0, t1, &t2);
  co_ODEParamRefresh(&ch, 1, t1, t2);
  EXPECT_EQ(ch.co_currentODEFormat, 10);
  // The address still belongs to sub 4, shown before, so it says nothing about the record head.
  EXPECT_EQ(ch.co_currentODEAddrLow, addr & 0xFFFF);
  co_findODIndex(&ch, 0x2000, &t1, &t2);
  co_ODEParamRefresh(&ch, 0, t1, t2);
  EXPECT_EQ(ch.co_shadow_currentODIndex, 0x2000);
  EXPECT_EQ(ch.co_shadow_currentODEDefault, 1);
  EXPECT_EQ(ch.co_shadow_currentODEMin, 1);
  EXPECT_EQ(ch.co_shadow_currentODEMax, 127);
  EXPECT_EQ(ch.co_shadow_currentODEType, 0x0003);
}

TEST_F(Dictionary, CallbackGetsParTagAndOnDioTheRecord) {
  ch.co_callbackTag = 2;
  // The log is a global that outlives the fixture, so it is cleared before calls are counted.
  fixture_callback_log = {};
  const uint16_t* t1 = nullptr;
  const uint16_t* t2 = nullptr;
  co_findODIndex(&ch, 0x2001, &t1, &t2);
  co_callODCallback(&ch, t1, CO_CALLBACK_SDO_WRITE);  // no callback there
  EXPECT_EQ(fixture_callback_log.calls, 0);
  co_findODIndex(&ch, 0x2500, &t1, &t2);
  co_callODCallback(&ch, t1, CO_CALLBACK_RESTORED);
  EXPECT_EQ(fixture_callback_log.calls, 1);
  EXPECT_EQ(fixture_callback_log.par, CO_CALLBACK_RESTORED);
  EXPECT_EQ(fixture_callback_log.tag, 2);
  EXPECT_EQ(fixture_callback_log.ppc, FW_IMAGE_DIO ? &ch : nullptr);
}

TEST(DictionaryFormat, ScrambledDecodingInvertsTheStoredForm) {
  // decoded = (((stored ^ k) + k) - K) mod 2^16, checked on edge words and indices.
  for (uint32_t index : {0x0000u, 0x1000u, 0x2000u, 0xFFFFu}) {
    for (uint32_t word : {0x0000u, 0x000Au, 0x00FFu, 0x0100u, 0x8B00u, 0xFFFFu}) {
      const uint16_t stored = co_encodeFormatScrambled(static_cast<uint16_t>(word), static_cast<uint16_t>(index));
      // The formula is written out by hand so that a matching mistake in encoder and decoder
      // cannot cancel out. For word 0x000A at index 0x2000 the stored word is 0x1A46: the xor
      // gives 0x3A46, the addition 0x5A46, and subtracting 0x5A3C gives 0x000A. The masks keep the
      // 32-bit arithmetic to 16 bits.
      const uint16_t manual = static_cast<uint16_t>(((((stored ^ index) + index) & 0xFFFFu) - 0x5A3Cu) & 0xFFFFu);
      EXPECT_EQ(manual, word);
      EXPECT_EQ(co_decodeFormatScrambled(stored, static_cast<uint16_t>(index)), word);
    }
  }
}

}  // namespace

namespace {

// Limits as each type compares them; entries without limits take anything.
struct LimitCase {
  const char* name;
  uint16_t index, sub;
  uint32_t value;  // as the variable holds it
  bool inside;
};
// Gives the bit pattern and not the rounded number: 10.5f becomes 0x41280000.
uint32_t f32(float f) { return std::bit_cast<uint32_t>(f); }
// Narrow values arrive with a zero upper half: -100 is 0x0000FF9C, so a signed 16-bit type has to
// be sign-extended before comparing. 0xFFFF then reads as -1 and lies inside -100 to 100. The QI16
// rows have 8 fraction bits, so 101 * 256 stands for 101.0. NaN fails every ordered comparison and
// must come out as outside, which a test for "below minimum or above maximum" alone would miss.
const LimitCase kLimits[] = {
    {"i16_at_min", 0x2500, 2, static_cast<uint16_t>(-100), true},
    {"i16_below_min", 0x2500, 2, static_cast<uint16_t>(-101), false},
    {"i16_at_max", 0x2500, 2, 100, true},
    {"i16_above_max", 0x2500, 2, 101, false},
    {"i16_large_unsigned_reads_negative", 0x2500, 2, 0xFFFF, true},
    {"i32_below_min", 0x2500, 4, static_cast<uint32_t>(-100001), false},
    {"i32_at_max", 0x2500, 4, 100000, true},
    {"qi16_above_max", 0x2500, 5, static_cast<uint16_t>(101 * 256), false},
    {"qi16_negative_inside", 0x2500, 5, static_cast<uint16_t>(-50 * 256), true},
    {"float_inside", 0x2500, 8, f32(-9.5f), true},
    {"float_above_max", 0x2500, 8, f32(10.5f), false},
    {"float_nan", 0x2500, 8, 0x7FC00000u, false},
    {"u8_without_limits", 0x2500, 1, 0xFF, true},
    {"u32_without_limits", 0x2500, 3, 0xFFFFFFFFu, true},
    {"node_id_0", 0x2000, 0, 0, false},
    {"node_id_127", 0x2000, 0, 127, true},
};

TEST_F(Dictionary, ValuesAreJudgedAgainstTheLimitsByType) {
  for (const LimitCase& c : kLimits) {
    SCOPED_TRACE(c.name);
    const uint16_t* t1 = nullptr;
    const uint16_t* t2 = nullptr;
    co_findODIndex(&ch, c.index, &t1, &t2);
    co_findODSubIndex(&ch, c.sub, t1, &t2);
    // The value is passed in and judged without being written to the variable, so a caller can
    // check it before storing it.
    EXPECT_EQ(co_odInLimits(&ch, t1, t2, c.value), c.inside);
  }
}

}  // namespace
