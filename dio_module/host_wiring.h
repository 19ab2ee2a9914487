#pragma once
// The I/O module's wiring on the host: what lies between the chip's pins and the terminals, so
// that the booted image is judged through the registers it writes.
//
// Choices of the stand-in (the board's schematic is not at hand; these are its readings):
// - The ADCs measure against 3.3 V: a pin at v reads v / 3.3 V x 4096 counts (held at 4095).
// - Analogue inputs 1-3 (terminals 0-10 V) reach PA1, PA2 and PA0 through dividers of 3.3 / 10,
//   so 10 V reads full scale. The 5 V supply reaches PC4 through 3.3 / 10, the 3.3 V supply PA3
//   through 1 / 2: both read 2048 counts at their nominal voltage.
// - Analogue outputs 1 and 2 are made from PB1 (TIMER2 channel 3) and PB0 (channel 2): an
//   inverting stage followed by an RC filter of kOutputTau gives kOutputFullScale times the
//   part of the period the pin is low, behind a source resistance of kOutputOhms; a load at
//   the terminal divides that. Each terminal is read back on PA4 and PA5 through 3.3 / 10.
//   (The inverting stage is what makes the compare value the output: PWM mode 1 with the
//   compare at the full period gives full output.)
// - Discrete inputs and outputs are the pins' own levels (System::set_input, pin_level); the
//   frequency output is the waveform on PD15.
#include <cstdint>

namespace gd32::model {
class System;
class Adcs;
class PwmTimers;
}  // namespace gd32::model

namespace dio_host {

class Wiring {
 public:
  static constexpr double kAdcReference = 3.3;
  static constexpr double kInputFullScale = 10.0;   // V at an analogue input terminal
  static constexpr double kOutputFullScale = 10.0;  // V of an analogue output, unloaded
  static constexpr double kOutputTau = 0.002;       // s, the output filter
  static constexpr double kOutputOhms = 100.0;      // source resistance of an output

  Wiring(gd32::model::System& sys, gd32::model::Adcs& adcs, gd32::model::PwmTimers& pwm);
  Wiring(const Wiring&) = delete;
  Wiring& operator=(const Wiring&) = delete;

  void set_analog_input(unsigned n, double volts);  // n = 1 ... 3
  void set_supplies(double v5, double v3_3);
  void set_output_load(unsigned n, double ohms);    // n = 1, 2; 0: open
  double analog_output(unsigned n);                 // V at the terminal now

  struct Waveform {
    double hz;    // 0 while the pin carries no running timer output
    double duty;  // part of the period the pin is high
    bool level;   // the pin's level now
  };
  Waveform frequency_output();

 private:
  uint16_t level(uint32_t port, unsigned pin);
  void settle();
  double source_target(unsigned n);
  double terminal(unsigned n) const;

  gd32::model::System& sys_;
  gd32::model::PwmTimers& pwm_;
  double input_[3] = {0, 0, 0};
  double supply5_ = 5.0, supply3_ = 3.3;
  double load_[2] = {0, 0};
  double source_[2] = {0, 0};  // V at the filters' outputs
  uint64_t settled_at_ = 0;
};

}  // namespace dio_host
