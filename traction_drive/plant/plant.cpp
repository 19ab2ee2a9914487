#include "traction_drive/plant/plant.h"

#include <algorithm>
#include <cmath>

#include "platform/k1921/common_reg.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/qep_model.h"

namespace td_plant {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr unsigned kPortE = 4, kPortG = 6, kPortH = 7;
constexpr unsigned kPhaseTimer[3] = {3, 4, 5};
constexpr unsigned kCapUnit0 = 3, kQepUnit = 1;
constexpr unsigned kSensorPin0 = 10;   // port G pins 10-12
constexpr unsigned kDriverFaultPin0 = 12;  // port E pins 12-14, active low
constexpr unsigned kTripInput0 = 1;        // the phase drivers pull trip inputs 1-3

double frac(double x) { return x - std::floor(x); }
// x - y as a fraction of a turn in (-0.5, 0.5].
double turn_diff(double x, double y) {
  double d = frac(x - y);
  return d > 0.5 ? d - 1.0 : d;
}

uint16_t counts(double v) { return static_cast<uint16_t>(std::clamp(std::lround(v), 0l, 4095l)); }

// Position-sensor channels over the electrical angle (turns from the start of code 3):
// channel 1 high on [0, 1/2), channel 2 on [2/3, 7/6), channel 3 on [1/3, 5/6).
bool hall_level(unsigned ch, double th) {
  const double start = ch == 0 ? 0.0 : ch == 1 ? 2.0 / 3.0 : 1.0 / 3.0;
  return frac(th - start) < 0.5;
}

// Sensor units of the inverter and air sensors at a temperature, by the sensors' own curves.
double from_curve(const double (&x)[6], const double (&y)[6], double t) {
  if (t <= y[0]) return x[0];
  for (int i = 1; i < 6; ++i) {
    if (t <= y[i]) return x[i - 1] + (x[i] - x[i - 1]) * (t - y[i - 1]) / (y[i] - y[i - 1]);
  }
  return x[5];
}
constexpr double kInvX[6] = {0.137, 0.316, 0.646, 1.178, 1.931, 3.918};
constexpr double kInvY[6] = {0.0, 20.0, 40.0, 60.0, 80.0, 120.0};
constexpr double kAirX[6] = {1.644, 2.149, 2.336, 2.674, 2.959, 3.082};
constexpr double kAirY[6] = {-50.0, 0.0, 20.0, 60.0, 100.0, 120.0};
// Motor sensors: temperature / 20 degC = 7.4975 v - 12.7875.
double motor_sensor(double t) { return (t / 20.0 + 12.7875) / 7.4975; }

bool output_level(const k1921::model::Gpio& g, unsigned port, unsigned pin) {
  const auto& p = g.port(port);
  return ((p.outen & p.dataout) >> pin) & 1u;
}

}  // namespace

Plant::Plant(const Models& models, const Params& params) : m_(models), p_(params) {
  s_.Udc = p_.U_source;
  omega_m_ = p_.speed_rpm * kTwoPi / 60.0;
  s_.speed_rpm = p_.speed_rpm;
  for (unsigned k = 0; k < 3; ++k) {
    hall_[k] = hall_level(k, p_.sensor_offset);
    m_.gpio->set_input(kPortG, kSensorPin0 + k, p_.machine == Machine::synchronous ? hall_[k] : k == 2);
    m_.gpio->set_input(kPortE, kDriverFaultPin0 + k, true);
  }
  // Healthy excitation drivers hold their status inputs high.
  m_.gpio->set_input(kPortE, 8, true);
  m_.gpio->set_input(kPortE, 9, true);
  sample();
  m_.adc->set_sampler([this] { sample(); });
  last_ = fw::host::clock().now();
  schedule();
}

Plant::~Plant() {
  if (event_) fw::host::clock().cancel(event_);
  m_.adc->set_sampler(nullptr);
}

void Plant::schedule() {
  event_ = fw::host::clock().schedule_in(p_.step_ticks, [this] {
    event_ = 0;
    step();
    schedule();
  });
}

