// The booted drive on its virtual motor (traction_drive/plant): each run mode turns the
// machine, the protections trip on faults of the plant, the calibrations settle on the
// plant's offsets. One table row per scenario: the machine, the run mode, the reference and
// the load, what is measured and its band. The drive is configured as the tool does it
// (settings by SDO on a saved parameter flash; a few by poke where noted), its master's
// command and reference PDOs come from a stand-in on line 1 where the row says so. When a
// check fails the test prints the timeline it sampled every 10 ms.
//
// Per unit: current 1.0 = I_nom 400 A (amplitude), speed 1.0 = 3000 rpm, DC link 1.0 = 1000 V,
// field current 1.0 = 50 A.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "traction_drive/ctrl/adc_drv.h"
#include "traction_drive/ctrl/cur_par.h"
#include "traction_drive/ctrl/dpr_ecap.h"
#include "traction_drive/ctrl/exitation.h"
#include "traction_drive/ctrl/limits.h"
#include "traction_drive/ctrl/posspeed_eqep.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ctrl/refs.h"
#include "traction_drive/ctrl/sm_ctrl.h"
#include "traction_drive/ctrl/thermal_model.h"
#include "traction_drive/ctrl/transforms.h"
#include "traction_drive/host_board.h"
#include "traction_drive/host_plant.h"
#include "traction_drive/sm_protect.h"
#include "traction_drive/tests/drive_sdo.h"

int fw_image_main();

namespace {

using fw::host::Boot;
using td_test::Sdo;

constexpr double kPu = 16777216.0;
constexpr double kRpmNom = 3000.0;
constexpr uint16_t kCtrl = 0x3400, kCmd = 0x3401, kRefs = 0x3403;
uint32_t pu(double v) { return static_cast<uint32_t>(static_cast<int32_t>(v * kPu)); }

// A parameter flash saved once with the stored defaults (a fresh flash reports a restoration
// fault until its first save); every scenario starts from a copy of it.
std::string g_saved_flash;

struct Sample {
  double t_ms, ref, meas, speed_pu, rpm, iq_a, if_a, udc;
  int state, prot;
};

class Drive {
 public:
  explicit Drive(const char* flash) : b_(fw_image_main, td_host::config()), sdo_{b_} { (void)flash; }
  Boot& boot() { return b_; }
  Sdo& sdo() { return sdo_; }
  // The master stand-in: the command PDO with this node's run bit and the reference PDO with
  // its torque byte, every 50 ms while `master` is on.
  bool master = false;
  bool run_bit = false;
  int8_t torque_byte = 0;
  // What the timeline shows as reference and measurement.
  double (*ref)(Drive&) = nullptr;
  double (*meas)(Drive&) = nullptr;
  std::vector<Sample> timeline;

  td_plant::State plant() { return b_.call(td_host::plant_state, td_host::PlantState{}).s; }
  // Runs ms of virtual time in slices of 10 ms, sending the master's PDOs and sampling.
  void run_ms(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      if (master && (b_.ms() % 50) < 10) send_master();
      b_.run_for_ms(std::min<uint64_t>(10, ms - t));
      sample();
    }
  }
  void start() { EXPECT_EQ(sdo_.write(kCmd, 1, 1), 0u); }
  void dump() {
    std::printf("faults %04x %04x %04x %04x\n", b_.peek(sm_prot.masked_bit_fault1), b_.peek(sm_prot.masked_bit_fault2),
                b_.peek(sm_prot.masked_bit_fault3), b_.peek(sm_prot.masked_bit_fault4));
    std::printf("   t ms      ref     meas  speed pu      rpm   iq (A)   If (A)   Udc (V) state prot\n");
    const size_t step = timeline.size() > 120 ? timeline.size() / 120 : 1;
    for (size_t i = 0; i < timeline.size(); i += step) {
      const Sample& s = timeline[i];
      std::printf("%7.0f %8.3f %8.3f %9.3f %8.1f %8.1f %8.1f %9.1f %5d %4d\n", s.t_ms, s.ref, s.meas, s.speed_pu,
                  s.rpm, s.iq_a, s.if_a, s.udc, s.state, s.prot);
    }
  }

