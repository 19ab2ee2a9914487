// The plant against physics worked out by hand: the stator's RL response to a voltage the
// PWM legs make, the position sensor's code sequence and edge times at a held speed, the
// field winding on its chopper, the DC link charged by braking, the encoder's counts, and a
// terminal short that makes the drivers report and trip the PWM.
#include "traction_drive/plant/plant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/cap.h"
#include "platform/k1921/common_reg.h"
#include "platform/k1921/gpio.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/qep_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/tests/drive_phase_timer.h"
#include "platform/k1921/pwm.h"
#include "platform/k1921/qep.h"

namespace {

using namespace k1921;
using fw::host::clock;
constexpr double kTwoPi = 6.283185307179586;

struct PlantTest : ::testing::Test {
  model::SysCtl sysctl;
  model::Gpio gpio;
  model::Pwm pwm;
  model::Adc adc{pwm};
  model::Cap cap;
  model::Qep qep;
  std::unique_ptr<td_plant::Plant> plant;

  void make(const td_plant::Params& p) {
    fw::host::nvic().reset();
    plant = std::make_unique<td_plant::Plant>(td_plant::Plant::Models{&pwm, &adc, &cap, &qep, &gpio}, p);
  }
  // Phase legs as the drive sets them up, with compare values g; dead band in counts.
  void legs(uint32_t ga, uint32_t gb, uint32_t gc, uint32_t dead = 0) {
    const uint32_t g[3] = {ga, gb, gc};
    for (unsigned k = 0; k < 3; ++k) model::test::drive_phase_timer(3 + k, 5000, dead, g[k]);
    NT_PWM_SYNC()->PWM_SYNC = 0x38;
  }
  void run_ms(double ms) { clock().advance(static_cast<uint64_t>(ms * 100000.0)); }
};

// Duties 0.51 / 0.49 / 0.49 of 1000 V, rotor held at 0 and no field: v_alpha = 2/3 x 20 V,
// so i_a = 13.33 / 0.02 (1 - e^(-t / 20 ms)) and i_b = i_c = -i_a / 2. The ADC input of phase
// U reads 2048 - i_a / 1000 A x 2048.
TEST_F(PlantTest, StatorCurrentFollowsTheRlResponseOfTheLegVoltage) {
  td_plant::Params p;
  p.hold_speed = true;
  p.psi_pm = 0;
  make(p);
  legs(5000 - 2550, 5000 - 2450, 5000 - 2450);  // compare g: on-time (k - g) / k
  run_ms(5.0);
  const double want = 13.333 / 0.02 * (1 - std::exp(-5.0 / 20.0));
  EXPECT_NEAR(plant->state().ia, want, want * 0.02);
  EXPECT_NEAR(plant->state().ib, -plant->state().ia / 2, 1.0);
  EXPECT_NEAR(plant->adc_level(td_plant::kAdcIu), 2048 - plant->state().ia / 1000 * 2048, 1.5);
  EXPECT_NEAR(plant->state().Udc, 1000.0, 5.0);
}

// 1500 rpm with three pole pairs is 75 Hz: the sensor code steps 3, 1, 5, 4, 6, 2 every
// 1 / 450 s, and capture unit 3 stamps channel 1's edges half a turn (6.667 ms) apart.
TEST_F(PlantTest, PositionSensorCodesAndEdgeTimesAtAHeldSpeed) {
  td_plant::Params p;
  p.hold_speed = true;
  p.speed_rpm = 1500;
  make(p);
  CapBlock* c = NT_CAP(3);
  c->ECCTL0 = ECCTL0_CAP0_POL::val(1) | ECCTL0_CAPLDEN::val(1);
  c->ECCTL1 = ECCTL1_STOP_WRAP::val(1) | ECCTL1_TSCTRSTOP::val(1);
  const unsigned want[6] = {3, 1, 5, 4, 6, 2};
  const auto code = [&] { return (NT_GPIO(6)->DATA.read() >> 10) & 7u; };
  EXPECT_EQ(code(), 3u);
  const double sector_ms = 1000.0 / 450.0;
  run_ms(sector_ms / 2);  // the middle of the first sector
  for (unsigned i = 1; i <= 12; ++i) {
    run_ms(sector_ms);
    EXPECT_EQ(code(), want[i % 6]) << i;
  }
  const double half_turn = (static_cast<double>(c->CAP1.read()) - c->CAP0.read());
  EXPECT_NEAR(std::fabs(half_turn), 666667.0, 300.0);
  EXPECT_EQ(plant->state().hall_edges, 12u);
}

// Both keys on: If rises to Udc / Rf with Lf / Rf = 0.1 s; the freewheel (K2 alone) holds it
// at first, both keys off bring it down fast into the DC link.
TEST_F(PlantTest, FieldWindingOnItsChopper) {
  td_plant::Params p;
  p.hold_speed = true;
  make(p);
  for (const auto& [port, pin] : {std::pair{6u, 1u}, std::pair{4u, 11u}}) {
    NT_GPIO(port)->OUTENSET = 1u << pin;
    NT_GPIO(port)->DATAOUT = NT_GPIO(port)->DATAOUT.read() | (1u << pin);
  }
  run_ms(10.0);
  EXPECT_NEAR(plant->state().If, 250.0 * (1 - std::exp(-0.1)), 1.0);
  NT_GPIO(6)->DATAOUT = 0;  // K1 off: freewheel through K2
  const double held = plant->state().If;
  run_ms(1.0);
  EXPECT_NEAR(plant->state().If, held * std::exp(-0.01), 0.2);
  NT_GPIO(4)->DATAOUT = 0;  // -1000 V: 2500 A/s down
  run_ms(12.0);
  EXPECT_EQ(plant->state().If, 0.0);
  EXPECT_GT(plant->state().Udc, 1000.0);  // the winding's energy went back
  EXPECT_NEAR(plant->adc_level(td_plant::kAdcIflux), 0, 0.5);
}

// A machine turned at 1500 rpm by a load, driving a braking current into the DC link: with
// the source's diode the capacitor takes the energy and its voltage rises.
TEST_F(PlantTest, BrakingChargesTheDcLinkCapacitor) {
  td_plant::Params p;
  p.hold_speed = true;
  p.speed_rpm = 1500;
  p.psi_pm = 0.2;
  p.source_diode = true;
  make(p);
  legs(5001, 5001, 5001);  // all upper switches off, lower on: the machine is shorted
  run_ms(20.0);
  EXPECT_GT(std::hypot(plant->state().id, plant->state().iq), 100.0);
  EXPECT_LT(plant->state().torque, 0.0);
  // Block the bridge: the current of the shorted machine returns through the diodes.
  for (unsigned k = 0; k < 3; ++k) NT_PWM(3 + k)->AQCSFRC = AQCSFRC_A_LOW_B_HIGH;
  run_ms(2.0);
  EXPECT_GT(plant->state().Udc, 1000.5);
}

// Encoder of 1024 lines on an induction machine at 600 rpm, pins in the encoder function: a
// turn is 4096 counts in 100 ms, one count every 24.41 us, 152.6 periods of the capture clock
// at the core clock / 16.
TEST_F(PlantTest, EncoderCountsReachTheEncoderUnit) {
  td_plant::Params p;
  p.machine = td_plant::Machine::induction;
  p.hold_speed = true;
  p.speed_rpm = 600;
  p.encoder_counts_down = false;
  make(p);
  NT_COMMON_REG()->GPIOPCTL[6] = (1u << 20) | (1u << 22) | (1u << 24);
  QepBlock* q = NT_QEP(1);
  q->QPOSMAX = 4095;
  q->QEPCTL = QEPCTL_PCRM::val(1) | QEPCTL_QPEN;
  q->QCAPCTL = QCAPCTL_CCPS::val(4) | QCAPCTL_CEN;
  run_ms(25.0);
  EXPECT_NEAR(q->QPOSCNT.read(), 1024.0, 2.0);
  EXPECT_NEAR(q->QCPRDLAT.read(), 152.6, 1.0);
  EXPECT_NE(q->QEPSTS.read() & QEPSTS_QDF, 0u);
}

// Phase U's terminal shorted to the negative rail while the legs switch: the leg current
// passes the driver's desaturation level within microseconds, the driver reports on port E
// and pulls its trip input, and every output of the three timers is low from then on.
TEST_F(PlantTest, ATerminalShortTripsTheDrivers) {
  td_plant::Params p;
  p.hold_speed = true;
  make(p);
  legs(2000, 3000, 2500, 418);
  run_ms(1.0);
  EXPECT_FALSE(pwm.tripped(3));
  plant->set_short(true);
  run_ms(0.1);
  EXPECT_TRUE(plant->state().driver_fault[0]);
  EXPECT_TRUE(pwm.tripped(3) && pwm.tripped(4) && pwm.tripped(5));
  const uint32_t e = NT_GPIO(4)->DATA.read();
  EXPECT_EQ((e >> 12) & 1u, 0u);  // phase U's driver input low
  pwm.take_high_ticks(3);
  run_ms(0.2);
  for (unsigned t = 3; t <= 5; ++t) {
    const model::Pwm::HighTicks h = pwm.take_high_ticks(t);
    EXPECT_EQ(h.a + h.b, 0u) << t;
  }
}

}  // namespace
