#include "traction_drive/host_board.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "platform/k1921/models/adc_model.h"
#include "platform/k1921/models/can_model.h"
#include "platform/k1921/models/cap_model.h"
#include "platform/k1921/models/gpio_model.h"
#include "platform/k1921/models/pwm_model.h"
#include "platform/k1921/models/rtc_model.h"
#include "platform/k1921/models/sysctl_model.h"
#include "platform/k1921/models/timer_model.h"
#include "platform/k1921/models/user_flash_model.h"
#include "platform/k1921/models/wdt_model.h"
#include "platform/k1921/pwm.h"
#include "sim/bus_port.h"
#include "traction_drive/ctrl/pwm_module.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_sys.h"

namespace td_host {

Options options = {.flash_file = {}, .print_frames = false, .bus_fd = -1, .self_ident1 = 0, .self_ident2 = 1,
                   .carrier_hz = 0};

namespace {
constexpr uint32_t kBitRate = 125000;

struct Rx {
  uint16_t id;
  uint64_t end;
  fw::host::CanFrame f;
};

struct Board {
  k1921::model::SysCtl sysctl;
  k1921::model::Gpio gpio;
  k1921::model::Timers timers;
  k1921::model::Rtc rtc;
  k1921::model::UserFlash flash{options.flash_file};
  k1921::model::CanModule can;
  k1921::model::Pwm pwm;
  k1921::model::Adc adc{pwm};
  k1921::model::Cap cap;
  k1921::model::Wdt wdt;
  fw::host::CanLine lines[2];
  fw::host::CanProbe peers[2]{fw::host::CanProbe(kBitRate), fw::host::CanProbe(kBitRate)};
  Seen seen{};
  std::vector<Rx> rx[2];
  bool carrier = true;
  Sensor sensor{};
  uint32_t sensor_step = 0;  // sixth of an electrical turn the sensor is in
};
Board* g_board = nullptr;

void record(unsigned line, const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Seen& s = g_board->seen;
  ++s.frames[line];
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    ++s.heartbeats[line];
    s.last_heartbeat_state[line] = f.data[0];
  }
  g_board->rx[line].push_back(Rx{static_cast<uint16_t>(f.id), end, f});
  if (options.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, line, f).c_str());
  }
}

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
  Board& b = *g_board;
  if (b.sensor.electrical_hz == 0) return;
  constexpr uint8_t kCodes[6] = {3, 1, 5, 4, 6, 2};
  const uint32_t step = (b.sensor_step + 1) % 6;
  const uint8_t before = kCodes[b.sensor_step], after = kCodes[step];
  b.sensor_step = step;
  for (unsigned ch = 0; ch < 3; ++ch) {
    const bool level = (after >> ch) & 1u;
    b.gpio.set_input(6, 10 + ch, level);
    if (((before ^ after) >> ch) & 1u) {
      b.cap.edge(3 + ch, static_cast<uint32_t>(fw::host::clock().now() * (100000000u / fw::host::clock().hz())));
      fw::host::nvic().set_pending(TD_IRQ_CAP3 + static_cast<int>(ch));
    }
  }
  fw::host::clock().schedule_in(fw::host::clock().hz() / (6u * b.sensor.electrical_hz), sensor_event);
}

// The carrier's events while the PWM model does not raise them: one per period of phase A's
// timer as the drive has programmed it (2 x TBPRD ticks of the up-down counter), or at
// carrier_hz until it has. The counter is set past the load offset, as on the chip, where the
// fast step starts well after the counter-zero event, so that the step loads its values.
uint64_t carrier_period_ticks() {
  const uint32_t prd = g_board->pwm.period(3);
  const uint64_t cycles = prd != 0 ? 2u * static_cast<uint64_t>(prd) : 100000000u / options.carrier_hz;
  return cycles * fw::host::clock().hz() / 100000000u;
}

void carrier_event() {
  if (!g_board->carrier) return;
  k1921::NT_PWM(3)->TBCTR = 2u * PWM_GAMMA_LOAD_OFFSET;
  // The ADC-start event of the same carrier period comes first (it preempts the fast one).
  fw::host::nvic().set_pending(TD_IRQ_ADC_START);
  fw::host::nvic().set_pending(TD_IRQ_FAST);
  fw::host::clock().schedule_in(carrier_period_ticks(), carrier_event);
}
}  // namespace

void setup() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  g_board = new Board();
  g_board->gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, options.self_ident1 != 0);
  g_board->gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, options.self_ident2 != 0);
  // Driver fault inputs are active low: healthy drivers hold them high.
  for (unsigned pin : {8u, 9u, 12u, 13u, 14u}) g_board->gpio.set_input(4, pin, true);
  for (const Level& l : kRestLevels) g_board->adc.set_channel(l.input, l.raw);
  // The rotor at rest in the sector of code 3 (channels 1 and 2 high).
  for (unsigned ch = 0; ch < 3; ++ch) g_board->gpio.set_input(6, 10 + ch, ch < 2);
  if (options.carrier_hz != 0) fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
  if (options.bus_fd >= 0) {
    fw::host::CanLine* lines[2] = {&g_board->lines[0], &g_board->lines[1]};
    for (unsigned l = 0; l < 2; ++l) g_board->can.attach(l, lines[l]);
    sim::bus_port_start(options.bus_fd, lines, 2);
    return;
  }
  for (unsigned l = 0; l < 2; ++l) {
    g_board->can.attach(l, &g_board->lines[l]);
    g_board->lines[l].attach(&g_board->peers[l]);
    g_board->lines[l].set_monitor(
        [l](const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) { record(l, f, r, end); });
  }
}

fw::host::BootConfig config() {
  fw::host::BootConfig c;
  c.setup = setup;
  c.pass_ticks = 2000;
  if (options.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void seen(Seen& s) { s = g_board->seen; }

void send(Send& s) { g_board->peers[s.line & 1].send(g_board->lines[s.line & 1], s.frame); }

void received(Received& q) {
  q.count = 0;
  for (const Rx& r : g_board->rx[q.line & 1]) {
    if (r.id != q.id) continue;
    if (q.count == 0) q.first_tick = r.end;
    if (q.count < 20) q.ticks[q.count] = r.end;
    q.last_tick = r.end;
    q.last = r.f;
    ++q.count;
  }
}

void adc_level(AdcLevel& l) { g_board->adc.set_channel(l.input, l.raw); }

void pwm_registers(PwmRegisters& r) {
  for (unsigned n = 0; n < 9; ++n) {
    r.period[n] = g_board->pwm.period(n);
    r.cmpa[n] = g_board->pwm.cmpa(n);
    r.aqcsfrc[n] = g_board->pwm.reg(n, __builtin_offsetof(k1921::PwmBlock, AQCSFRC));
  }
}

void sensor(Sensor& s) {
  const bool was = g_board->sensor.electrical_hz != 0;
  g_board->sensor = s;
  if (s.electrical_hz != 0 && !was) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / (6u * s.electrical_hz), sensor_event);
  }
}

void wdt_state(WdtState& w) {
  w.ctrl = g_board->wdt.ctrl();
  w.locked = g_board->wdt.locked();
}

void can_hold_disabled(CanHold& c) { g_board->can.hold_disabled(c.held); }

void carrier(Carrier& c) {
  const bool was = g_board->carrier;
  g_board->carrier = c.run;
  if (c.run && !was && options.carrier_hz != 0) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
  }
}

}  // namespace td_host
