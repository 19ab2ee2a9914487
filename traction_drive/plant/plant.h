#pragma once
// The traction drive's virtual motor and inverter on the host: test infrastructure, not
// firmware. It stands where the board's power stage, machine and sensors stand, and reaches
// the firmware only through the chip's models:
//   - the three phase legs follow the six outputs of PWM timers 3, 4, 5 (their high times,
//     after dead band, software force and trip zone); while both switches of a leg are off
//     the leg sits on the rail its current flows to through the diodes;
//   - the machine: a synchronous machine with a field winding (and a small permanent flux)
//     and the rotor-position sensor, or an induction machine with an incremental encoder;
//   - the field winding on the two-key chopper (port G pin 1, port E pin 11);
//   - the DC link: a capacitor fed from a source through its resistance; the source takes
//     braking energy back (as the vehicle's input converter and brake chopper do), or, with
//     its diode, none, so braking charges the capacitor;
//   - a load on the shaft: inertia, viscous and dry friction, a torque a test sets;
//   - the sensors: phase currents, line voltages, DC link and field current on their ADC
//     inputs through stated full scales and offsets, temperature sensors behind the
//     multiplexer (port H pins 4, 5), reference voltages; the position sensor on port G pins
//     10-12 with its edges to capture units 3-5 while the pins have their capture function,
//     the encoder's edges to encoder unit 1 while they have the encoder function;
//   - faults a test sets: phase U's terminal shorted to the DC link's negative rail (a leg
//     current beyond the desaturation level makes the phase's driver report on its fault
//     input, port E pins 12-14, and pull trip input 1-3 low), a position-sensor channel stuck
//     low.
// It integrates in fixed steps (`step_ticks`, default 5 us: 20 steps per 10 kHz carrier
// period) on the virtual clock, each step from the outputs' high times within it (so the
// leg voltages carry the exact switching instants and dead times as averages over the step),
// and a run is deterministic. The ADC samples the state of the last step. Units are SI; the parameters below are its defaults.
#include <array>
#include <cstdint>

#include "platform/host/vclock.h"

namespace k1921::model {
class Pwm;
class Adc;
class Cap;
class Qep;
class Gpio;
}  // namespace k1921::model