 private:
  void send_master() {
    sim::Send c{};
    c.frame.id = 0x181;
    c.frame.dlc = 8;
    c.frame.data = {static_cast<uint8_t>(run_bit ? 0x08 : 0), 0, 0, 0, 0, 0, 0, 0};
    b_.call(sim::peer_send, c);
    sim::Send r{};
    r.frame.id = 0x281;
    r.frame.dlc = 8;
    r.frame.data = {static_cast<uint8_t>(torque_byte), 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    b_.call(sim::peer_send, r);
  }
  void sample() {
    const td_plant::State p = plant();
    Sample s{};
    s.t_ms = static_cast<double>(b_.ms());
    s.ref = ref ? ref(*this) : 0;
    s.meas = meas ? meas(*this) : 0;
    s.speed_pu = b_.peek(cur_par.speed) / kPu;
    s.rpm = p.speed_rpm;
    s.iq_a = p.iq;
    s.if_a = p.If;
    s.udc = p.Udc;
    s.state = b_.peek(sm_ctrl.state);
    s.prot = b_.peek(sm_prot.state);
    timeline.push_back(s);
  }
  Boot b_;
  Sdo sdo_;
};

struct Scenario {
  const char* name;
  td_plant::Machine machine;
  int32_t run_mode;
  double reference;  // per unit: torque, speed or frequency as the mode takes it
  double load_nm;
  double band;       // of the checked quantity
  // Plant parameters beyond the machine and load, before the boot.
  void (*plant)(td_plant::Params& p);
  // The scenario once the drive is saved and past its start-up: settings, start, checks.
  void (*run)(Drive& d, const Scenario& s);
};

// The test log names a scenario rather than printing its bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

struct PlantScenario : ::testing::TestWithParam<Scenario> {
  char flash_path[64] = {};
  static void SetUpTestSuite() {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/td_plant_saved_%d.bin", static_cast<int>(getpid()));
    g_saved_flash = path;
    std::remove(path);
    td_host::options = {};
    td_host::options.self_ident2 = 1;
    td_host::plant_params = td_plant::Params{};
    k1921::host::options = {};
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", path);
    Boot b(fw_image_main, td_host::config());
    b.run_for_ms(1100);
    Sdo sdo{b};
    sdo.save_all();
  }
  static void TearDownTestSuite() { std::remove(g_saved_flash.c_str()); }
  void SetUp() override {
    std::snprintf(flash_path, sizeof flash_path, "/tmp/td_plant_flash_%d.bin", static_cast<int>(getpid()));
    std::ifstream src(g_saved_flash, std::ios::binary);
    std::ofstream dst(flash_path, std::ios::binary);
    dst << src.rdbuf();
    td_host::options = {};
    td_host::options.self_ident2 = 1;
    std::snprintf(k1921::host::options.flash_file, sizeof k1921::host::options.flash_file, "%s", flash_path);
  }
  void TearDown() override { std::remove(flash_path); }
};

TEST_P(PlantScenario, Runs) {
  const Scenario& s = GetParam();
  td_plant::Params p;
  p.machine = s.machine;
  p.T_load = s.load_nm;
  if (s.plant) s.plant(p);
  td_host::plant_params = p;
  Drive d(flash_path);
  // Past the protection's start-up delay and the re-run interval from power-on (2000 ms).
  d.run_ms(2100);
  ASSERT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK)
      << std::hex << "faults " << d.boot().peek(sm_prot.masked_bit_fault1) << " "
      << d.boot().peek(sm_prot.masked_bit_fault2) << " " << d.boot().peek(sm_prot.masked_bit_fault3);
  s.run(d, s);
  if (HasFailure()) d.dump();
}

// --- Helpers of the rows. ----------------------------------------------------------------

double iq_meas(Drive& d) { return d.boot().peek(park.qe) / kPu; }
double iq_ref(Drive& d) { return d.boot().peek(cur_par.IqRef) / kPu; }
double speed_ref(Drive& d) { return d.boot().peek(refs.speed_ref) / kPu; }
double plant_speed(Drive& d) { return d.plant().speed_rpm / kRpmNom; }

