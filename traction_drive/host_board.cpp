#include "traction_drive/host_board.h"

#include "platform/host/nvic_model.h"
#include "platform/host/vclock.h"
#include "traction_drive/ext_dido.h"
#include "traction_drive/sm_sys.h"

namespace td_host {

Options options = {.self_ident1 = 0, .self_ident2 = 1, .carrier_hz = 0};

namespace {
bool g_carrier = true;  // in the boot: the stand-in runs

void carrier_event() {
  if (!g_carrier) return;
  fw::host::nvic().set_pending(TD_IRQ_FAST);
  fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
}

void inputs(k1921::host::Models& m) {
  m.gpio.set_input(EXT_DIDO_SELF_IDENT1_PORT, EXT_DIDO_SELF_IDENT1_PIN, options.self_ident1 != 0);
  m.gpio.set_input(EXT_DIDO_SELF_IDENT2_PORT, EXT_DIDO_SELF_IDENT2_PIN, options.self_ident2 != 0);
  // Driver fault inputs are active low: healthy drivers hold them high.
  for (unsigned pin : {8u, 9u, 12u, 13u, 14u}) m.gpio.set_input(4, pin, true);
  g_carrier = true;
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

void carrier(Carrier& c) {
  const bool was = g_carrier;
  g_carrier = c.run;
  if (c.run && !was && options.carrier_hz != 0) {
    fw::host::clock().schedule_in(fw::host::clock().hz() / options.carrier_hz, carrier_event);
  }
}

}  // namespace td_host