namespace td_plant {

enum class Machine : uint8_t { synchronous, induction };

struct Params {
  Machine machine = Machine::synchronous;
  uint16_t pole_pairs = 3;
  // Stator (both machines).
  double Rs = 0.02;    // ohm
  double Ls = 0.4e-3;  // H, synchronous inductance (round rotor)
  // Synchronous machine: flux linkage psi_pm + Msf * If.
  double psi_pm = 0.02;  // Wb
  double Msf = 0.0102;   // H: 0.53 Wb at the nominal field current of 50 A
  // Field winding on the chopper.
  double Rf = 4.0;  // ohm
  double Lf = 0.4;  // H
  // Induction machine.
  double Rr = 0.015, Lm = 4.4e-3, Lls = 0.2e-3, Llr = 0.2e-3;
  // Shaft.
  double J = 5.0;         // kg m2
  double B = 0.05;        // N m s
  double T_dry = 5.0;     // N m
  double T_load = 0.0;    // N m against the direction of rotation (and against starting)
  bool hold_speed = false;  // a dynamometer holds the speed at speed_rpm (inertia ignored)
  double speed_rpm = 0.0;   // initial speed, or the held one
  // DC link.
  double U_source = 1000.0;  // V
  double R_source = 0.05;    // ohm
  bool source_diode = false;  // true: the source takes no current back
  double C = 5.0e-3;         // F
  // Sensors: full scales (as the drive's gain settings name them) and offsets in ADC counts.
  double I_fs = 1000.0;      // A at full scale of the bipolar phase-current inputs
  double UL_fs = 1500.0;     // V at full scale of the bipolar line-voltage inputs
  double Udc_fs = 1500.0;    // V at raw 4096
  double If_fs = 100.0;      // A at raw 4096
  double UL_filter_s = 100e-6;  // the line-voltage sensors' time constant
  std::array<int16_t, 3> I_offset{};  // counts on Iu, Iv, Iw
  std::array<int16_t, 2> UL_offset{};  // counts on UL1, UL2
  int16_t Udc_offset = 0;
  double sensor_fs = 3.3125;  // temperature-sensor units at raw 4096 (a gain setting of 53 = 16 x this)
  double T_motor = 40.0, T_excitation = 40.0, T_inverter = 40.0, T_air = 20.0;  // degC
  // Position sensor and encoder.
  double sensor_offset = 0.0;  // turns of the electrical angle at which code 3 begins
  uint32_t encoder_lines = 1024;
  // The encoder as wired on the board: forward rotation counts down at the unit's inputs, so
  // the drive's default of input A inverted counts it up.
  bool encoder_counts_down = true;
  // Drivers.
  double I_desat = 1200.0;     // A: a leg current above it makes its driver report
  double desat_hold_s = 1e-3;  // the driver holds its report this long after the current fell
  // Short of phase U's terminal to the negative rail (when shorted).
  double R_short = 0.01, L_short = 5e-6;
  uint64_t step_ticks = 500;  // 5 us at 100 MHz
};

// Levels of the plant's ADC inputs, for a test that wants the raw counts.
inline constexpr unsigned kAdcIw = 1, kAdcIv = 2, kAdcIu = 3, kAdcUL1 = 4, kAdcUL2 = 5, kAdcTempInv = 6,
                          kAdcRef15 = 7, kAdcIflux = 8, kAdcTempMotor = 10, kAdcTempAir = 11, kAdcUdc = 15,
                          kAdcRef0_75 = 18, kAdcRef0_03 = 19;

struct State {
  double t;          // s since the plant started
  double ia, ib, ic;  // A, phase currents into the machine
  double i_short;     // A, from phase U's terminal to the negative rail
  double id, iq;      // A, in the frame of the rotor (synchronous) or of the rotor flux (induction)
  double psi_r;       // Wb, rotor flux magnitude (induction)
  double If;          // A
  double Udc;         // V
  double speed_rpm;   // mechanical
  double theta_e;     // electrical angle, turns
  double torque;      // N m, electrical
  bool driver_fault[3];
  bool shoot_through;
  uint32_t hall_edges, encoder_edges;
};

class Plant {
 public:
  struct Models {
    k1921::model::Pwm* pwm;
    k1921::model::Adc* adc;
    k1921::model::Cap* cap;
    k1921::model::Qep* qep;
    k1921::model::Gpio* gpio;
  };
  Plant(const Models& models, const Params& params);
  ~Plant();
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  const Params& params() const { return p_; }
  Params& params() { return p_; }  // settings take effect at the next step
  const State& state() const { return s_; }

  void set_load_torque(double nm) { p_.T_load = nm; }
  void set_short(bool shorted) { shorted_ = shorted; }
  void set_stuck_sensor_channel(int channel) { stuck_ = channel; }  // 0-2, -1 none
  // The time each output of the three phase timers was high since the last call, in ticks
  // (up to the plant's last step).
  void outputs_since(uint64_t high_a[3], uint64_t high_b[3]);
  // The raw level the plant gives an ADC input now.
  uint16_t adc_level(unsigned input);
  // Holds an ADC input at a level whatever the plant gives it (a sensor fault); -1 releases it.
  void override_input(unsigned input, int raw) { override_[input & 31u] = raw; }

 private:
  void step();
  void electrical(double h, const double v0[3], double& ia, double& ib);
  void emf(double& ea, double& eb, double& ec) const;
  void field(double h, double Udc);
  void sensors_out(uint64_t from, uint64_t to, double th_e0, double th_e1, double th_m0, double th_m1);
  void sample();
  void schedule();

  Models m_;
  Params p_;
  State s_{};
  bool shorted_ = false;
  int stuck_ = -1;
  // Induction machine rotor flux (stator frame), Wb.
  double psi_a_ = 0, psi_b_ = 0;
  double theta_m_ = 0;  // mechanical angle, turns (unwrapped within a turn)
  double omega_m_ = 0;  // rad/s
  double ul1_ = 0, ul2_ = 0;  // filtered line voltages
  double dIf_dt_ = 0;
  double desat_until_[3] = {};
  bool hall_[3] = {};
  int64_t encoder_count_ = 0;
  uint64_t high_a_[3] = {}, high_b_[3] = {};
  std::array<uint16_t, 32> level_{};
  std::array<int, 32> override_ = [] {
    std::array<int, 32> a{};
    a.fill(-1);
    return a;
  }();
  uint64_t last_ = 0;
  fw::host::VClock::EventId event_ = 0;
};

}  // namespace td_plant
