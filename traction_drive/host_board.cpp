#include "traction_drive/host_board.h"

#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_sys.h"

namespace td_host {

Options options = {.self_ident1 = 0, .self_ident2 = 1, .carrier_hz = 0};

namespace {
// In the boot: whether the carrier stand-in runs, and the position sensor.
bool g_carrier = true;
Sensor g_sensor{};
uint32_t g_sensor_step = 0;  // sixth of an electrical turn the sensor is in

// Levels of a healthy board at rest, at the gains of the stored defaults: no phase or field
// current, 1000 V on the DC link, 40 degC in the motor and the inverter, 20 degC air, and the
// three reference voltages at their ideal values.
struct Level {
  unsigned input;
  uint16_t raw;
};
constexpr Level kRestLevels[] = {{1, 2048}, {2, 2048}, {3, 2048}, {4, 2048}, {5, 2048}, {6, 799}, {7, 3072},
                                 {8, 0},    {10, 2439}, {11, 2888}, {15, 2731}, {18, 931}, {19, 37}};

// One sixth of an electrical turn of the position sensor: its three channels, each high for
// half a turn and a third of a turn apart, give codes 3, 1, 5, 4, 6, 2 in turn; the channel
// that changes time-stamps the edge in its capture unit and raises the unit's interrupt.
void sensor_event() {
  if (g_sensor.electrical_hz == 0) return;
  k1921::host::Models& m = k1921::host::models();
  constexpr uint8_t kCodes[6] = {3, 1, 5, 4, 6, 2};
  const uint32_t step = (g_sensor_step + 1) % 6;
  const uint8_t before = kCodes[g_sensor_step], after = kCodes[step];
  g_sensor_step = step;
  for (unsigned ch = 0; ch < 3; ++ch) {
    const bool level = (after >> ch) & 1u;
    m.gpio.set_input(6, 10 + ch, level);
    if (((before ^ after) >> ch) & 1u) {
      m.cap.edge(3 + ch, static_cast<uint32_t>(fw::host::clock().now() * (100000000u / fw::host::clock().hz())));
      fw::host::nvic().set_pending(TD_IRQ_CAP3 + static_cast<int>(ch));
    }
  }
  fw::host::clock().schedule_in(fw::host::clock().hz() / (6u * g_sensor.electrical_hz), sensor_event);
}

// The carrier's events while the PWM model does not raise them: one per period of phase A's
// timer as the drive has programmed it (2 x TBPRD ticks of the up-down counter), or at
// carrier_hz until it has. The counter is set past the load offset, as on the chip, where the
// fast step starts well after the counter-zero event, so that the step loads its values.
uint64_t carrier_period_ticks() {
  const uint32_t prd = k1921::host::models().pwm.period(3);
  const uint64_t cycles = prd != 0 ? 2u * static_cast<uint64_t>(prd) : 100000000u / options.carrier_hz;
  return cycles * fw::host::clock().hz() / 100000000u;
}

void carrier_event() {
  if (!g_carrier) return;
  k1921::NT_PWM(3)->TBCTR = 2u * PWM_GAMMA_LOAD_OFFSET;
  // The ADC-start event of the same carrier period comes first (it preempts the fast one).
  fw::host::nvic().set_pending(TD_IRQ_ADC_START);
  fw::host::nvic().set_pending(TD_IRQ_FAST);
  fw::host::clock().schedule_in(carrier_period_ticks(), carrier_event);
}

void inputs(k1921::host::Models& m) {
  m.gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, options.self_ident1 != 0);
  m.gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, options.self_ident2 != 0);
  // Driver fault inputs are active low: healthy drivers hold them high.
  for (unsigned pin : {8u, 9u, 12u, 13u, 14u}) m.gpio.set_input(4, pin, true);
  for (const Level& l : kRestLevels) m.adc.set_channel(l.input, l.raw);
  // The rotor at rest in the sector of code 3 (channels 1 and 2 high).
  for (unsigned ch = 0; ch < 3; ++ch) m.gpio.set_input(6, 10 + ch, ch < 2);
  g_carrier = true;
  g_sensor = Sensor{};
  g_sensor_step = 0;
  if (options.carrier_hz != 0) fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
}

void add_options(sim::CommandLine& cli) {
  cli.add("--ident", "A B", "levels (0 or 1) of the two self-identification inputs (default 0 1: node 3)",
          [](char* const* w) -> const char* {
            uint64_t a = 0, b = 0;
            if (!sim::parse_number(w[0], 0, 1, a) || !sim::parse_number(w[1], 0, 1, b)) return "must be 0 or 1";
            options.self_ident1 = static_cast<uint8_t>(a);
            options.self_ident2 = static_cast<uint8_t>(b);
            return nullptr;
          });
  cli.add_number("--carrier", "HZ", "fast interrupt at HZ in place of the PWM carrier (default 0: none)", 0, 20000,
                 [](uint64_t v) { options.carrier_hz = static_cast<uint32_t>(v); });
}
}  // namespace

const k1921::host::BoardSpec kBoard = {
    .summary = "The traction drive on the K1921 models; its node ID comes from the self-identification inputs.",
    .pass_ticks = 2000,
    .node_option = false,
    .inputs = inputs,
    .options = add_options,
};

fw::host::BootConfig config() { return k1921::host::config(kBoard); }

void adc_level(AdcLevel& l) { k1921::host::models().adc.set_channel(l.input, l.raw); }

void pwm_registers(PwmRegisters& r) {
  k1921::host::Models& m = k1921::host::models();
  for (unsigned n = 0; n < 9; ++n) {
    r.period[n] = m.pwm.period(n);
    r.cmpa[n] = m.pwm.cmpa(n);
    r.aqcsfrc[n] = m.pwm.reg(n, __builtin_offsetof(k1921::PwmBlock, AQCSFRC));
  }
}

void sensor(Sensor& s) {
  const bool was = g_sensor.electrical_hz != 0;
  g_sensor = s;
  if (s.electrical_hz != 0 && !was) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / (6u * s.electrical_hz), sensor_event);
  }
}

void wdt_state(WdtState& w) {
  w.ctrl = k1921::host::models().wdt.ctrl();
  w.locked = k1921::host::models().wdt.locked();
}

void can_hold_disabled(CanHold& c) { k1921::host::models().can.hold_disabled(c.held); }

void carrier(Carrier& c) {
  const bool was = g_carrier;
  g_carrier = c.run;
  if (c.run && !was && options.carrier_hz != 0) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
  }
}

}  // namespace td_host
