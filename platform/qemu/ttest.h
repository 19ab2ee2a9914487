#pragma once
// A small checker for tests that run on the emulated target, where GoogleTest is not
// available. Tables of cases shared with the host tests go through the same checks; main
// returns fw::ttest::finish(), which prints "N passed, M failed".
#include <cstdint>

namespace fw::ttest {
void check_i64(bool ok, int64_t got, int64_t want, const char* what, const char* file, int line);
void check_f32(bool ok, float got, float want, const char* what, const char* file, int line);
int finish();
}  // namespace fw::ttest

#define TT_EXPECT_EQ(got, want)                                                                      \
  do {                                                                                               \
    const int64_t tt_g_ = static_cast<int64_t>(got), tt_w_ = static_cast<int64_t>(want);            \
    ::fw::ttest::check_i64(tt_g_ == tt_w_, tt_g_, tt_w_, #got, __FILE__, __LINE__);                  \
  } while (0)

#define TT_EXPECT_NEAR(got, want, tol)                                                               \
  do {                                                                                               \
    const float tt_g_ = (got), tt_w_ = (want);                                                       \
    const float tt_d_ = tt_g_ > tt_w_ ? tt_g_ - tt_w_ : tt_w_ - tt_g_;                               \
    ::fw::ttest::check_f32(tt_d_ <= (tol), tt_g_, tt_w_, #got, __FILE__, __LINE__);                  \
  } while (0)
