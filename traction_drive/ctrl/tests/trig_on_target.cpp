// The drive's fixed-point trigonometry as the Cortex-M4F computes it, against the host's cases.
#include "platform/qemu/ttest.h"
#include "traction_drive/ctrl/iq_trig.h"
#include "traction_drive/ctrl/tests/trig_cases.h"

namespace {
template <typename T>
T through_memory(T v) {
  volatile T m = v;  // computed on the core's own FPU and shifter, not folded by the compiler
  return m;
}
}  // namespace

int main() {
  using namespace trig_cases;
  for (const auto& c : kSins) {
    TT_EXPECT_EQ(_IQ24sinPU(through_memory(c.angle)), c.sin);
    TT_EXPECT_EQ(_IQ24cosPU(through_memory(c.angle)), c.cos);
  }
  for (const auto& c : kSqrtExact) TT_EXPECT_EQ(_IQsqrt(through_memory(c.a)), c.want);
  for (const auto& c : kMagExact) TT_EXPECT_EQ(_IQ24mag(through_memory(c.a), through_memory(c.b)), c.want);
  for (const auto& c : kAtanExact) TT_EXPECT_EQ(_IQ24atan2PU(through_memory(c.a), through_memory(c.b)), c.want);
  for (const auto& c : kSqrtNear) {
    TT_EXPECT_NEAR(static_cast<float>(_IQsqrt(through_memory(c.a))), static_cast<float>(c.ref),
                   static_cast<float>(sqrt_tolerance(c.ref)));
  }
  for (const auto& c : kAtanNear) {
    const int32_t got = _IQ24atan2PU(through_memory(c.a), through_memory(c.b));
    TT_EXPECT_NEAR(static_cast<float>(turn_distance(got, static_cast<int32_t>(c.ref))), 0.0f,
                   static_cast<float>(kAtanTolerance));
  }
  return fw::ttest::finish();
}
