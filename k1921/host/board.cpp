/*
 * Runs a K1921 image against simulated hardware. program_main parses the command line, optionally
 * runs a preliminary boot that stores a node ID, then hands the image and its configuration to the
 * simulator. Each boot calls setup, which builds the board that models() returns. The boot
 * callbacks take no arguments, so the board description reaches them through file-level pointers.
 */
#include "k1921/host/board.h"

#include <cstdio>
#include <cstdlib>

#include "canopen/co_odvars.h"
#include "canopen/co_storage.h"
#include "k1921/user_memory.h"

namespace k1921::host {

Options options = {.flash_file = {}, .node_id = 0};

namespace {
struct Board {
  // The flash model gets its file name at construction, so options must be filled in before the
  // boot starts.
  Models models{options.flash_file};
  sim::BoardLines lines{2};
};
Board* g_board = nullptr;  // lives as long as the boot process
const BoardSpec* g_spec = nullptr;

constexpr uint16_t kNodeIdClass = 2;  // 0x2000 is write-protected (class WP) of range 2
constexpr uint16_t kNodeIdRange = 2;
constexpr uint64_t kFlashSettleMs = USERMEMORY_AUTOFLUSH_MS + 100;  // the cached page reaches the flash

void setup() {
  g_board = new Board();
  if (g_spec->inputs != nullptr) g_spec->inputs(g_board->models);
  for (unsigned l = 0; l < 2; ++l) g_board->models.can.attach(l, &g_board->lines.line(l));
  g_board->lines.start();
}
}  // namespace

fw::host::BootConfig config(const BoardSpec& board) {
  // Only the pointer is kept for setup to use later, so the BoardSpec must outlive the boot.
  g_spec = &board;
  fw::host::BootConfig c;
  c.setup = setup;
  c.pass_ticks = board.pass_ticks;
  // On a bus the boot waits for the other boards (and for tools in paced runs) as long as the
  // bus lives.
  if (sim::program.bus_fd >= 0) c.wall_timeout_ms = UINT32_MAX;
  return c;
}

Models& models() {
  if (g_board == nullptr) {
    std::fprintf(stderr, "k1921 host board: not set up in this boot\n");
    std::abort();
  }
  return g_board->models;
}

bool store_node_id(const BoardSpec& board, int (*image_main)(), uint16_t node) {
  const sim::ProgramOptions saved = sim::program;
  sim::program = sim::ProgramOptions{};  // standalone and quiet, whatever the program runs as
  bool stored = true;
  {
    // config() runs after the reset of sim::program, so the wall timeout follows the default
    // bus_fd, not the program's own.
    fw::host::Boot b(image_main, config(board));
    // Waits at most 100 steps of 5 ms, 500 ms of board time, for channel 1 to leave BOOTUP.
    for (int i = 0; i < 100 && b.peek(co1_vars.co_nodeState) == BOOTUP; ++i) b.run_for_ms(5);
    if (b.peek(co1_vars.co_nodeState) == BOOTUP) {
      stored = false;
    } else if (b.peek(co1_vars.co_nodeID) != node) {
      b.poke(co1_vars.co_nodeID, node);
      b.poke(co1_vars.co_ODCommand, co_ODCommandWord(CO_ODCMD_SAVE, kNodeIdClass, kNodeIdRange));
      // A command word back at 0 marks the save as finished; one still set after 500 ms counts as
      // a failure, as does a bad storage status.
      for (int i = 0; i < 100 && b.peek(co1_vars.co_ODCommand) != 0; ++i) b.run_for_ms(5);
      stored = b.peek(co1_vars.co_ODCommand) == 0 && b.peek(co1_vars.co_storageStatus) == CO_STORAGE_STATUS_OK;
      b.run_for_ms(kFlashSettleMs);
    }
  }
  sim::program = saved;
  return stored;
}

namespace {
const BoardSpec* g_program_spec = nullptr;
fw::host::BootConfig program_config() { return config(*g_program_spec); }
}  // namespace

int program_main(int argc, char** argv, const BoardSpec& board, int (*image_main)()) {
  // Must be set before run_program, whose configuration callback dereferences it.
  g_program_spec = &board;
  sim::CommandLine cli(board.summary);
  cli.add_text("--flash", "FILE", "keep the parameter flash in FILE (default: in memory)", options.flash_file,
               sizeof options.flash_file);
  if (board.node_option) {
    cli.add_number("--node", "ID", "store node ID 1..127 in the parameter flash (needs --flash) before the run", 1,
                   127, [](uint64_t v) { options.node_id = static_cast<uint16_t>(v); });
  }
  if (board.options != nullptr) board.options(cli);
  sim::add_program_options(cli);
  // A status of 0 or more ends the program with that exit code; a negative one means carry on.
  if (const int status = cli.parse(argc, argv); status >= 0) return status;
  if (options.node_id != 0) {
    if (options.flash_file[0] == 0) {
      std::fprintf(stderr, "%s: --node needs --flash FILE, where the node ID is stored\n", argv[0]);
      return 2;
    }
    if (!store_node_id(board, image_main, options.node_id)) {
      std::fprintf(stderr, "%s: the board did not store node ID %u\n", argv[0], options.node_id);
      return 1;
    }
  }
  return sim::run_program(image_main, program_config);
}

}  // namespace k1921::host