// Local control: the mode by SDO (its references follow, then the start command). In torque
// mode the speed reference is the speed limit: 1.5 per unit, out of the way.
void local(Drive& d, int32_t mode) {
  Sdo& sdo = d.sdo();
  ASSERT_EQ(sdo.write(0x3000, 11, 0), 0u);  // sw.ControlType: local
  ASSERT_EQ(sdo.write(kCtrl, 2, static_cast<uint32_t>(mode)), 0u);
  if (mode == CTRL_RUN_TRQ) {
    ASSERT_EQ(sdo.write(kRefs, 1, pu(1.5)), 0u);
  }
}

// The speed ramp at 0.1 s per unit as set (its millisecond step takes the fast period as its
// step time, so the ramp runs ten times slower than set: 1 s per unit).
void quick_ramp(Drive& d) {
  for (uint8_t sub = 1; sub <= 4; ++sub) ASSERT_EQ(d.sdo().write(0x3430, sub, pu(0.1)), 0u);
}

// A speed mode by SDO: the quick ramp, the speed regulator's torque limit and the speed.
void speed_mode(Drive& d, int32_t mode, double speed, double torque_limit) {
  local(d, mode);
  quick_ramp(d);
  ASSERT_EQ(d.sdo().write(kRefs, 4, pu(torque_limit)), 0u);
  ASSERT_EQ(d.sdo().write(kRefs, 1, pu(speed)), 0u);
}

// The first time (ms from now) at which `value` has reached 90 % of `final`, and the largest
// excursion beyond `final` as a share of it, over a timeline slice.
struct Step {
  double rise_ms, overshoot;
};
Step step_response(const Drive& d, size_t from, double t0, double final) {
  Step r{-1, 0};
  for (size_t i = from; i < d.timeline.size(); ++i) {
    const double v = d.timeline[i].meas;
    if (r.rise_ms < 0 && std::fabs(v) >= 0.9 * std::fabs(final)) r.rise_ms = d.timeline[i].t_ms - t0;
    const double over = (std::fabs(v) - std::fabs(final)) / std::fabs(final);
    if (over > r.overshoot) r.overshoot = over;
  }
  return r;
}

// --- Scenarios. ----------------------------------------------------------------------------

// Torque mode by the master's PDOs: torque byte 64 (0.5) asks for q current
// Iq_ref x sqrt(0.5) = 0.707; the measured q current settles to it, and holds when a load of
// 2000 N m comes on the shaft. A large inertia keeps the machine slow.
void torque_by_pdo(Drive& d, const Scenario& s) {
  d.ref = iq_ref;
  d.meas = iq_meas;
  d.master = true;
  d.run_bit = true;
  d.torque_byte = 0;
  d.run_ms(300);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_TRQ);
  const size_t from = d.timeline.size();
  const double t0 = d.timeline.back().t_ms;
  d.torque_byte = 64;
  d.run_ms(600);
  const double final = std::sqrt(s.reference);
  EXPECT_NEAR(iq_meas(d), final, s.band);
  const Step r = step_response(d, from, t0, final);
  std::printf("torque step: q current 0 -> %.3f, 90 %% after %.0f ms, overshoot %.1f %%\n", final, r.rise_ms,
              100 * r.overshoot);
  // The torque reference ramps (its rate is a setting); the current loop follows the ramp.
  EXPECT_GT(r.rise_ms, 0.0);
  EXPECT_LT(r.rise_ms, 300.0);
  EXPECT_LT(r.overshoot, 0.05);
  double lag = 0;
  for (size_t i = from; i < d.timeline.size(); ++i) lag = std::max(lag, std::fabs(d.timeline[i].meas - d.timeline[i].ref));
  EXPECT_LT(lag, 0.1);
  d.boot().call(td_host::plant_load, td_host::PlantLoad{2000.0});
  d.run_ms(300);
  EXPECT_NEAR(iq_meas(d), final, s.band);
  EXPECT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK);
}