void Plant::outputs_since(uint64_t high_a[3], uint64_t high_b[3]) {
  for (unsigned k = 0; k < 3; ++k) {
    high_a[k] = high_a_[k];
    high_b[k] = high_b_[k];
    high_a_[k] = high_b_[k] = 0;
  }
}

uint16_t Plant::adc_level(unsigned input) {
  sample();
  return level_[input & 31u];
}

void Plant::step() {
  const uint64_t now = fw::host::clock().now();
  const uint64_t ticks = now - last_;
  last_ = now;
  if (ticks == 0) return;
  const double h = static_cast<double>(ticks) / fw::host::clock().hz();
  s_.t += h;

  std::array<k1921::model::Pwm::HighTicks, k1921::kPwmModules> high;
  m_.pwm->take_high_ticks(high);
  const double Udc = s_.Udc;
  const double i_leg[3] = {s_.ia + s_.i_short, s_.ib, s_.ic};
  double v0[3], f_dc[3];
  bool all_off = true;
  for (unsigned k = 0; k < 3; ++k) {
    high_a_[k] += high[kPhaseTimer[k]].a;
    high_b_[k] += high[kPhaseTimer[k]].b;
    const double fu = static_cast<double>(high[kPhaseTimer[k]].a) / ticks;
    const double fl = static_cast<double>(high[kPhaseTimer[k]].b) / ticks;
    if (fu + fl > 1.0 + 1e-9) s_.shoot_through = true;
    const double f0 = std::max(0.0, 1.0 - fu - fl);
    if (f0 < 0.999) all_off = false;
    // Both switches off: the current flows through the lower diode when it leaves the leg,
    // through the upper one when it enters.
    f_dc[k] = fu + (i_leg[k] < 0 ? f0 : 0.0);
    v0[k] = Udc * f_dc[k];
  }

  // Machine.
  const double ia0 = s_.ia, ib0 = s_.ib, ic0 = s_.ic;
  double ia = ia0, ib = ib0;
  electrical(h, v0, ia, ib);
  double ic = -ia - ib;
  bool idle = false;  // no current through a blocked bridge: the terminals float
  if (all_off) {
    // A blocked bridge: a diode stops the current it carried as it reaches zero, and one
    // phase alone carries none; with no current and the machine's voltage below the DC link
    // nothing starts to flow.
    double i[3] = {ia, ib, ic};
    const double before[3] = {ia0, ib0, ic0};
    unsigned flowing = 0;
    for (unsigned k = 0; k < 3; ++k) {
      if (before[k] == 0.0 || (before[k] > 0) != (i[k] > 0)) i[k] = 0.0;
      flowing += i[k] != 0.0;
    }
    if (flowing < 2) {
      i[0] = i[1] = i[2] = 0.0;
    } else if (flowing == 2) {
      const unsigned a = i[0] != 0.0 ? 0 : 1, b = i[2] != 0.0 ? 2 : 1;
      const double m = (i[a] - i[b]) / 2;
      i[a] = m;
      i[b] = -m;
    }
    double ea, eb, ec;
    emf(ea, eb, ec);
    const double line = std::max({std::fabs(ea - eb), std::fabs(eb - ec), std::fabs(ec - ea)});
    if (ia0 == 0.0 && ib0 == 0.0 && ic0 == 0.0 && line < Udc) i[0] = i[1] = i[2] = 0.0;
    ia = i[0];
    ib = i[1];
    ic = i[2];
    idle = ia == 0.0 && ib == 0.0 && ic == 0.0;
  }
  s_.ia = ia;
  s_.ib = ib;
  s_.ic = ic;

  // Phase U's terminal shorted to the DC link's negative rail.
  if (shorted_) {
    s_.i_short += h * (v0[0] - p_.R_short * s_.i_short) / p_.L_short;
  } else {
    s_.i_short = 0.0;
  }

  // Shaft.
  if (p_.hold_speed) {
    omega_m_ = p_.speed_rpm * kTwoPi / 60.0;
  } else {
    // The load torque acts like the dry friction: against the rotation, and at standstill
    // against whatever would start it.
    const double drive = s_.torque - p_.B * omega_m_;
    const double hold = p_.T_dry + std::fabs(p_.T_load);
    if (omega_m_ == 0.0 && std::fabs(drive) <= hold) {
      omega_m_ = 0.0;
    } else {
      const double dir = omega_m_ > 0 ? 1.0 : omega_m_ < 0 ? -1.0 : (drive > 0 ? 1.0 : -1.0);
      const double next = omega_m_ + h * (drive - dir * hold) / p_.J;
      omega_m_ = (omega_m_ != 0.0 && (next > 0) != (omega_m_ > 0)) ? 0.0 : next;
    }
  }
  const double th_m0 = theta_m_;
  theta_m_ += omega_m_ * h / kTwoPi;
  const double th_e0 = s_.theta_e;
  const double th_e1 = frac(th_e0 + p_.pole_pairs * (theta_m_ - th_m0));
  s_.theta_e = th_e1;
  s_.speed_rpm = omega_m_ * 60.0 / kTwoPi;

  field(h, Udc);

  // DC link.
  double i_source = (p_.U_source - Udc) / p_.R_source;
  if (p_.source_diode && i_source < 0) i_source = 0;
  const bool k1 = output_level(*m_.gpio, kPortG, 1), k2 = output_level(*m_.gpio, kPortE, 11);
  const double i_field = k1 && k2 ? s_.If : (!k1 && !k2 ? -s_.If : 0.0);
  double i_drawn = 0;
  for (unsigned k = 0; k < 3; ++k) i_drawn += f_dc[k] * i_leg[k];
  s_.Udc = std::max(0.0, Udc + h * (i_source - i_drawn - i_field) / p_.C);

  // Drivers: desaturation on a leg current beyond I_desat, reported for desat_hold_s.
  const double legs[3] = {s_.ia + s_.i_short, s_.ib, s_.ic};
  for (unsigned k = 0; k < 3; ++k) {
    if (std::fabs(legs[k]) > p_.I_desat) desat_until_[k] = s_.t + p_.desat_hold_s;
    const bool fault = s_.t < desat_until_[k];
    if (fault != s_.driver_fault[k]) {
      s_.driver_fault[k] = fault;
      m_.gpio->set_input(kPortE, kDriverFaultPin0 + k, !fault);
      m_.pwm->set_trip_input(kTripInput0 + k, !fault);
    }
  }

  // Line-voltage sensors at the motor terminals: the legs' voltages, or the machine's own
  // while no current flows through a blocked bridge.
  double u1 = v0[0] - v0[1], u2 = v0[1] - v0[2];
  if (idle) {
    double ea, eb, ec;
    emf(ea, eb, ec);
    u1 = ea - eb;
    u2 = eb - ec;
  }
  const double a = std::min(1.0, h / p_.UL_filter_s);
  ul1_ += (u1 - ul1_) * a;
  ul2_ += (u2 - ul2_) * a;

  sensors_out(now - ticks, now, th_e0, th_e1, th_m0, theta_m_);
}

