// The emulated board itself: single-precision hardware arithmetic, initialised data, and the
// masking primitive's nesting as the core implements it.
#include "platform/core/cortex_m.h"
#include "platform/core/fw_irq.h"
#include "platform/qemu/ttest.h"

namespace {
int32_t g_initialised = 12345;
float g_divisor = 3.0f;
}  // namespace

int main() {
  TT_EXPECT_EQ(g_initialised, 12345);
  volatile float x = 1.0f;
  TT_EXPECT_NEAR(x / g_divisor, 0.33333334f, 0.0f);
  const fw::IrqState outer = fw::irq_save();
  const fw::IrqState inner = fw::irq_save();
  fw::irq_restore(inner);
  TT_EXPECT_EQ(__get_PRIMASK(), 1u);  // the inner restore keeps the outer mask
  fw::irq_restore(outer);
  TT_EXPECT_EQ(__get_PRIMASK(), 0u);
  return fw::ttest::finish();
}
