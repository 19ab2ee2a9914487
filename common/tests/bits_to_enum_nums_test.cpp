// Fault-bit lister: cycling over set bits one per refresh period, the empty case, the
// refresh divisor, and positions or pointers that a careless owner leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "common/bits_to_enum_nums.h"

namespace {

constexpr uint16_t kLen = BITS_TO_ENUM_NUMS_WORDS;

class Lister : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint16_t i = 0; i < kLen; ++i) l.w_ptrs[i] = &words[i];
    l.num_of_words = kLen;
    l.out_refresh_devisor = 1;
  }
  // The outputs seen at each refresh over `refreshes` periods.
  std::vector<uint16_t> refreshes(int n) {
    std::vector<uint16_t> seen;
    for (int i = 0; i < n; ++i) {
      l.calc(&l);
      seen.push_back(l.output);
    }
    return seen;
  }
  uint16_t words[kLen] = {};
  TBitsToEnumNums l = BITS_TO_ENUM_NUMS_DEFAULTS;
};

TEST_F(Lister, DefaultsAsDocumented) {
  constinit static TBitsToEnumNums d = BITS_TO_ENUM_NUMS_DEFAULTS;
  EXPECT_EQ(d.out_refresh_devisor, 1000);
  EXPECT_EQ(d.num_of_words, 4);
  EXPECT_EQ(d.output, 0);
  EXPECT_EQ(d.calc, &BitsToEnumNums);
}

TEST_F(Lister, VisitsEverySetBitInTurnWithWrapAround) {
  // Bits 0 and 15 of the last word in use: word 1 on the images with two or more words.
  const uint16_t w = kLen >= 2 ? 1 : 0;
  words[w] = 0x8001;
  // The scan starts after the reported position, which is word 0, bit 0 at first: on a
  // one-word image bit 15 comes before bit 0.
  const uint16_t lo = static_cast<uint16_t>(16 * w + 1), hi = static_cast<uint16_t>(16 * w + 16);
  if (kLen >= 2) {
    EXPECT_EQ(refreshes(4), (std::vector<uint16_t>{17, 32, 17, 32}));
  } else {
    EXPECT_EQ(refreshes(4), (std::vector<uint16_t>{hi, lo, hi, lo}));
  }
}

TEST_F(Lister, SpreadOverAllWordsInAscendingOrder) {
  std::vector<uint16_t> want;
  for (uint16_t i = 0; i < kLen; ++i) {
    words[i] = static_cast<uint16_t>(1u << (i + 2));
    want.push_back(static_cast<uint16_t>(16 * i + i + 3));
  }
  const auto first = refreshes(kLen);
  EXPECT_EQ(first, want);
  EXPECT_EQ(refreshes(kLen), want);
}

TEST_F(Lister, SingleBitEveryPeriodAndNoBitGivesZero) {
  words[0] = 0x0010;
  EXPECT_EQ(refreshes(3), (std::vector<uint16_t>{5, 5, 5}));
  words[0] = 0;
  EXPECT_EQ(refreshes(1), (std::vector<uint16_t>{0}));
  words[0] = 0x0001;
  EXPECT_EQ(refreshes(1), (std::vector<uint16_t>{1}));
}

TEST_F(Lister, RefreshesOncePerDivisorCalls) {
  struct Row {
    const char* name;
    uint16_t devisor;
    int calls_per_change;
  };
  const Row rows[] = {{"0 refreshes on every call", 0, 1}, {"1 on every call", 1, 1}, {"3", 3, 3}};
  for (const auto& r : rows) {
    l = BITS_TO_ENUM_NUMS_DEFAULTS;
    SetUp();
    l.out_refresh_devisor = r.devisor;
    words[0] = 0x0006;  // numbers 2 and 3
    std::vector<uint16_t> seen = refreshes(3 * r.calls_per_change);
    std::vector<uint16_t> want;
    for (uint16_t n : {2, 3, 2}) {
      for (int i = 0; i < r.calls_per_change - 1; ++i) want.push_back(want.empty() ? 0 : want.back());
      want.push_back(n);
    }
    EXPECT_EQ(seen, want) << r.name;
  }
}

TEST_F(Lister, DefaultWordCountOnAShorterArrayLeavesOutputUntouched) {
  l.num_of_words = 4;
  l.output = 99;
  words[0] = 1;
  l.calc(&l);
  EXPECT_EQ(l.output, kLen < 4 ? 99 : 1);
  l.num_of_words = 0;
  l.output = 98;
  l.calc(&l);
  EXPECT_EQ(l.output, 98);
}

TEST_F(Lister, NullWordIsSkipped) {
  if (kLen < 2) {
    l.w_ptrs[0] = nullptr;
    EXPECT_EQ(refreshes(2), (std::vector<uint16_t>{0, 0}));
    return;
  }
  words[0] = 0xFFFF;
  l.w_ptrs[0] = nullptr;
  words[1] = 0x0004;
  EXPECT_EQ(refreshes(2), (std::vector<uint16_t>{19, 19}));
}

TEST_F(Lister, PositionBeyondLoweredWordCountRestartsTheScan) {
  words[0] = 0x0041;  // numbers 1 and 7
  l.last_word = static_cast<uint16_t>(kLen - 1);
  l.last_bit = 3;
  l.num_of_words = 1;  // lowered; on one-word images the position is simply corrupt below
  if (kLen == 1) l.last_word = 5;
  EXPECT_EQ(refreshes(3), (std::vector<uint16_t>{1, 7, 1}));

  l.last_word = 0;
  l.last_bit = 40;  // beyond bit 15
  EXPECT_EQ(refreshes(1), (std::vector<uint16_t>{1}));
}

}  // namespace
