// Runs a network scenario (sim/scenario.h) on the bus:
//   simnet [--trace FILE] [--port N] [--paced] [--quiet] [--stats] [-D NAME=VALUE]... SCENARIO
// --port listens for socketcand clients on 127.0.0.1 (0: a free port, printed); --paced runs
// the whole scenario at wall-clock speed; --stats prints each board's processor time and each
// line's load. Prints the speed of the run at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/scenario.h"

int main(int argc, char** argv) {
  sim::ScenarioOptions o;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--trace" && i + 1 < argc) {
      o.trace_file = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      o.socketcand_port = std::atoi(argv[++i]);
    } else if (a == "--paced") {
      o.paced = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "-D" && i + 1 < argc) {
      const std::string d = argv[++i];
      const size_t eq = d.find('=');
      o.defines[d.substr(0, eq)] = eq == std::string::npos ? "" : d.substr(eq + 1);
    } else if (path == nullptr && a[0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: %s [--trace FILE] [--port N] [--paced] [--quiet] [--stats] [-D NAME=VALUE]... SCENARIO\n",
                 argv[0]);
    return 2;
  }
  const sim::ScenarioResult r = sim::run_scenario_file(path, o);
  const double v = static_cast<double>(r.virtual_us) / 1e6;
  std::fprintf(stderr, "simnet: %s: %.3f s virtual in %.3f s wall (%.1fx real time), %llu frames\n",
               r.ok ? "passed" : "FAILED", v, r.wall_s, r.wall_s > 0 ? v / r.wall_s : 0.0,
               static_cast<unsigned long long>(r.frames));
  if (!r.ok) std::fprintf(stderr, "simnet: %s\n", r.message.c_str());
  return r.ok ? 0 : 1;
}
