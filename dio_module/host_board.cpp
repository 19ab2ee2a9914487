/*
 * Assembles the chip models, the wiring and the CAN line into one board, and gives the boot a
 * configuration whose setup callback builds it. The command line fills options first; setup then
 * reads them, creates the board and starts its line. Afterwards the free functions forward to the
 * models through the shared g_board pointer and write results back into the struct they were
 * given. They do not check that pointer, so none may run before setup.
 */
#include "dio_module/host_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dio_module/host_wiring.h"
#include "platform/gd32/dma.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/models/adc_model.h"
#include "platform/gd32/models/basic_timer_model.h"
#include "platform/gd32/models/can_model.h"
#include "platform/gd32/models/dma_model.h"
#include "platform/gd32/models/i2c_eeprom_model.h"
#include "platform/gd32/models/pwm_timer_model.h"
#include "platform/gd32/models/rtc_model.h"
#include "platform/gd32/models/spi_sd_model.h"
#include "platform/gd32/models/system_model.h"
#include "platform/host/vclock.h"

namespace dio_host {

// Zero-filled, so without --sd the first byte stays 0 and setup leaves the card out.
Options options = {.sd_image = {}};

namespace {
constexpr unsigned kController = 1;  // CAN1
constexpr uint64_t kBlankCardBytes = 16ull << 20;

// Members are built in declaration order, and later ones take references to earlier ones: adcs
// needs timers and dma1, wiring needs sys, adcs and pwm. Moving a member above one it takes would
// hand over an object not yet constructed.
struct Board {
  gd32::model::System sys;
  gd32::model::BasicTimers timers;
  gd32::model::Dma dma1{DMA1};
  gd32::model::Adcs adcs{timers, dma1};
  gd32::model::PwmTimers pwm{sys};
  gd32::model::CanControllers can{sys};
  gd32::model::I2cEeprom eeprom{sys};
  gd32::model::Rtc rtc{sys};
  std::unique_ptr<gd32::model::SpiSdCard> card;
  Wiring wiring{sys, adcs, pwm};
  sim::BoardLines lines{1};
};
Board* g_board = nullptr;  // lives as long as the boot process

// A card image that does not exist yet is made as a blank card of kBlankCardBytes: the module
// formats it as it would a new card.
void ensure_card_image(const char* path) {
  struct stat st{};
  if (::stat(path, &st) == 0) return;
  // O_EXCL makes the open fail if the file has appeared since the stat, so an existing image is
  // not resized here. ftruncate then extends the empty file, which reads as zeros.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kBlankCardBytes)) != 0) {
    std::fprintf(stderr, "dio_module: cannot make the card image %s (%s); make one with: truncate -s %uM %s\n", path,
                 std::strerror(errno), static_cast<unsigned>(kBlankCardBytes >> 20), path);
    std::exit(2);
  }
  ::close(fd);
  std::fprintf(stderr, "dio_module: %s made as a blank card of %u MiB; the module formats it\n", path,
               static_cast<unsigned>(kBlankCardBytes >> 20));
}

void setup() {
  g_board = new Board();
  if (options.sd_image[0] != 0) {
    ensure_card_image(options.sd_image);
    g_board->card = std::make_unique<gd32::model::SpiSdCard>(g_board->sys, options.sd_image,
                                                             gd32::model::SpiSdCard::Kind::v2_high);
  }
  g_board->can.attach(kController, &g_board->lines.line(0));
  g_board->lines.start();
}
}  // namespace

void analog_input(AnalogIn& a) { g_board->wiring.set_analog_input(a.n, a.volts); }
void supplies(Supplies& s) { g_board->wiring.set_supplies(s.v5, s.v3_3); }
void output_load(OutputLoad& l) { g_board->wiring.set_output_load(l.n, l.ohms); }
void analog_output(AnalogOut& a) { a.volts = g_board->wiring.analog_output(a.n); }
void frequency_output(FrequencyOut& f) {
  const Wiring::Waveform w = g_board->wiring.frequency_output();
  f.hz = w.hz;
  f.duty = w.duty;
  f.level = w.level;
}
void set_input_pin(Pin& p) { g_board->sys.set_input(p.port, p.pin, p.level); }
void pin_level(Pin& p) { p.level = g_board->sys.pin_level(p.port, p.pin); }
void dma_transfers(DmaTransfers& d) { d.count = g_board->dma1.transfers(0); }
void timer_updates(TimerUpdates& t) { t.count = g_board->timers.updates(t.index); }

fw::host::BootConfig config() {
  fw::host::BootConfig c;
  c.core_hz = 200000000u;
  c.ram_size = 0x20000u;
  c.setup = setup;
  c.pass_ticks = 4000;  // 20 us per background pass
  // With a bus descriptor the limit becomes 4294967295 ms, about 49.7 days.
  if (sim::program.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

void add_options(sim::CommandLine& cli) {
  // setup reads this same buffer, so parsing must be over before the boot calls it.
  cli.add_text("--sd", "IMAGE", "SD card from this image file; a missing one is made as a blank 16 MiB card (default: no card)", options.sd_image,
               sizeof options.sd_image);
}


}  // namespace dio_host
