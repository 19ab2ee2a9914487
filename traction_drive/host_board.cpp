/*
 * Ties the drive to the host models: kBoard hands the boot its set-up and command-line options,
 * and the remaining functions are probes into a running boot. Options are filled before the boot
 * and applied by inputs(), which also attaches the plant. The probes go either to the plant or
 * directly to the chip models, so those using the plant need inputs() to have run.
 */
#include "traction_drive/host_board.h"

#include "platform/host/nvic_model.h"
#include "platform/k1921/pwm.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/host_plant.h"
#include "traction_drive/sm_sys.h"

namespace td_host {

Options options = {.self_ident1 = 0, .self_ident2 = 1, .carrier_stopped = false};

namespace {
// The fast step reads the counter (for its loads) and the measurements well after the
// counter-zero event, as on the chip: 5 us of the core before its body, in which the ADC
// start (higher priority) and the conversion of the same period complete.
constexpr uint64_t kFastEntryTicks = 500;

void inputs(k1921::host::Models& m) {
  fw::host::nvic().set_entry_ticks(TD_IRQ_FAST, kFastEntryTicks);
  m.gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, options.self_ident1 != 0);
  m.gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, options.self_ident2 != 0);
  attach_plant(m);
  if (options.carrier_stopped) m.pwm.halt(3, true);
}

void add_options(sim::CommandLine& cli) {
  cli.add("--ident", "A B", "levels (0 or 1) of the two self-identification inputs (default 0 1: node 3)",
          [](char* const* w) -> const char* {
            uint64_t a = 0, b = 0;
            // Both levels are parsed before either is stored, so a bad second value leaves the
            // options unchanged.
            if (!sim::parse_number(w[0], 0, 1, a) || !sim::parse_number(w[1], 0, 1, b)) return "must be 0 or 1";
            options.self_ident1 = static_cast<uint8_t>(a);
            options.self_ident2 = static_cast<uint8_t>(b);
            return nullptr;
          });
  add_plant_options(cli);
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

void adc_level(AdcLevel& l) { plant_override_input(l.input, l.raw); }

void pwm_registers(PwmRegisters& r) {
  k1921::host::Models& m = k1921::host::models();
  for (unsigned n = 0; n < 9; ++n) {
    r.period[n] = m.pwm.period(n);
    r.cmpa[n] = m.pwm.cmpa(n);
    r.aqcsfrc[n] = m.pwm.reg(n, __builtin_offsetof(k1921::PwmBlock, AQCSFRC));
  }
}

// Converts electrical to shaft speed: 100 Hz with 4 pole pairs is 60 * 100 / 4 = 1500 rpm. The
// channel field plays no part in this kind of fault.
void sensor(Sensor& s) {
  PlantFault hold{.kind = PlantFault::hold_speed, .channel = 0, .on = true,
                  .rpm = 60.0 * s.electrical_hz / plant_params.pole_pairs};
  plant_fault(hold);
}

void wdt_state(WdtState& w) {
  w.ctrl = k1921::host::models().wdt.ctrl();
  w.locked = k1921::host::models().wdt.locked();
}

void can_hold_disabled(CanHold& c) { k1921::host::models().can.hold_disabled(c.held); }

// halt() takes the stop flag, hence the inversion of run. It acts on timer 3, the one
// options.carrier_stopped halts at set-up.
void carrier(Carrier& c) { k1921::host::models().pwm.halt(3, !c.run); }

}  // namespace td_host
