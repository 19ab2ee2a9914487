// The IQ arithmetic as the Cortex-M4F computes it, against the host test's tables.
#include "common/tests/iq_cases.h"
#include "platform/qemu/ttest.h"

namespace {
template <typename T>
T through_memory(T v) {
  volatile T m = v;  // the case runs on the core's own FPU and shifter, not in the compiler
  return m;
}
}  // namespace

int main() {
  for (const auto& c : iq_cases::kConsts) TT_EXPECT_EQ(c.got, c.want);
  TT_EXPECT_EQ(_IQ(through_memory(0.3f)), 5033165);
  for (const auto& c : iq_cases::kMpys) TT_EXPECT_EQ(_IQmpy(through_memory(c.a), through_memory(c.b)), c.want);
  for (const auto& c : iq_cases::kDivs) {
    TT_EXPECT_EQ(iq_cases::run_div(c.n, through_memory(c.a), through_memory(c.b)), c.want);
  }
  for (const auto& c : iq_cases::kSats) TT_EXPECT_EQ(fw::sat_f32_to_i32(through_memory(c.f)), c.want);
  return fw::ttest::finish();
}
