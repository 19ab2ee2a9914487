// Stand-in for the control board of a frequency converter (node 1), the base board that the
// I/O module follows: without a chip, its controller a plain CAN node on one line. It sends
// what the module reads from it, with the module's receive identifiers:
//   0x181 every 50 ms   commands: analogue references, outputs 1-4 (--outputs), frequency off
//   0x281 every 100 ms  speed reference and speed
//   0x381 every 200 ms  fault words 1-4
//   0x481 every 1000 ms time: packed calendar time (from --time, advancing), power times
//   0x201 every 100 ms  status byte (bit 1 = fault), work state, DC voltage, current
//   0x301 every 1000 ms phase temperatures
//   0x501 every 1000 ms scales of power, current and speed
//   0x701 every 1000 ms its heartbeat (operational)
// From --fault-at-ms N on it reports a fault: bit 0 of fault word 1 (high DC-link voltage) and
// the fault bit of its status.
//   dio_base_board [--bus-fd FD] [--ms N] [--fault-at-ms N] [--outputs BITS] [--time DD.MM.YY]
#include <cstdint>
#include <cstdio>

#include "platform/core/fw_main.h"
#include "platform/host/boot.h"
#include "platform/host/can_line.h"
#include "platform/host/vclock.h"
#include "sim/board_lines.h"
#include "sim/host_program.h"

namespace {

struct Options {
  uint64_t fault_at_ms = UINT64_MAX;
  uint64_t outputs = 0;
  uint64_t day = 1, month = 12, year = 25;  // the calendar at start, 13:35:11
};
Options g_opt;

struct Board {
  sim::BoardLines lines{1};
  fw::host::CanProbe controller{sim::kBoardBitRate};
};
Board* g_board = nullptr;

void setup() {
  g_board = new Board();
  g_board->lines.line(0).attach(&g_board->controller);
  g_board->lines.start();
}

// Packed calendar time: day << 27 | month << 23 | year << 17 | hour << 12 | minute << 6 | second.
uint32_t packed_time(uint64_t seconds_since_start) {
  const uint64_t s = 13 * 3600 + 35 * 60 + 11 + seconds_since_start;  // within the day of --time
  const uint64_t hour = (s / 3600) % 24, minute = (s / 60) % 60, second = s % 60;
  return static_cast<uint32_t>(g_opt.day << 27 | g_opt.month << 23 | g_opt.year << 17 | hour << 12 | minute << 6 |
                               second);
}

void send(uint16_t id, std::initializer_list<uint8_t> bytes) {
  fw::host::CanFrame f{};
  f.id = id;
  f.dlc = static_cast<uint8_t>(bytes.size());
  unsigned i = 0;
  for (uint8_t b : bytes) f.data[i++] = b;
  g_board->controller.send(g_board->lines.line(0), f);
}

}  // namespace

int fw_image_main() {
  auto& clk = fw::host::clock();
  const uint64_t start = clk.now();
  const uint64_t ms_ticks = clk.ms_to_ticks(1);
  uint64_t ms = 0;
  for (;;) {
    const uint64_t now_ms = (clk.now() - start) / ms_ticks;
    if (now_ms >= ms) {
      const bool fault = ms >= g_opt.fault_at_ms;
      const uint8_t out = static_cast<uint8_t>(g_opt.outputs & 0xFu);
      if (ms % 50 == 0) send(0x181, {128, 64, out, 0, 0, 0, 0, 0});
      if (ms % 100 == 10) send(0x281, {80, 76, 0, 0, 0, 0, 0, 0});
      if (ms % 100 == 20) send(0x201, {static_cast<uint8_t>(fault ? 0x02 : 0x00), 3, 50, 0, 108, 40, 0, 0});
      if (ms % 200 == 30) send(0x381, {static_cast<uint8_t>(fault ? 0x01 : 0x00), 0, 0, 0, 0, 0, 0, 0});
      if (ms % 1000 == 40) {
        const uint32_t t = packed_time(ms / 1000);
        const uint16_t minutes = static_cast<uint16_t>(ms / 60000);
        send(0x481, {static_cast<uint8_t>(t), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t >> 16),
                     static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(minutes), static_cast<uint8_t>(minutes >> 8),
                     static_cast<uint8_t>(minutes), static_cast<uint8_t>(minutes >> 8)});
      }
      if (ms % 1000 == 60) send(0x301, {85, 86, 84, 60, 60, 60, 0, 0});  // 45, 46, 44 degrees
      if (ms % 1000 == 70) send(0x501, {0x7F, 0x90, 0xE1, 0x2E, 0, 0, 0, 0});  // scales 127, 200, 1500
      if (ms % 1000 == 80) send(0x701, {0x05});
      ++ms;
    }
    FW_BACKGROUND_PASS();
  }
}

int main(int argc, char** argv) {
  sim::CommandLine cli("Stand-in for the base board of the I/O module (node 1) on its CAN line.");
  cli.add_number("--fault-at-ms", "N", "report a fault from N ms on (default: never)", 0, UINT64_MAX,
                 [](uint64_t v) { g_opt.fault_at_ms = v; });
  cli.add_number("--outputs", "BITS", "discrete outputs 1-4 commanded (bits 0-3, default 0)", 0, 15,
                 [](uint64_t v) { g_opt.outputs = v; });
  cli.add("--time", "DD.MM.YY", "calendar day at start, 13:35:11 (default 01.12.25)", [](char* const* w) -> const char* {
    unsigned d = 0, m = 0, y = 0;
    if (std::sscanf(w[0], "%u.%u.%u", &d, &m, &y) != 3 || d < 1 || d > 31 || m < 1 || m > 12 || y > 99)
      return "must be DD.MM.YY";
    g_opt.day = d;
    g_opt.month = m;
    g_opt.year = y;
    return nullptr;
  });
  return sim::host_program_main(argc, argv, cli, fw_image_main, [] {
    fw::host::BootConfig c;
    c.setup = setup;
    c.pass_ticks = 10000;  // 100 us
    if (sim::program.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
    return c;
  });
}