void Plant::emf(double& ea, double& eb, double& ec) const {
  const double we = p_.pole_pairs * omega_m_;
  double e_al, e_be;
  if (p_.machine == Machine::synchronous) {
    const double th = s_.theta_e * kTwoPi, psi = p_.psi_pm + p_.Msf * s_.If;
    e_al = -we * psi * std::sin(th);
    e_be = we * psi * std::cos(th);
  } else {
    const double kr = p_.Lm / (p_.Lm + p_.Llr);
    e_al = -kr * we * psi_b_;
    e_be = kr * we * psi_a_;
  }
  ea = e_al;
  eb = -0.5 * e_al + 0.5 * kSqrt3 * e_be;
  ec = -ea - eb;
}

void Plant::electrical(double h, const double v0[3], double& ia, double& ib) {
  const double vn = (v0[0] + v0[1] + v0[2]) / 3.0;
  const double va = v0[0] - vn, vb = v0[1] - vn, vc = v0[2] - vn;
  const double v_al = va, v_be = (vb - vc) / kSqrt3;
  double i_al = ia, i_be = (ia + 2.0 * ib) / kSqrt3;
  const double th = s_.theta_e * kTwoPi;
  const double c = std::cos(th), s = std::sin(th);
  const double we = p_.pole_pairs * omega_m_;
  if (p_.machine == Machine::synchronous) {
    const double psi = p_.psi_pm + p_.Msf * s_.If;
    const double dpsi = p_.Msf * dIf_dt_;
    const double e_al = -we * psi * s + dpsi * c;
    const double e_be = we * psi * c + dpsi * s;
    i_al += h * (v_al - p_.Rs * i_al - e_al) / p_.Ls;
    i_be += h * (v_be - p_.Rs * i_be - e_be) / p_.Ls;
    s_.id = c * i_al + s * i_be;
    s_.iq = -s * i_al + c * i_be;
    s_.torque = 1.5 * p_.pole_pairs * psi * s_.iq;
  } else {
    const double Lr = p_.Lm + p_.Llr, Lss = p_.Lm + p_.Lls;
    const double sigma_ls = Lss - p_.Lm * p_.Lm / Lr;
    const double kr = p_.Lm / Lr;
    const double d_al = p_.Rr * kr * i_al - p_.Rr / Lr * psi_a_ - we * psi_b_;
    const double d_be = p_.Rr * kr * i_be - p_.Rr / Lr * psi_b_ + we * psi_a_;
    i_al += h * (v_al - p_.Rs * i_al - kr * d_al) / sigma_ls;
    i_be += h * (v_be - p_.Rs * i_be - kr * d_be) / sigma_ls;
    psi_a_ += h * d_al;
    psi_b_ += h * d_be;
    s_.psi_r = std::hypot(psi_a_, psi_b_);
    s_.torque = 1.5 * p_.pole_pairs * kr * (psi_a_ * i_be - psi_b_ * i_al);
    const double cf = s_.psi_r > 1e-9 ? psi_a_ / s_.psi_r : 1.0, sf = s_.psi_r > 1e-9 ? psi_b_ / s_.psi_r : 0.0;
    s_.id = cf * i_al + sf * i_be;
    s_.iq = -sf * i_al + cf * i_be;
  }
  ia = i_al;
  ib = -0.5 * i_al + 0.5 * kSqrt3 * i_be;
}

