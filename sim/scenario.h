#pragma once
// Scenarios: a small script that runs a network on the bus (sim/bus.h). One command a line,
// words split at blanks, '#' starts a comment, ${NAME} is replaced by a definition (-D NAME=V,
// `set`) or the environment; ${PORT} is the socketcand port, ${NOW} the virtual time in ms.
// Lines are numbered 1 and 2 (can0 and can1 of the trace and of socketcand).
//
//   include FILE                     runs the commands of FILE (relative to this file) here
//   lines N                          1 or 2 (default 2); before the first board
//   slice US                         slice length in us (default 1000); before the first board
//   set NAME VALUE...                a definition
//   board NAME PROGRAM ARGS...       starts a board process (before the first run)
//   run MS                           advances virtual time
//   until MS                         advances virtual time to MS after the start
//   send LINE ID#DATA                the tester sends a frame (waits until it went out, <= 1 s)
//   expect LINE PATTERN [MS]         a frame matching PATTERN on LINE, after the line's mark,
//                                    within MS more ms (default 0); the mark moves past it
//   count LINE PATTERN MIN [MAX]     frames matching PATTERN on LINE since the line's mark
//   mark                             both lines' marks to now
//   cut LINE | short LINE | mend LINE
//   silence NAME LINE | connect NAME LINE     a board or a stand-in off its line, or back
//   power_cycle NAME                 at the next slice boundary
//   dcdc NAME NODE                   a DC/DC stand-in (sim/dcdc_standin.h) on every line
//   dcdc_fault NAME none|once|lasting   its fault: none, one that its next rising run edge
//                                    clears, or one that stays
//   stamp NAME                       remembers the present time as NAME
//   since NAME MIN MAX [LABEL...]    the last event (the frame of the last expect, the answer
//                                    of the last sdo_expect) came MIN..MAX ms after NAME
//   timeline MS ID...                on a failure, prints these identifiers' frames of the
//                                    last MS ms wherever their data changed
//   sdo_read LINE NODE INDEX SUB [VALUE]         expedited upload by the tester (500 ms)
//   sdo_write LINE NODE INDEX SUB SIZE VALUE     expedited download by the tester (500 ms)
//   sdo_expect LINE NODE INDEX SUB VALUE MS [MASK]   reads every 10 ms until the value (under
//                                    MASK) is VALUE, for at most MS
//   listen_only on|off               whether the tester acknowledges (default: it does)
//   exec COMMAND...                  runs a shell command while the bus runs paced (wall-clock
//                                    speed, tools have wall-clock timeouts); must exit 0
//   spawn COMMAND...                 starts a shell command (one at a time) and goes on with
//                                    the scenario, the bus paced, until
//   wait                             the spawned command has ended; it must exit 0
//   clients N BEFORE_MS              runs until N socketcand clients are in raw mode, which
//                                    must happen before BEFORE_MS after the start
//   serve [S]                        runs paced for S seconds (default: until killed)
//   print TEXT...
// PATTERN: ID#HEX with ".." for any byte (701#05, 581#4B17100000..0000), ID#HEX/MASK with the
// bits that must match in the first bytes of the frame (181#18/18: bits 3 and 4 set), or ID#*
// for any data.
#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct ScenarioOptions {
  std::string trace_file;   // candump log of the run ("" none)
  int socketcand_port = -1;  // -1 none, 0 any free port
  bool paced = false;        // the whole run at wall-clock speed
  bool quiet = false;
  bool stats = false;  // at the end: each board's busy and processor time, each line's load (stderr)
  std::map<std::string, std::string> defines;
};

struct ScenarioResult {
  bool ok = false;
  std::string message;  // the first failure, with its line number
  uint64_t virtual_us = 0;
  double wall_s = 0;
  uint64_t frames = 0;
};

ScenarioResult run_scenario_text(const std::string& text, const ScenarioOptions& options);
ScenarioResult run_scenario_file(const std::string& path, const ScenarioOptions& options);

}  // namespace sim
