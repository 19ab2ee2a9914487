/*
 * Turns a command line into settings and then runs a boot image under them. Options are registered
 * with reader callbacks, and parsing hands each reader its words, so values land in the shared
 * program settings or wherever the image's own callbacks put them. Registration has to come before
 * parsing, and parsing before the boot configuration is built, because that configuration may
 * depend on the parsed settings. A channel number of 0 or more selects the networked run;
 * otherwise the run is standalone for a fixed virtual time.
 */
#include "sim/host_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

ProgramOptions program;

bool parse_number(const char* word, uint64_t min, uint64_t max, uint64_t& out) {
  // strtoull accepts a minus sign and wraps the value, so "-1" would come back as the largest
  // 64-bit number.
  if (word == nullptr || *word == 0 || *word == '-') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  const unsigned long long v = std::strtoull(word, &end, 0);
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  out = v;
  return true;
}

void CommandLine::add(const char* name, const char* args, const char* help, Reader read) {
  // Counts runs of non-blanks: "A B" gives 2, "" gives 0. parse() relies on this count to check
  // and skip an option's words.
  unsigned words = 0;
  bool in_word = false;
  for (const char* c = args; *c != 0; ++c) {
    const bool space = *c == ' ';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  options_.push_back(Option{name, args, help, words, std::move(read)});
}

void CommandLine::add_text(const char* name, const char* arg, const char* help, char* buf, size_t size) {
  // Only the pointer is kept, so buf must stay valid until parsing is done. With size 8, 7
  // characters fit beside the terminator.
  add(name, arg, help, [buf, size](char* const* w) -> const char* {
    if (std::strlen(w[0]) >= size) return "is too long";
    std::snprintf(buf, size, "%s", w[0]);
    return nullptr;
  });
}

void CommandLine::add_number(const char* name, const char* arg, const char* help, uint64_t min, uint64_t max,
                             std::function<void(uint64_t)> set) {
  std::string range = "must be a number " + std::to_string(min) + ".." + std::to_string(max);
  // The closure owns the message text, so the returned pointer stays valid while the option is
  // registered.
  add(name, arg, help, [min, max, set = std::move(set), range = std::move(range)](char* const* w) -> const char* {
    uint64_t v = 0;
    if (!parse_number(w[0], min, max, v)) return range.c_str();
    set(v);
    return nullptr;
  });
}

void CommandLine::print_help(std::FILE* out, const char* prog) const {
  std::fprintf(out, "usage: %s [OPTION]...\n%s\n\noptions:\n", prog, summary_);
  size_t width = 6;  // "--help"
  for (const Option& o : options_) width = std::max(width, o.name.size() + 1 + o.args.size());
  for (const Option& o : options_) {
    const std::string left = o.args.empty() ? o.name : o.name + " " + o.args;
    std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), left.c_str(), o.help.c_str());
  }
  std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), "--help", "this list");
}

int CommandLine::parse(int argc, char** argv) const {
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      print_help(stdout, argv[0]);
      return 0;
    }
    const Option* opt = nullptr;
    for (const Option& o : options_) {
      if (o.name == argv[i]) opt = &o;
    }
    if (opt == nullptr) {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      print_help(stderr, argv[0]);
      return 2;
    }
    // With argc 3 and the option at index 2, no words are left, so an option that takes one is
    // refused before its reader runs.
    if (argc - 1 - i < static_cast<int>(opt->words)) {
      std::fprintf(stderr, "%s: %s takes %s\n", argv[0], opt->name.c_str(), opt->args.c_str());
      return 2;
    }
    if (const char* fault = opt->read(argv + i + 1)) {
      std::fprintf(stderr, "%s: %s %s\n", argv[0], opt->name.c_str(), fault);
      return 2;
    }
    // Skips the option's words only; the loop's own increment steps past its name.
    i += static_cast<int>(opt->words);
  }
  return -1;
}

void add_program_options(CommandLine& cli) {
  cli.add_number("--ms", "N", "standalone: run for N ms of virtual time (default 3000)", 1, UINT64_MAX / 1000000,
                 [](uint64_t v) { program.ms = v; });
  cli.add_number("--bus-fd", "FD", "run as a board of a network simulation on this channel (given by simnet)", 0,
                 INT32_MAX, [](uint64_t v) { program.bus_fd = static_cast<int>(v); });
}

int run_program(int (*image_main)(), fw::host::BootConfig (*config)()) {
  if (program.bus_fd >= 0) {
    // The bus grants the time: the boot runs until the bus quits it.
    fw::host::Boot boot(image_main, config());
    boot.run_until(UINT64_MAX);
    return 0;
  }
  // Set before config() and the boot, since the board's set-up reads it.
  program.print_frames = true;
  fw::host::Boot boot(image_main, config());
  const auto state = boot.run_for_ms(program.ms);
  std::fflush(stdout);
  return state == fw::host::BootState::stopped ? 0 : 1;
}

int host_program_main(int argc, char** argv, CommandLine& cli, int (*image_main)(),
                      fw::host::BootConfig (*config)()) {
  add_program_options(cli);
  // 0 also ends the program here, as --help returns it; only -1 goes on to the run.
  if (const int status = cli.parse(argc, argv); status >= 0) return status;
  return run_program(image_main, config);
}

}  // namespace sim