// Speed mode from the position sensor: a step to the reference, then a reversal through zero
// without a sensor fault.
void speed_sensor(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = plant_speed;
  speed_mode(d, CTRL_RUN_FDB_SENSOR_SPD, s.reference, 0.8);
  const size_t from = d.timeline.size();
  const double t0 = d.timeline.back().t_ms;
  d.start();
  d.run_ms(2000);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_FDB_SENSOR_SPD);
  EXPECT_NEAR(plant_speed(d), s.reference, s.band);
  const Step r = step_response(d, from, t0, s.reference);
  std::printf("speed step: 0 -> %.2f, 90 %% after %.0f ms, overshoot %.1f %%, at 2 s %.4f\n", s.reference, r.rise_ms,
              100 * r.overshoot, plant_speed(d));
  ASSERT_EQ(d.sdo().write(kRefs, 1, pu(-s.reference)), 0u);
  d.run_ms(2500);
  EXPECT_NEAR(plant_speed(d), -s.reference, s.band);
  std::printf("reversal: at 2.5 s %.4f\n", plant_speed(d));
  EXPECT_EQ(d.boot().peek(DPReCAP.SensorFault), 0);
  EXPECT_EQ(d.boot().peek(sm_prot.masked_bit_fault2) & F2_POS_SENSOR_FAULT, 0);
  EXPECT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK);
}

// Above base speed (the shaft held at 1.15 per unit by the dynamometer) with field weakening by
// d current on: the modulation depth stays at the voltage limit, the drive keeps its current.
void field_weakening(Drive& d, const Scenario& s) {
  d.ref = iq_ref;
  d.meas = iq_meas;
  local(d, CTRL_RUN_TRQ);
  ASSERT_EQ(d.sdo().write(kRefs, 3, pu(0.8)), 0u);  // Id_ref: field weakening on
  ASSERT_EQ(d.sdo().write(kRefs, 4, pu(s.reference)), 0u);
  d.start();
  d.run_ms(1500);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_TRQ);
  EXPECT_LT(d.boot().peek(cur_par.IdRef), 0);  // weakening
  EXPECT_LE(d.boot().peek(pwm.GammaMagFiltered) / kPu, 1.15 + s.band);
  EXPECT_NEAR(iq_meas(d), iq_ref(d), 0.1);
  std::printf("field weakening at 1.15: modulation %.3f, d current %.3f, q current %.3f of %.3f\n",
              d.boot().peek(pwm.GammaMagFiltered) / kPu, d.boot().peek(cur_par.IdRef) / kPu, iq_meas(d), iq_ref(d));
  EXPECT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK);
}

// The induction machine with the encoder: a speed step is tracked.
void induction_encoder(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = plant_speed;
  speed_mode(d, CTRL_RUN_FDB_IM_ENCODER_SPD, s.reference, 0.8);
  ASSERT_EQ(d.sdo().write(0x3461, 1, 1), 0u);  // encoder in use
  ASSERT_EQ(d.sdo().write(0x3480, 1, pu(0.307)), 0u);  // the machine's rotor time constant Lr / Rr
  d.run_ms(50);  // the background sets the encoder up
  d.start();
  d.run_ms(3000);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_FDB_IM_ENCODER_SPD);
  EXPECT_NEAR(plant_speed(d), s.reference, s.band);
  EXPECT_NEAR(d.boot().peek(posspeedEqep.speed_elec) / kPu, s.reference, s.band);
  std::printf("induction motor: at 3 s %.4f (encoder %.4f)\n", plant_speed(d),
              d.boot().peek(posspeedEqep.speed_elec) / kPu);
}

// Open-loop voltage-frequency mode on the induction machine: the rotor follows the frequency
// within its slip.
void voltage_frequency(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = plant_speed;
  local(d, CTRL_RUN_U2F);
  // The profile's boost at standstill for this machine's 20 mOhm stator: 1 % of the voltage.
  ASSERT_EQ(d.sdo().write(0x3434, 5, pu(0.01)), 0u);
  ASSERT_EQ(d.sdo().write(0x3434, 1, pu(0.01)), 0u);
  // The frequency ramp at 10 s per unit, slow enough for the rotor to follow within its slip.
  for (uint8_t sub = 1; sub <= 4; ++sub) ASSERT_EQ(d.sdo().write(0x3431, sub, pu(10.0)), 0u);
  ASSERT_EQ(d.sdo().write(kRefs, 1, pu(s.reference)), 0u);
  d.start();
  d.run_ms(300);
  d.run_ms(2700);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_U2F);
  EXPECT_NEAR(plant_speed(d), s.reference, s.band);
  std::printf("voltage-frequency: rotor at %.4f of %.2f\n", plant_speed(d), s.reference);
}

