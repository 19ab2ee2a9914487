// Chip start-up on the models: clocks reach the PLL (also when the switch is slow), every
// output is disabled, and the pin functions read the documented safe values.
#include <gtest/gtest.h>

#include "k1921/startup.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/sysctl_model.h"

namespace {

using k1921::model::Gpio;
using k1921::model::SysCtl;

struct Startup : ::testing::Test {
  SysCtl sysctl;
  Gpio gpio;
};

TEST_F(Startup, SystemInitEndsOnThePllWithOutputsOffAndSafePinFunctions) {
  for (unsigned p = 0; p < k1921::kGpioPorts; ++p) gpio.set_state(p, 0xFFFFu, 0xFFFFu);  // as left by the bootloader
  SystemInit();
  EXPECT_EQ(sysctl.current_source(), k1921::SYS_CLK_SRC_PLL);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, PLL_NF)), 48u);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, APB_CLK)), 0x010FFFFFu);
  EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, PER_RST0)), 0xFFFFFFFFu);

  const uint32_t kept_alt[8] = {0, 0x7, 0, 0x800, 0x403, 0, 0, 0};
  for (unsigned p = 0; p < k1921::kGpioPorts; ++p) {
    EXPECT_EQ(gpio.port(p).outen, 0u) << "port " << p;
    EXPECT_EQ(gpio.port(p).altfunc, kept_alt[p]) << "port " << p;
  }
  const uint32_t pctl[8] = {0x0000AAAAu, 0x00000080u, 0x00000AAAu, 0x00AAAAAAu,
                            0x008A2AA2u, 0x55500A9Au, 0x02A9AA60u, 0x00005554u};
  for (unsigned p = 0; p < 8; ++p) {
    EXPECT_EQ(sysctl.reg(__builtin_offsetof(k1921::CommonRegBlock, GPIOPCTL) + 4 * p), pctl[p]) << "port " << p;
  }
}

TEST_F(Startup, ASlowClockSwitchIsWaitedFor) {
  // The bootloader left the PLL on. t=0 reference requested · t=5 ms reference current ·
  // PLL requested · t=10 ms PLL current; the start-up keeps polling (and re-writing) throughout.
  sysctl.set_source(k1921::SYS_CLK_SRC_PLL);
  sysctl.set_extra_switch_delay(fw::host::clock().ms_to_ticks(5));
  const uint64_t t0 = fw::host::clock().now();
  InitCLK();
  EXPECT_EQ(sysctl.current_source(), k1921::SYS_CLK_SRC_PLL);
  EXPECT_GE(fw::host::clock().now() - t0, 2 * fw::host::clock().ms_to_ticks(5));  // two switches
  EXPECT_GT(sysctl.sys_clk_writes(), 2u) << "the reference selection is re-written until it takes";
}

#if !FW_IMAGE_CONVERTER_BRAKE  // converter_brake's own reset also records its cause
TEST(StartupReset, PropResetRequestsASystemReset) {
  const uint32_t before = fw::host::system_reset_requests();
  propReset();
  EXPECT_EQ(fw::host::system_reset_requests(), before + 1);
}
#endif

}  // namespace
