/*
 * Computes what the ADCs read from the terminal voltages, and what the output terminals carry from
 * the pins and timers. The ADC model calls level() through the callback set in the constructor;
 * analog_output() serves the other direction. Both first call settle(), which brings the two
 * output filters up to the present clock time, so no separate periodic step is needed. Public
 * calls number channels from 1, the private helpers from 0.
 */
#include "dio_module/host_wiring.h"

#include <cmath>

#include "platform/gd32/gpio.h"
#include "platform/gd32/models/adc_model.h"
#include "platform/gd32/models/pwm_timer_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/gd32/timer.h"
#include "platform/host/vclock.h"

namespace dio_host {
namespace {
constexpr double kDivider = Wiring::kAdcReference / Wiring::kInputFullScale;

// Rounds to the nearest count: 1.65 V gives 2048. The limits are applied while the value is still
// a double, because converting one outside the range of uint16_t is undefined; 3.3 V computes to
// 4096 and is held at 4095.
uint16_t counts(double volts_at_pin) {
  const double c = std::floor(volts_at_pin / Wiring::kAdcReference * 4096.0 + 0.5);
  return static_cast<uint16_t>(c < 0 ? 0 : c > 4095 ? 4095 : c);
}

struct OutputPin {
  uint32_t port;
  unsigned pin;
  unsigned channel;  // of TIMER2
};
constexpr OutputPin kOutputPins[2] = {{GPIOB, 1, 3}, {GPIOB, 0, 2}};
}  // namespace

Wiring::Wiring(gd32::model::System& sys, gd32::model::Adcs& adcs, gd32::model::PwmTimers& pwm) : sys_(sys), pwm_(pwm) {
  // The callback keeps this pointer, so the object must stay in place for as long as the ADC model
  // may call it.
  adcs.set_levels([this](uint32_t port, unsigned pin) { return level(port, pin); });
}

void Wiring::set_analog_input(unsigned n, double volts) {
  if (n >= 1 && n <= 3) input_[n - 1] = volts;
}

void Wiring::set_supplies(double v5, double v3_3) {
  supply5_ = v5;
  supply3_ = v3_3;
}

void Wiring::set_output_load(unsigned n, double ohms) {
  if (n < 1 || n > 2) return;
  settle();
  load_[n - 1] = ohms;
}

// The filter's goal: full scale times the part of the period the pin is low (the stage inverts).
double Wiring::source_target(unsigned n) {
  const OutputPin& o = kOutputPins[n];
  // A pin without a running timer output counts as a constant level: low gives 10 V, high 0 V.
  // Otherwise the duty replaces it: 250 high ticks of 1000 give 7.5 V.
  double low = sys_.pin_level(o.port, o.pin) ? 0.0 : 1.0;
  if (sys_.pin_mode(o.port, o.pin) == GPIO_MODE_AF && sys_.pin_af(o.port, o.pin) == 2) {
    const gd32::model::PwmTimers::Output w = pwm_.output(gd32::kTIMER2, o.channel);
    if (w.running && w.period_ticks != 0) low = 1.0 - static_cast<double>(w.high_ticks) / static_cast<double>(w.period_ticks);
  }
  return kOutputFullScale * low;
}

// The compare values change at most once a millisecond and the ADCs look every 100 us, so the
// filters step with the duty that holds at each look.
void Wiring::settle() {
  const uint64_t now = fw::host::clock().now();
  // Also keeps the unsigned difference below from wrapping.
  if (now <= settled_at_) return;
  const double dt = static_cast<double>(now - settled_at_) / fw::host::clock().hz();
  // Exact for a constant target, whatever the step: 100 us gives k = 0.049, so a filter at 0 V
  // heading for 10 V reaches 0.49 V.
  const double k = 1.0 - std::exp(-dt / kOutputTau);
  for (unsigned n = 0; n < 2; ++n) source_[n] += (source_target(n) - source_[n]) * k;
  settled_at_ = now;
}

double Wiring::terminal(unsigned n) const {
  const double r = load_[n];
  // A 900 ohm load turns 10 V into 9 V; the load does not alter the filter state.
  return r > 0 ? source_[n] * r / (r + kOutputOhms) : source_[n];
}

double Wiring::analog_output(unsigned n) {
  if (n < 1 || n > 2) return 0;
  settle();
  return terminal(n - 1);
}

uint16_t Wiring::level(uint32_t port, unsigned pin) {
  settle();
  if (port == GPIOA) {
    switch (pin) {
      case 0: return counts(input_[2] * kDivider);
      case 1: return counts(input_[0] * kDivider);
      case 2: return counts(input_[1] * kDivider);
      case 3: return counts(supply3_ * 0.5);
      case 4: return counts(terminal(0) * kDivider);
      case 5: return counts(terminal(1) * kDivider);
      default: return 0;
    }
  }
  if (port == GPIOC && pin == 4) return counts(supply5_ * kDivider);
  return 0;
}

Wiring::Waveform Wiring::frequency_output() {
  // The level is filled in even when the returns below leave frequency and duty at 0.
  Waveform w{0, 0, sys_.pin_level(GPIOD, 15)};
  if (sys_.pin_mode(GPIOD, 15) != GPIO_MODE_AF || sys_.pin_af(GPIOD, 15) != 2) return w;
  const gd32::model::PwmTimers::Output o = pwm_.output(gd32::kTIMER3, 3);
  if (!o.running || o.period_ticks == 0) return w;
  // At 200 MHz, 200000 period ticks are 1000 Hz.
  w.hz = static_cast<double>(fw::host::clock().hz()) / static_cast<double>(o.period_ticks);
  w.duty = static_cast<double>(o.high_ticks) / static_cast<double>(o.period_ticks);
  return w;
}

}  // namespace dio_host