// Fluxing, then the current vector turning at the frequency reference: the synchronous
// machine follows it in step.
void current_frequency(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = plant_speed;
  local(d, CTRL_RUN_I2F);
  ASSERT_EQ(d.sdo().write(kRefs, 6, 200), 0u);  // fluxing time 200 ms
  ASSERT_EQ(d.sdo().write(kRefs, 2, pu(0.5)), 0u);  // current magnitude
  ASSERT_EQ(d.sdo().write(kRefs, 1, pu(s.reference)), 0u);
  d.start();
  d.run_ms(100);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_FLUXING);
  d.run_ms(3000);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_I2F);
  EXPECT_NEAR(plant_speed(d), s.reference, s.band);
  std::printf("current vector: rotor at %.4f of %.2f\n", plant_speed(d), s.reference);
}

// Automatic offset tuning of the position sensor mounted 0.1 turn off: the current vector
// turns the rotor and the offset settles where the sensor's zero edge says (-0.1 turn).
void sensor_tuning(Drive& d, const Scenario& s) {
  d.ref = [](Drive&) { return -0.1; };
  d.meas = [](Drive& dd) {
    const double o = (dd.boot().peek(DPReCAP.AngleOffset) & 0xFFFFFF) / kPu;
    return o > 0.5 ? o - 1.0 : o;
  };
  local(d, CTRL_AUTO_SENSOR_TUNING);
  ASSERT_EQ(d.sdo().write(kRefs, 2, pu(0.5)), 0u);
  ASSERT_EQ(d.sdo().write(kRefs, 1, pu(s.reference)), 0u);
  d.start();
  d.run_ms(4000);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_AUTO_SENSOR_TUNING);
  EXPECT_NEAR(d.meas(d), -0.1, s.band);
  std::printf("sensor offset: %.4f turn for a mounting of -0.1\n", d.meas(d));
}

// The excitation chopper alone holds the field current at its maximum reference.
void excitation(Drive& d, const Scenario& s) {
  d.ref = [](Drive& dd) { return dd.boot().peek(Exitation.IfrefAfterLim) / kPu; };
  d.meas = [](Drive& dd) { return dd.plant().If / 50.0; };
  local(d, CTRL_RUN_EXITATION);
  d.start();
  d.run_ms(1000);
  EXPECT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_EXITATION);
  EXPECT_NEAR(d.meas(d), d.ref(d), s.band);
  EXPECT_NEAR(d.boot().peek(Exitation.IfFilter.output) / kPu, d.ref(d), s.band);
  std::printf("excitation: field current %.3f of %.3f\n", d.meas(d), d.ref(d));
}

// The line-voltage inputs carry offsets of +100 and -60 counts: while the machine turns in
// torque mode, the automatic offset writes ADC offsets that take them out (16 x the counts,
// opposite sign).
void line_voltage_offsets(Drive& d, const Scenario& s) {
  d.ref = [](Drive&) { return -1600.0; };
  d.meas = [](Drive& dd) { return static_cast<double>(dd.boot().peek(adc.UL1_offset)); };
  local(d, CTRL_RUN_TRQ);
  ASSERT_EQ(d.sdo().write(kRefs, 4, pu(s.reference)), 0u);
  d.start();
  d.run_ms(6000);
  EXPECT_GT(plant_speed(d), 0.1);  // the calibration runs from 0.1 per unit on
  EXPECT_NEAR(d.boot().peek(adc.UL1_offset), -1600, 1600 * s.band);
  EXPECT_NEAR(d.boot().peek(adc.UL2_offset), 960, 960 * s.band);
  std::printf("line-voltage offsets: %d of -1600, %d of 960\n", d.boot().peek(adc.UL1_offset),
              d.boot().peek(adc.UL2_offset));
}

