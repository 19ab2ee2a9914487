// GPIO model: the masked high-byte access writes only the pins its entry selects.
#include <gtest/gtest.h>

#include "platform/k1921/gpio.h"
#include "platform/k1921/models/gpio_model.h"

namespace {

TEST(GpioModel, MaskedHighByteWritesOnlyTheSelectedPins) {
  k1921::model::Gpio gpio;
  k1921::GpioBlock* a = k1921::NT_GPIO(0);
  a->OUTENSET = 0xFF00u;
  a->DATAOUT = 0x0100u;                   // pin 8 on
  a->MASKHIGHBYTE[1u << 3] = 0xFFu;      // pin 11 on, the rest untouched
  EXPECT_EQ(gpio.port(0).dataout, 0x0900u);
  a->MASKHIGHBYTE[(1u << 3) | (1u << 4)] = 0x10u;  // pin 12 on, pin 11 off
  EXPECT_EQ(gpio.port(0).dataout, 0x1100u);
  EXPECT_EQ(a->MASKHIGHBYTE[1u << 4], 0x10u);  // reads the selected pins' levels
  EXPECT_EQ(a->MASKHIGHBYTE[1u << 3], 0u);
  a->MASKHIGHBYTE[0xFF] = 0u;
  EXPECT_EQ(gpio.port(0).dataout, 0u);
}

}  // namespace