void Plant::field(double h, double Udc) {
  const bool k1 = output_level(*m_.gpio, kPortG, 1), k2 = output_level(*m_.gpio, kPortE, 11);
  const double v = k1 && k2 ? Udc : (k1 || k2) ? 0.0 : (s_.If > 0 ? -Udc : 0.0);
  const double next = std::max(0.0, s_.If + h * (v - p_.Rf * s_.If) / p_.Lf);
  dIf_dt_ = (next - s_.If) / h;
  s_.If = next;
}

void Plant::sensors_out(uint64_t from, uint64_t to, double th_e0, double th_e1, double th_m0, double th_m1) {
  const uint32_t pctl = k1921::NT_COMMON_REG()->GPIOPCTL[kPortG].read();
  const auto pin_function = [pctl](unsigned pin) { return (pctl >> (2 * pin)) & 3u; };
  const auto at = [&](double f) { return from + static_cast<uint64_t>(std::llround(std::clamp(f, 0.0, 1.0) * (to - from))); };
  if (p_.machine == Machine::synchronous) {
    const double d = turn_diff(th_e1, th_e0);
    for (unsigned k = 0; k < 3; ++k) {
      bool level = hall_level(k, th_e1 + p_.sensor_offset);
      if (stuck_ == static_cast<int>(k)) level = false;
      if (level == hall_[k]) continue;
      hall_[k] = level;
      // Where inside the step the channel's boundary was crossed.
      const double start = (k == 0 ? 0.0 : k == 1 ? 2.0 / 3.0 : 1.0 / 3.0) - p_.sensor_offset;
      const double edge = level == (d > 0) ? start : start + 0.5;
      const double f = d != 0.0 ? turn_diff(edge, th_e0) / d : 1.0;
      const uint64_t t = at(f);
      m_.gpio->set_input(kPortG, kSensorPin0 + k, level);
      ++s_.hall_edges;
      if (pin_function(kSensorPin0 + k) == 0) m_.cap->input(kCapUnit0 + k, level, t);
    }
    return;
  }
  // Encoder: four counts per line; A and B in quadrature, the index at count 0 of a turn.
  const double per_turn = 4.0 * p_.encoder_lines;
  const int64_t c1 = static_cast<int64_t>(std::floor(th_m1 * per_turn));
  const bool to_unit = pin_function(kSensorPin0) == 1;
  while (encoder_count_ != c1) {
    const int dir = c1 > encoder_count_ ? 1 : -1;
    const int64_t boundary = dir > 0 ? encoder_count_ + 1 : encoder_count_;
    encoder_count_ += dir;
    const double f = th_m1 != th_m0 ? (boundary / per_turn - th_m0) / (th_m1 - th_m0) : 1.0;
    const uint64_t t = at(f);
    const int64_t q = ((encoder_count_ % 4) + 4) % 4;
    m_.gpio->set_input(kPortG, kSensorPin0, q == 1 || q == 2);
    m_.gpio->set_input(kPortG, kSensorPin0 + 1, q >= 2);
    const bool index = encoder_count_ % static_cast<int64_t>(per_turn) == 0;
    m_.gpio->set_input(kPortG, kSensorPin0 + 2, index);
    ++s_.encoder_edges;
    if (to_unit) {
      m_.qep->count(kQepUnit, p_.encoder_counts_down ? -dir : dir, t);
      if (index) m_.qep->index(kQepUnit, t);
    }
  }
}

