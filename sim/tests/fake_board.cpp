// A board program for the bus's own tests, without any chip: its "controller" is a plain
// CanProbe on one line behind the bus port. It sends frame 0x100 + n (data: n) every 10 ms
// from its start and leaves the application (jumps away, as an image does when it hands over
// to the flash-programming agent) after --halt-ms. With --burst N it queues N frames
// 0x200 + i (8 data bytes: i) at once instead.
//   sim_fake_board --bus-fd FD [--halt-ms N] [--burst N]
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/core/fw_main.h"
#include "platform/host/boot.h"
#include "platform/host/can_line.h"
#include "platform/host/machine.h"
#include "platform/host/vclock.h"
#include "sim/bus_port.h"

namespace {

int g_fd = -1;
uint64_t g_halt_ms = UINT64_MAX;
unsigned g_burst = 0;

struct Board {
  fw::host::CanLine line;
  fw::host::CanProbe controller{125000};
};
Board* g_board = nullptr;

void setup() {
  g_board = new Board();
  g_board->line.attach(&g_board->controller);
  fw::host::CanLine* lines[1] = {&g_board->line};
  sim::bus_port_start(g_fd, lines, 1);
}

}  // namespace

int fw_image_main() {
  auto& clk = fw::host::clock();
  const uint64_t start = clk.now();
  uint64_t next = start;
  uint8_t n = 0;
  for (unsigned i = 0; i < g_burst; ++i) {
    const auto b = static_cast<uint8_t>(i);
    g_board->controller.send(g_board->line,
                             fw::host::CanFrame{static_cast<uint16_t>(0x200u + i), 8, false, {b, b, b, b, b, b, b, b}});
  }
  for (;;) {
    if (g_burst != 0) {
      FW_BACKGROUND_PASS();
      continue;
    }
    if (clk.now() >= next) {
      g_board->controller.send(g_board->line, fw::host::CanFrame{static_cast<uint16_t>(0x100u + n), 1, false, {n}});
      ++n;
      next += clk.ms_to_ticks(10);
    }
    if (clk.now() - start >= clk.ms_to_ticks(g_halt_ms)) fw::host::machine().jump_to(0x1234);
    FW_BACKGROUND_PASS();
  }
}

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--bus-fd")) g_fd = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--halt-ms")) g_halt_ms = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--burst")) g_burst = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  if (g_fd < 0) return 2;
  fw::host::BootConfig c;
  c.setup = setup;
  c.pass_ticks = 10000;  // 100 us
  c.wall_timeout_ms = UINT32_MAX;
  fw::host::Boot boot(fw_image_main, c);
  boot.run_until(UINT64_MAX);
  return 0;
}
