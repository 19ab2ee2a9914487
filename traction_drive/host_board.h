#pragma once
// The traction drive board on the host: the K1921 host board (k1921/host/board.h) with the
// self-identification inputs as wired in the vehicle and the motor and inverter plant on its
// PWM, ADC, capture, encoder and GPIO models (traction_drive/host_plant.h), and the probes a
// test calls inside a boot.
#include <cstdint>

#include "k1921/host/board.h"

namespace td_host {

// Set before the boot starts: the levels of the two self-identification inputs (--ident A B);
// for a test, timer 3's time base broken from power-on.
struct Options {
  uint8_t self_ident1, self_ident2;
  bool carrier_stopped;
};
extern Options options;

extern const k1921::host::BoardSpec kBoard;
fw::host::BootConfig config();

// Holds ADC input `input` at a 12-bit level in place of what the plant gives it (a sensor
// fault); a level of 0xFFFF gives the input back to the plant.
struct AdcLevel {
  unsigned input;
  uint16_t raw;
};
void adc_level(AdcLevel& l);

// Period, compare and continuous software-force registers of the nine PWM timers.
struct PwmRegisters {
  uint16_t period[9];
  uint16_t cmpa[9];
  uint32_t aqcsfrc[9];
};
void pwm_registers(PwmRegisters& r);

// The shaft held by the plant's dynamometer so that the rotor-position sensor turns at a
// constant electrical frequency (0: standing).
struct Sensor {
  uint32_t electrical_hz;
};
void sensor(Sensor& s);

// The watchdog as its model holds it.
struct WdtState {
  uint32_t ctrl;
  bool locked;
};
void wdt_state(WdtState& w);

// Holds the CAN module's clock off (its enable never completes), as a failing controller.
struct CanHold {
  bool held;
};
void can_hold_disabled(CanHold& c);

// Stops or restarts the time base of the carrier's timer (a broken clock of PWM timer 3).
struct Carrier {
  bool run;
};
void carrier(Carrier& c);

}  // namespace td_host