// Protections on faults of the plant.
void over_current(Drive& d, const Scenario& s) {
  d.ref = iq_ref;
  d.meas = iq_meas;
  local(d, CTRL_RUN_TRQ);
  ASSERT_EQ(d.sdo().write(kRefs, 4, pu(s.reference)), 0u);
  d.start();
  d.run_ms(300);
  ASSERT_EQ(d.boot().peek(sm_ctrl.state), CTRL_RUN_TRQ);
  Boot& b = d.boot();
  // t0 short · within one carrier period (100 us) every output low and the protection in
  // PROT_FAIL · the outputs stay low.
  b.call(td_host::plant_fault, td_host::PlantFault{td_host::PlantFault::terminal_short, 0, true, 0});
  const uint64_t t0 = b.now();
  b.run_until(t0 + 10000);
  const td_plant::State p = d.plant();
  EXPECT_TRUE(p.driver_fault[0]);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
  EXPECT_NE(b.peek(sm_prot.masked_bit_fault3) & F3_PDP_PHASE_U, 0);
  b.call(td_host::plant_outputs, td_host::PlantOutputs{});  // restart the count of high time
  b.run_until(t0 + 100000);
  const td_host::PlantOutputs o = b.call(td_host::plant_outputs, td_host::PlantOutputs{});
  for (unsigned k = 0; k < 3; ++k) {
    EXPECT_EQ(o.high_a[k] + o.high_b[k], 0u) << "phase " << k;
  }
  EXPECT_EQ(b.peek(sm_ctrl.state), CTRL_STOP);
}

// Braking from speed into a DC link whose source takes nothing back: the link voltage rises
// past the protection's 1.3 per unit and the drive trips with every switch off.
void over_voltage(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = [](Drive& dd) { return dd.plant().Udc / 1000.0; };
  speed_mode(d, CTRL_RUN_FDB_SENSOR_SPD, s.reference, 1.0);
  d.start();
  for (int i = 0; i < 300 && plant_speed(d) < 0.9 * s.reference; ++i) d.run_ms(10);
  ASSERT_GE(plant_speed(d), 0.9 * s.reference);
  ASSERT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK);
  ASSERT_EQ(d.sdo().write(kRefs, 1, 0), 0u);
  double peak = 0;
  for (int i = 0; i < 200 && d.boot().peek(sm_prot.state) != PROT_FAIL; ++i) {
    d.run_ms(10);
    peak = std::max(peak, d.plant().Udc);
  }
  EXPECT_EQ(d.boot().peek(sm_prot.state), PROT_FAIL);
  EXPECT_NE(d.boot().peek(sm_prot.masked_bit_fault1) & F1_CTRL_HI_UDC, 0);
  EXPECT_GT(peak, 1300.0 * (1 - s.band));
  std::printf("over-voltage: tripped with the DC link at %.0f V\n", peak);
}

// The motor's thermal model (heating in 0.05 min at a reference current of 0.3) driven by the
// measured current of a torque run: its state passes 1.0 and the protection trips.
void thermal_model(Drive& d, const Scenario& s) {
  d.ref = [](Drive&) { return 1.0; };
  d.meas = [](Drive& dd) { return dd.boot().peek(ThermalModel.tau) / kPu; };
  Boot& b = d.boot();
  b.poke(ThermalModel.T_heat, static_cast<int32_t>(pu(0.05)));
  b.poke(ThermalModel.zeroI, static_cast<int32_t>(pu(0.3)));
  b.poke(ThermalModel.Enabled, 1);
  local(d, CTRL_RUN_TRQ);
  ASSERT_EQ(d.sdo().write(kRefs, 4, pu(s.reference)), 0u);
  d.start();
  for (int i = 0; i < 120 && b.peek(sm_prot.state) != PROT_FAIL; ++i) d.run_ms(100);
  EXPECT_EQ(b.peek(sm_prot.state), PROT_FAIL);
  EXPECT_NE(b.peek(sm_prot.masked_bit_fault1) & F1_DRIVE_OVERHEAT_BY_MODEL, 0);
  EXPECT_GT(b.peek(ThermalModel.tau), static_cast<int32_t>(pu(1.0)));
}

