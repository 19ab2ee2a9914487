#include "dio_module/host_board.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "dio_module/adc_drv.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/basic_timer_model.h"
#include "platform/gd32/models/can_model.h"
#include "platform/gd32/models/i2c_eeprom_model.h"
#include "platform/gd32/models/rtc_model.h"
#include "platform/gd32/models/spi_sd_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/vclock.h"
#include "sim/bus_port.h"

namespace dio_host {

Options options = {.sd_image = {}, .print_frames = false, .bus_fd = -1};

namespace {
constexpr uint32_t kBitRate = 125000;  // the stack's default bit-rate code 3
constexpr unsigned kController = 1;    // CAN1

struct Board {
  gd32::model::System sys;
  gd32::model::BasicTimers timers;
  gd32::model::CanControllers can{sys};
  gd32::model::I2cEeprom eeprom{sys};
  gd32::model::Rtc rtc{sys};
  std::unique_ptr<gd32::model::SpiSdCard> card;
  fw::host::CanLine line;
  fw::host::CanProbe peer{kBitRate};
  Seen seen{};
  AdcRaw adc_raw{{0, 0, 0, 0, 0, 2048, 2048, 0, 0}};
};
Board* g_board = nullptr;  // lives as long as the boot process

void record(const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) {
  if (r != fw::host::CanTxResult::acknowledged) return;
  Seen& s = g_board->seen;
  ++s.frames;
  if (f.id >= 0x701 && f.id <= 0x77F && f.dlc == 1) {
    if (s.heartbeats++ == 0) s.first_heartbeat_tick = end;
    s.last_heartbeat_state = f.data[0];
  }
  if (f.id >= 0x181 && f.id <= 0x1FF) ++s.tpdo1;
  if (options.print_frames) {
    const uint64_t us = end / (fw::host::clock().hz() / 1000000u);
    std::printf("%s\n", fw::host::candump_line(us, 0, f).c_str());
  }
}

// Stands in for the three ADCs and DMA1: a conversion set every fast-timer period lands in the
// driver's result slots (the driver's register set-up is not modelled).
constexpr uint64_t kConversionTicks = 20000;  // 100 us at 200 MHz
void convert() {
  for (unsigned i = 0; i < 9; ++i) adc.Result[i] = static_cast<int16_t>(g_board->adc_raw.slot[i]);
  fw::host::clock().schedule_in(kConversionTicks, convert);
}
}  // namespace

void set_adc_raw(AdcRaw& r) { g_board->adc_raw = r; }

void setup() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // the boot process may be ended at any time
  g_board = new Board();
  if (options.sd_image[0] != 0) {
    g_board->card = std::make_unique<gd32::model::SpiSdCard>(g_board->sys, options.sd_image,
                                                             gd32::model::SpiSdCard::Kind::v2_high);
  }
  fw::host::clock().schedule_in(kConversionTicks, convert);
  g_board->can.attach(kController, &g_board->line);
  if (options.bus_fd >= 0) {
    fw::host::CanLine* lines[1] = {&g_board->line};
    sim::bus_port_start(options.bus_fd, lines, 1);
    return;
  }
  g_board->line.attach(&g_board->peer);
  g_board->line.set_monitor(
      [](const fw::host::CanFrame& f, fw::host::CanTxResult r, uint64_t end) { record(f, r, end); });
}

fw::host::BootConfig config() {
  fw::host::BootConfig c;
  c.core_hz = 200000000u;
  c.ram_size = 0x20000u;
  c.setup = setup;
  c.pass_ticks = 4000;  // 20 us per background pass
  if (options.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void seen(Seen& s) { s = g_board->seen; }

void send(Send& s) { g_board->peer.send(g_board->line, s.frame); }

void last_frame(LastFrame& q) {
  q.found = false;
  for (const auto& f : g_board->peer.received()) {
    if (f.id == q.id) {
      q.frame = f;
      q.found = true;
    }
  }
}

void port_c_pin(Pin& p) { p.level = g_board->sys.output_level(GPIOC, p.pin); }

}  // namespace dio_host
