// GPIO model: the masked low-byte access writes and reads only the pins its index names.
#include <gtest/gtest.h>

#include "platform/k1921/gpio.h"
#include "platform/k1921/models/gpio_model.h"

namespace {

TEST(GpioMaskLowByte, WritesAndReadsOnlyTheMaskedPins) {
  k1921::model::Gpio gpio;
  k1921::GpioBlock* h = k1921::NT_GPIO(7);
  h->OUTENSET = 0x30;
  h->DATAOUT = 0x0F01;
  h->MASKLOWBYTE[0x10] = 0xFF;  // pin 4 high, the rest kept
  EXPECT_EQ(h->DATAOUT, 0x0F11u);
  h->MASKLOWBYTE[0x30] = 0x20;  // pin 4 low, pin 5 high
  EXPECT_EQ(h->DATAOUT, 0x0F21u);
  EXPECT_EQ(h->MASKLOWBYTE[0x30], 0x20u);
  gpio.set_input(7, 0, true);  // an input pin reads its level
  EXPECT_EQ(h->MASKLOWBYTE[0x01], 0x01u);
  EXPECT_EQ(h->DATA & 0x31u, 0x21u);
}

}  // namespace