void Plant::sample() {
  const double i[3] = {s_.ia + s_.i_short, s_.ib, s_.ic};
  // Bipolar inputs: offset binary, the phase currents counting down with the current (the
  // driver negates them back).
  level_[kAdcIu] = counts(2048.0 - i[0] / p_.I_fs * 2048.0 + p_.I_offset[0]);
  level_[kAdcIv] = counts(2048.0 - i[1] / p_.I_fs * 2048.0 + p_.I_offset[1]);
  level_[kAdcIw] = counts(2048.0 - i[2] / p_.I_fs * 2048.0 + p_.I_offset[2]);
  level_[kAdcUL1] = counts(2048.0 + ul1_ / p_.UL_fs * 2048.0 + p_.UL_offset[0]);
  level_[kAdcUL2] = counts(2048.0 + ul2_ / p_.UL_fs * 2048.0 + p_.UL_offset[1]);
  level_[kAdcUdc] = counts(s_.Udc / p_.Udc_fs * 4096.0 + p_.Udc_offset);
  level_[kAdcIflux] = counts(s_.If / p_.If_fs * 4096.0);
  // Temperature multiplexer: A0 port H pin 4, A1 pin 5; states 1-4 as (A0, A1) = 11, 01, 10, 00.
  const bool a0 = output_level(*m_.gpio, kPortH, 4), a1 = output_level(*m_.gpio, kPortH, 5);
  const bool excitation = !a0 && !a1;
  const double motor = excitation ? p_.T_excitation : p_.T_motor;
  level_[kAdcTempMotor] = counts(motor_sensor(motor) / p_.sensor_fs * 4096.0);
  level_[kAdcTempInv] = excitation ? 0 : counts(from_curve(kInvX, kInvY, p_.T_inverter) / p_.sensor_fs * 4096.0);
  level_[kAdcTempAir] = counts(from_curve(kAirX, kAirY, p_.T_air) / p_.sensor_fs * 4096.0);
  // Reference voltages: 15 V through its divider (20 V at raw 4096), 0.75 V and 0.03 V
  // directly (3.3 V at raw 4096).
  level_[kAdcRef15] = counts(15.0 / 20.0 * 4096.0);
  level_[kAdcRef0_75] = counts(0.75 / 3.3 * 4096.0);
  level_[kAdcRef0_03] = counts(0.03 / 3.3 * 4096.0);
  for (unsigned c : {kAdcIw, kAdcIv, kAdcIu, kAdcUL1, kAdcUL2, kAdcTempInv, kAdcRef15, kAdcIflux, kAdcTempMotor,
                     kAdcTempAir, kAdcUdc, kAdcRef0_75, kAdcRef0_03}) {
    if (override_[c] >= 0) level_[c] = static_cast<uint16_t>(override_[c]);
    m_.adc->set_channel(c, level_[c]);
  }
}

}  // namespace td_plant
