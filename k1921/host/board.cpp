#include "k1921/host/board.h"

#include <cstdio>
#include <cstdlib>

#include "canopen/co_hooks.h"
#include "canopen/co_odvars.h"

namespace k1921::host {

Options options = {.flash_file = {}, .node_id = 0};

namespace {
struct Board {
  Models models{options.flash_file};
  sim::BoardLines lines{2};
};
Board* g_board = nullptr;  // lives as long as the boot process
const BoardSpec* g_spec = nullptr;

// The node-ID override takes effect where the channel start has restored its parameters and
// before the identifiers are derived from the node ID.
void (*g_restore)(TCo_OdVars*, uint16_t, uint16_t) = nullptr;
void restore_with_node_id(TCo_OdVars* ppc, uint16_t t, uint16_t r) {
  if (g_restore != nullptr) g_restore(ppc, t, r);
  ppc->co_nodeID = options.node_id;
}

void setup() {
  g_board = new Board();
  if (g_spec->node_option && options.node_id != 0) {
    g_restore = co_hooks.paramInstauration;
    co_hooks.paramInstauration = restore_with_node_id;
  }
  if (g_spec->inputs != nullptr) g_spec->inputs(g_board->models);
  for (unsigned l = 0; l < 2; ++l) g_board->models.can.attach(l, &g_board->lines.line(l));
  g_board->lines.start();
}
}  // namespace

fw::host::BootConfig config(const BoardSpec& board) {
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

namespace {
const BoardSpec* g_program_spec = nullptr;
fw::host::BootConfig program_config() { return config(*g_program_spec); }
}  // namespace

int program_main(int argc, char** argv, const BoardSpec& board, int (*image_main)()) {
  g_program_spec = &board;
  sim::CommandLine cli(board.summary);
  cli.add_text("--flash", "FILE", "keep the parameter flash in FILE (default: in memory)", options.flash_file,
               sizeof options.flash_file);
  if (board.node_option) {
    cli.add_number("--node", "ID", "node ID 1..127 of both channels in place of the stored one", 1, 127,
                   [](uint64_t v) { options.node_id = static_cast<uint16_t>(v); });
  }
  if (board.options != nullptr) board.options(cli);
  return sim::host_program_main(argc, argv, cli, image_main, program_config);
}

}  // namespace k1921::host