// A channel of the position sensor stuck low while the drive runs in speed mode: the wrong
// codes of the lost edge sequence raise the sensor fault within two seconds.
void sensor_fault(Drive& d, const Scenario& s) {
  d.ref = speed_ref;
  d.meas = plant_speed;
  speed_mode(d, CTRL_RUN_FDB_SENSOR_SPD, s.reference, 0.8);
  d.start();
  d.run_ms(1500);
  ASSERT_EQ(d.boot().peek(sm_prot.state), PROT_ON_OK);
  d.boot().call(td_host::plant_fault, td_host::PlantFault{td_host::PlantFault::stuck_channel, 1, true, 0});
  for (int i = 0; i < 25 && d.boot().peek(sm_prot.state) != PROT_FAIL; ++i) d.run_ms(100);
  EXPECT_EQ(d.boot().peek(sm_prot.state), PROT_FAIL);
  EXPECT_NE(d.boot().peek(sm_prot.masked_bit_fault2) & F2_POS_SENSOR_FAULT, 0);
}

using td_plant::Machine;
const Scenario kScenarios[] = {
    {"torque_by_pdo_settles_and_holds_under_load", Machine::synchronous, CTRL_RUN_TRQ, 0.5, 0, 0.04,
     [](td_plant::Params& p) { p.J = 200; }, torque_by_pdo},
    {"speed_step_and_reversal_on_the_sensor", Machine::synchronous, CTRL_RUN_FDB_SENSOR_SPD, 0.3, 50, 0.02, nullptr,
     speed_sensor},
    {"field_weakening_above_base_speed", Machine::synchronous, CTRL_RUN_TRQ, 1.0, 0, 0.02,
     [](td_plant::Params& p) {
       p.hold_speed = true;
       p.speed_rpm = 1.15 * kRpmNom;
     },
     field_weakening},
    {"induction_motor_speed_step_on_the_encoder", Machine::induction, CTRL_RUN_FDB_IM_ENCODER_SPD, 0.3, 50, 0.03,
     nullptr, induction_encoder},
    {"voltage_frequency_on_the_induction_motor", Machine::induction, CTRL_RUN_U2F, 0.15, 0, 0.01,
     [](td_plant::Params& p) {
       p.J = 2;
       p.B = 5;  // a fan-like load: it damps the open loop's swing
     },
     voltage_frequency},
    {"current_vector_after_fluxing_turns_the_rotor", Machine::synchronous, CTRL_RUN_I2F, 0.1, 0, 0.01,
     [](td_plant::Params& p) { p.J = 1; }, current_frequency},
    {"sensor_offset_tuning_finds_the_mounting", Machine::synchronous, CTRL_AUTO_SENSOR_TUNING, 0.05, 0, 0.03,
     [](td_plant::Params& p) {
       p.sensor_offset = 0.1;
       p.J = 1;
       p.B = 2;  // damping, so the rotor sits on the current vector
     },
     sensor_tuning},
    {"excitation_chopper_holds_its_field_current", Machine::synchronous, CTRL_RUN_EXITATION, 0, 0, 0.06, nullptr,
     excitation},
    {"line_voltage_offsets_are_calibrated_away", Machine::synchronous, CTRL_RUN_TRQ, 0.3, 0, 0.15,
     [](td_plant::Params& p) {
       p.UL_offset = {100, -60};
       p.J = 10;
     },
     line_voltage_offsets},
    {"shorted_phase_trips_within_a_carrier_period", Machine::synchronous, CTRL_RUN_TRQ, 0.3, 0, 0,
     [](td_plant::Params& p) { p.J = 200; }, over_current},
    {"braking_into_a_blocked_source_trips_on_over_voltage", Machine::synchronous, CTRL_RUN_FDB_SENSOR_SPD, 0.6, 0,
     0.02,
     [](td_plant::Params& p) {
       p.C = 1e-3;
       p.source_diode = true;
     },
     over_voltage},
    {"thermal_model_trips_on_a_long_torque_run", Machine::synchronous, CTRL_RUN_TRQ, 0.5, 0, 0,
     [](td_plant::Params& p) { p.J = 500; }, thermal_model},
    {"stuck_sensor_channel_raises_the_sensor_fault", Machine::synchronous, CTRL_RUN_FDB_SENSOR_SPD, 0.3, 50, 0,
     nullptr, sensor_fault},
};

INSTANTIATE_TEST_SUITE_P(Plant, PlantScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
