#pragma once
// What every image's host program shares: its command line and how it runs. Standalone, a
// program boots its image on the chip's models for --ms N of virtual time with a local peer on
// each CAN line and prints the traffic in candump's log format; with --bus-fd FD it runs as a
// board of a network simulation, its lines joined to the bus process, until the bus ends it.
// The same thing has the same option name in every program; --help lists them all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/boot.h"

namespace sim {

// Set before the boot starts (by the command line or a test); read by the board's set-up.
struct ProgramOptions {
  uint64_t ms = 3000;         // --ms N: standalone run time in virtual milliseconds
  int bus_fd = -1;            // --bus-fd FD: the channel to a network simulation's bus (-1: standalone)
  bool print_frames = false;  // every frame on the board's lines printed (standalone programs)
};
extern ProgramOptions program;

// The options of one program. Each option takes the words that `args` names ("FILE", "A B",
// "" for a switch); its reader gets them and returns null, or what is wrong with them.
class CommandLine {
 public:
  using Reader = std::function<const char*(char* const* words)>;

  explicit CommandLine(const char* summary) : summary_(summary) {}

  void add(const char* name, const char* args, const char* help, Reader read);
  // A text of at most size - 1 characters.
  void add_text(const char* name, const char* arg, const char* help, char* buf, size_t size);
  // A number min..max (decimal, or hexadecimal with 0x).
  void add_number(const char* name, const char* arg, const char* help, uint64_t min, uint64_t max,
                  std::function<void(uint64_t)> set);

  // Reads argv[1..]: -1 when the program goes on, else its exit status (0 after --help, 2
  // after a fault, which is told on stderr with the usage).
  int parse(int argc, char** argv) const;
  void print_help(std::FILE* out, const char* program) const;

 private:
  struct Option {
    std::string name, args, help;
    unsigned words;
    Reader read;
  };
  const char* summary_;
  std::vector<Option> options_;
};

// Reads one decimal or 0x number of min..max from a word; false when it is not one.
bool parse_number(const char* word, uint64_t min, uint64_t max, uint64_t& out);

// The options of every host program: --ms and --bus-fd.
void add_program_options(CommandLine& cli);
// Runs the image as the options tell; returns the exit status.
int run_program(int (*image_main)(), fw::host::BootConfig (*config)());
// The main of an image's host program: the options of every host program and the image's own,
// then the run.
int host_program_main(int argc, char** argv, CommandLine& cli, int (*image_main)(),
                      fw::host::BootConfig (*config)());

}  // namespace sim
