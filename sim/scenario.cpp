#include "sim/scenario.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "sim/bus.h"
#include "sim/dcdc_standin.h"

namespace sim {

using fw::host::CanFrame;

namespace {

// Monotonic time is not moved by setting the system clock, so differences between two calls are
// sound; a single value has no meaning as a date.
double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A parsed ID#DATA word, used both to match carried frames and, through frame_of(), to build one
// to send. Bytes from dlc on stay zero in data and mask.
struct Pattern {
  uint16_t id = 0;
  bool any_data = false;
  bool rtr = false;
  uint8_t dlc = 0;
  uint8_t data[8]{};
  uint8_t mask[8]{};  // the bits that must match: 0xFF, 0 for "..", or as given after '/'
  bool prefix = false;  // with a mask: the first bytes of a frame at least as long
  // The identifier is compared first and any_data then accepts whatever the length or type.
  // Otherwise the length must be equal, or at least dlc for a prefix. With 181#18/18 a first byte
  // of 0x3A matches, since 0x3A & 0x18 = 0x18, while 0x10 gives 0x10 and does not.
  bool matches(const CanFrame& f) const {
    if (f.id != id) return false;
    if (any_data) return true;
    if (f.rtr != rtr || (prefix ? f.dlc < dlc : f.dlc != dlc)) return false;
    for (unsigned i = 0; i < dlc; ++i) {
      if ((f.data[i] & mask[i]) != (data[i] & mask[i])) return false;
    }
    return true;
  }
};

// Base 0 lets scripts write 16, 0x10 or 020 for the same number, so a leading zero means octal.
// Trailing characters make it fail, and v may have been overwritten by then.
bool parse_number(const std::string& s, uint64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoull(s.c_str(), &end, 0);
  return *end == '\0';
}

// Fills a freshly constructed p, relying on its zero defaults. 701#05 gives id 0x701, dlc 1, data
// 05 and mask FF. With allow_wildcards false, as for `send`, "*", ".." and a mask are refused,
// because a frame to be sent needs definite bytes.
bool parse_pattern(const std::string& s, Pattern& p, bool allow_wildcards) {
  const size_t hash = s.find('#');
  // One to three hexadecimal digits must come before '#'; the check against 0x7FF below then holds
  // the identifier to the 11 bits of a standard CAN frame.
  if (hash == std::string::npos || hash == 0 || hash > 3) return false;
  char* end = nullptr;
  const std::string ids = s.substr(0, hash);
  const unsigned long id = std::strtoul(ids.c_str(), &end, 16);
  if (*end != '\0' || id > 0x7FF) return false;
  p.id = static_cast<uint16_t>(id);
  std::string d = s.substr(hash + 1);
  std::string m;
  const size_t slash = d.find('/');
  if (slash != std::string::npos) {
    if (!allow_wildcards) return false;
    m = d.substr(slash + 1);
    d.erase(slash);
    // Equal lengths let the byte loop cut the mask at the same offsets as the data without running
    // past its end.
    if (m.size() != d.size()) return false;
    p.prefix = true;
  }
  if (d == "*") {
    p.any_data = allow_wildcards;
    return allow_wildcards;
  }
  if (d == "R") {
    p.rtr = true;
    return true;
  }
  // Two digits make a byte and a classic CAN frame carries at most 8 bytes, hence at most 16
  // digits. An empty string is valid and means a frame of length 0.
  if (d.size() % 2 != 0 || d.size() > 16) return false;
  p.dlc = static_cast<uint8_t>(d.size() / 2);
  for (unsigned i = 0; i < p.dlc; ++i) {
    const std::string b = d.substr(2 * i, 2);
    if (b == "..") {
      if (!allow_wildcards || !m.empty()) return false;
      // The mask byte stays 0, so whatever is in this position matches, but the byte still counts
      // towards dlc and the frame has to be long enough to hold it.
      continue;
    }
    const unsigned long v = std::strtoul(b.c_str(), &end, 16);
    if (*end != '\0') return false;
    p.data[i] = static_cast<uint8_t>(v);
    p.mask[i] = 0xFF;
    if (!m.empty()) {
      const std::string mb = m.substr(2 * i, 2);
      const unsigned long k = std::strtoul(mb.c_str(), &end, 16);
      if (*end != '\0') return false;
      p.mask[i] = static_cast<uint8_t>(k);
    }
  }
  return true;
}

// The mask is dropped, which is right only for a pattern parsed without wildcards; the remaining
// data bytes are zero.
CanFrame frame_of(const Pattern& p) {
  CanFrame f{};
  f.id = p.id;
  f.dlc = p.dlc;
  f.rtr = p.rtr;
  for (unsigned i = 0; i < 8; ++i) f.data[i] = p.data[i];
  return f;
}

// Holds the state of one run. Methods returning bool report trouble by returning fail(...), and
// callers pass the false on at once, so result_.message stays empty until something has gone
// wrong; several methods use that to tell a timeout from a bus error.
class Runner {
 public:
  explicit Runner(const ScenarioOptions& o) : opt_(o), defines_(o.defines) {}

  // Meant to be called once per Runner, since marks, stamps and definitions are not reset.
  ScenarioResult run(const std::string& text, const std::string& source) {
    const double wall0 = wall_seconds();
    bool ok = run_text(text, source, 0);
    // Tested only after a successful script, so that the message of an earlier failure is not
    // replaced.
    if (ok && spawned_ > 0) ok = fail("a command started by spawn was not waited for");
    kill_spawned();
    result_.ok = ok;
    if (!ok) print_timeline();
    // The counters and statistics come from the bus and must be read before it is destroyed. A
    // script that never needed a bus leaves them at zero.
    if (bus_) {
      result_.virtual_us = bus_->now_us();
      result_.frames = bus_->carried().size();
      if (opt_.stats) print_stats(wall_seconds() - wall0);
    }
    standins_.clear();
    bus_.reset();
    result_.wall_s = wall_seconds() - wall0;
    return result_;
  }

 private:
  // Runs the lines of one file; `source` names it in messages and anchors its includes.
  bool run_text(const std::string& text, const std::string& source, unsigned depth) {
    std::istringstream in(text);
    std::string raw;
    unsigned number = 0;
    bool ok = true;
    while (ok && std::getline(in, raw)) {
      ++number;
      const size_t hash_comment = raw.find(" #");
      if (!raw.empty() && raw[0] == '#') raw.clear();
      if (hash_comment != std::string::npos) raw.erase(hash_comment);
      std::string line;
      // Expansion comes before splitting, so a definition that contains blanks turns into several
      // words and an empty one disappears.
      if (!expand(raw, line)) {
        ok = false;
      } else {
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string x; ws >> x;) w.push_back(x);
        // Handled here and not in command() because it needs the source path and the depth, which
        // belong to the file being read.
        if (w.size() == 2 && w[0] == "include") {
          ok = include(w[1], source, depth);
          if (!ok) continue;  // the message names the included file's line already
        } else if (!w.empty()) {
          ok = command(w);
        }
      }
      if (!ok) result_.message = (source.empty() ? "" : source + ":") + "line " + std::to_string(number) + ": " + result_.message;
    }
    return ok;
  }

  // The recursion shares all state with the including file: definitions, marks and the bus carry
  // over in both directions. From "a/b.txt" the name "c.txt" becomes "a/c.txt"; an absolute name,
  // or a source without a slash, leaves the name as it is.
  bool include(const std::string& name, const std::string& source, unsigned depth) {
    // The top file has depth 0. The limit also ends a file that includes itself.
    if (depth > 8) return fail("include: nested too deeply");
    std::string path = name;
    const size_t slash = source.rfind('/');
    if (!name.empty() && name[0] != '/' && slash != std::string::npos) path = source.substr(0, slash + 1) + name;
    std::ifstream f(path);
    if (!f) return fail("include: cannot read " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    return run_text(ss.str(), path, depth + 1);
  }

  // Returns false so that a caller can write `return fail(...)`. It overwrites the message, so it
  // should be called once, where the failure is first noticed.
  bool fail(const std::string& m) {
    result_.message = m;
    return false;
  }

  // The order of lookup is PORT, NOW, the definitions, then the environment, so a definition hides
  // an environment variable of the same name but cannot replace the first two. A value is inserted
  // as it is: a ${...} inside it is not expanded again. A '$' without '{' is copied.
  bool expand(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
        const size_t close = in.find('}', i);
        if (close == std::string::npos) return fail("unterminated ${");
        const std::string name = in.substr(i + 2, close - i - 2);
        std::string value;
        if (name == "PORT") {
          // Asking for the port needs a live endpoint, so this creates the bus and opens a free
          // port if none is open. From then on `lines` and `slice` are refused, even if the word
          // stood in a `print`.
          if (!ensure_bus()) return false;
          if (bus_->socketcand_port() < 0) listen(0);
          value = std::to_string(bus_->socketcand_port());
        } else if (name == "NOW") {
          value = std::to_string(bus_ ? bus_->now_us() / 1000u : 0u);
        } else if (defines_.count(name)) {
          value = defines_[name];
        } else if (const char* e = std::getenv(name.c_str())) {
          value = e;
        } else {
          return fail("${" + name + "} is not defined");
        }
        out += value;
        i = close;
      } else {
        out += in[i];
      }
    }
    return true;
  }

  // Stamps the text with virtual time in seconds, cut to whole milliseconds: 12345678 us is shown
  // as 12.345, and 0 before there is a bus. Flushing at once keeps these lines in order with the
  // output of commands that write to the same terminal or pipe.
  void say(const std::string& s) {
    if (opt_.quiet) return;
    const uint64_t us = bus_ ? bus_->now_us() : 0;
    std::printf("[%6" PRIu64 ".%03" PRIu64 "] %s\n", us / 1000000u, (us / 1000u) % 1000u, s.c_str());
    std::fflush(stdout);
  }

  // Needs an existing bus. Port 0 asks for a free port, so the number reported is the one
  // returned, not the one requested.
  bool listen(int port) {
    const int p = bus_->listen_socketcand(port);
    if (p < 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    say("socketcand on 127.0.0.1:" + std::to_string(p));
    return true;
  }

  // Fixes lines_ and slice_us_ for the rest of the run by handing them to the constructor. bus_ is
  // set before the endpoint is opened because listen() works through it.
  bool ensure_bus() {
    if (bus_) return true;
    bus_ = std::make_unique<Bus>(lines_, slice_us_);
    if (!opt_.trace_file.empty() && !bus_->open_trace(opt_.trace_file)) return fail("cannot write " + opt_.trace_file);
    if (opt_.socketcand_port >= 0 && !listen(opt_.socketcand_port)) return false;
    if (opt_.paced) bus_->set_paced(1.0);
    return true;
  }

  // Scripts count lines from 1, the bus from 0: "2" becomes 1. Before the bus exists the limit is
  // the configured lines_.
  bool line_arg(const std::string& s, unsigned& line) {
    uint64_t v = 0;
    if (!parse_number(s, v) || v < 1 || v > (bus_ ? bus_->lines() : lines_)) return fail("no line " + s);
    line = static_cast<unsigned>(v - 1);
    return true;
  }

  bool board_arg(const std::string& s, int& b) {
    b = bus_ ? bus_->board(s) : -1;
    if (b < 0) return fail("no board " + s);
    return true;
  }

  // Takes virtual milliseconds; 0 is allowed, as `until` passes it when the run is already at its
  // target.
  bool run_ms(uint64_t ms) {
    if (!bus_->run_for_us(ms * 1000u)) return fail(bus_->error());
    return true;
  }

  // Steps until pred() holds or `ms` of virtual time have passed; pred is tried first.
  template <typename Pred>
  bool wait_for(uint64_t ms, Pred pred) {
    // The condition is tested before the deadline on every pass, so something that happened in the
    // last step still counts. With ms = 0 it is tested once and the bus does not move. False means
    // either that time ran out or that a step failed; in the second case result_.message is set.
    const uint64_t end = bus_->now_us() + ms * 1000u;
    for (;;) {
      if (pred()) return true;
      if (bus_->now_us() >= end) return false;
      if (!bus_->step()) return fail(bus_->error());
    }
  }

  // Indices refer to the shared list of both lines' frames, so other lines' entries are skipped.
  // `at` is written only on a match; a caller looks for the next one by starting at at + 1.
  bool find(unsigned line, const Pattern& p, size_t from, size_t& at) const {
    const auto& c = bus_->carried();
    for (size_t i = from; i < c.size(); ++i) {
      if (c[i].line == line && p.matches(c[i].frame)) {
        at = i;
        return true;
      }
    }
    return false;
  }

  // Waits until the tester's queue for this line is empty, so on success the frame is out and a
  // following command acts after it.
  bool send_and_wait(unsigned line, const CanFrame& f) {
    bus_->send(line, f);
    bool failed = false;
    const bool sent = wait_for(1000, [&] { return bus_->tester_queued(line) == 0; });
    (void)failed;
    // An empty message means the time ran out; otherwise wait_for() has stored the bus's own
    // error, which is kept.
    if (!sent) return result_.message.empty() ? fail("the frame was not acknowledged within 1 s") : false;
    return true;
  }

  // An expedited SDO exchange by the tester: request on 0x600 + node, answer on 0x580 + node
  // for the same index and subindex.
  bool sdo(unsigned line, uint16_t node, const CanFrame& request, CanFrame& answer) {
    // Taken before the request is sent, because the answer may already have been carried by the
    // time send_and_wait() returns.
    const size_t from = bus_->carried().size();
    if (!send_and_wait(line, request)) return false;
    Pattern p;
    p.id = static_cast<uint16_t>(0x580u + node);
    p.any_data = true;
    size_t at = 0;
    // Answers from the same node about other objects are passed over: bytes 1 and 2 hold the index
    // and byte 3 the subindex, and all three must echo the request. The 500 ms start once the
    // request has gone out.
    const bool got = wait_for(500, [&] {
      size_t start = from;
      while (find(line, p, start, at)) {
        const CanFrame& f = bus_->carried()[at].frame;
        if (f.data[1] == request.data[1] && f.data[2] == request.data[2] && f.data[3] == request.data[3]) return true;
        start = at + 1;
      }
      return false;
    });
    if (!got) return result_.message.empty() ? fail("no SDO answer within 500 ms") : false;
    answer = bus_->carried()[at].frame;
    sdo_answer_us_ = bus_->carried()[at].end_us;
    // 0x80 is the abort command in CANopen. Its code is in bytes 4 to 7, lowest first, so 00 00 02
    // 06 reads as 0x06020000. The top byte is widened to unsigned before its shift, as a value
    // from 0x80 up would not fit a signed int.
    if (answer.data[0] == 0x80) {
      char m[64];
      std::snprintf(m, sizeof m, "SDO abort 0x%08X", answer.data[4] | answer.data[5] << 8 | answer.data[6] << 16 |
                                                          static_cast<uint32_t>(answer.data[7]) << 24);
      return fail(m);
    }
    return true;
  }

  // Tries the commands in turn; w is not empty. A command whose word count does not fit its test
  // falls through to the message at the end. Those above the general ensure_bus() call can run
  // without a bus, and `lines` and `slice` must stand there because they are refused once it
  // exists.
  bool command(const std::vector<std::string>& w) {
    const std::string& c = w[0];
    const size_t n = w.size();
    uint64_t v = 0;
    if (c == "lines" && n == 2) {
      if (bus_ || !parse_number(w[1], v) || v < 1 || v > 2) return fail("lines: 1 or 2, before the first board");
      lines_ = static_cast<unsigned>(v);
      return true;
    }
    if (c == "slice" && n == 2) {
      if (bus_ || !parse_number(w[1], v) || v < 10 || v > 100000) return fail("slice: 10..100000 us, before the first board");
      slice_us_ = v;
      return true;
    }
    if (c == "set" && n >= 2) {
      std::string value;
      // Words are joined again with single blanks, so runs of blanks in the script are not
      // preserved. With no value the name is defined as empty, which differs from not being
      // defined.
      for (size_t i = 2; i < n; ++i) value += (i > 2 ? " " : "") + w[i];
      defines_[w[1]] = value;
      return true;
    }
    if (c == "print") {
      std::string t;
      for (size_t i = 1; i < n; ++i) t += (i > 1 ? " " : "") + w[i];
      if (!ensure_bus()) return false;
      say(t);
      return true;
    }
    if (!ensure_bus()) return false;
    if (c == "board" && n >= 3) {
      if (bus_->add_board(w[1], std::vector<std::string>(w.begin() + 2, w.end())) < 0) return fail(bus_->error());
      return true;
    }
    if (c == "run" && n == 2 && parse_number(w[1], v)) return run_ms(v);
    if (c == "mark" && n == 1) {
      // A mark is the index of the next frame to be carried, so frames already in the list are out
      // of reach of later `expect` and `count` commands.
      mark_[0] = mark_[1] = bus_->carried().size();
      return true;
    }
    unsigned line = 0;
    int b = -1;
    if ((c == "cut" || c == "short" || c == "mend") && n == 2) {
      if (!line_arg(w[1], line)) return false;
      bus_->set_fault(line, c == "cut"     ? fw::host::CanLine::Fault::cut
                            : c == "short" ? fw::host::CanLine::Fault::shorted
                                           : fw::host::CanLine::Fault::none);
      say(c + " line " + w[1]);
      return true;
    }
    if ((c == "silence" || c == "connect") && n == 3) {
      if (!line_arg(w[2], line)) return false;
      if (DcdcStandin* d = standin(w[1])) {
        d->set_connected(line, c == "connect");
      } else if (board_arg(w[1], b)) {
        bus_->set_connected(b, line, c == "connect");
      } else {
        return false;
      }
      say(c + " " + w[1] + " on line " + w[2]);
      return true;
    }
    if (c == "dcdc" && n == 3) {
      if (!parse_number(w[2], v) || v < 1 || v > 31) return fail("dcdc: NAME NODE (1..31)");
      if (standin(w[1]) != nullptr || bus_->board(w[1]) >= 0) return fail("dcdc: the name " + w[1] + " is taken");
      standins_[w[1]] = std::make_unique<DcdcStandin>(*bus_, static_cast<uint8_t>(v));
      return true;
    }
    if (c == "dcdc_fault" && n == 3) {
      DcdcStandin* d = standin(w[1]);
      if (d == nullptr) return fail("no DC/DC stand-in " + w[1]);
      if (w[2] == "none") {
        d->set_fault(DcdcStandin::Fault::none);
      } else if (w[2] == "once") {
        d->set_fault(DcdcStandin::Fault::until_restart);
      } else if (w[2] == "lasting") {
        d->set_fault(DcdcStandin::Fault::lasting);
      } else {
        return fail("dcdc_fault: NAME none|once|lasting");
      }
      say("DC/DC " + w[1] + " fault " + w[2]);
      return true;
    }
    if (c == "stamp" && n == 2) {
      stamps_[w[1]] = bus_->now_us();
      return true;
    }
    if (c == "since" && n >= 4) {
      uint64_t lo = 0;
      uint64_t hi = 0;
      if (!stamps_.count(w[1]) || !parse_number(w[2], lo) || !parse_number(w[3], hi)) {
        return fail("since: STAMP MIN_MS MAX_MS [LABEL...], after a stamp");
      }
      // Converted to double before subtracting: the event may lie before the stamp, and the
      // unsigned difference would wrap to a huge number. A negative result fails against the lower
      // limit. An event at 1012500 us after a stamp at 1000000 us gives 12.500 ms.
      const double ms = (static_cast<double>(last_us_) - static_cast<double>(stamps_[w[1]])) / 1000.0;
      std::string label;
      for (size_t i = 4; i < n; ++i) label += " " + w[i];
      char m[160];
      std::snprintf(m, sizeof m, "%.3f ms after %s%s%s", ms, w[1].c_str(), label.empty() ? "" : ":", label.c_str());
      say(m);
      if (ms < static_cast<double>(lo) || ms > static_cast<double>(hi)) {
        return fail(std::string(m) + ", not within " + w[2] + ".." + w[3] + " ms");
      }
      return true;
    }
    if (c == "timeline" && n >= 3 && parse_number(w[1], v)) {
      timeline_ms_ = v;
      timeline_ids_.clear();
      for (size_t i = 2; i < n; ++i) {
        Pattern p;
        // Appending "#*" lets the pattern parser check the identifier: "181" is read as 181#*, and
        // only its id is kept.
        if (!parse_pattern(w[i] + "#*", p, true)) return fail("timeline: MS ID...");
        timeline_ids_.insert(p.id);
      }
      return true;
    }
    if (c == "power_cycle" && n == 2) {
      if (!board_arg(w[1], b)) return false;
      bus_->power_cycle(b);
      say("power cycle " + w[1]);
      return true;
    }
    if (c == "listen_only" && n == 2) {
      // The argument is inverted: listening only means that the tester does not acknowledge.
      bus_->set_tester_acknowledges(w[1] != "on");
      return true;
    }
    if (c == "send" && n == 3) {
      Pattern p;
      if (!line_arg(w[1], line)) return false;
      if (!parse_pattern(w[2], p, false)) return fail("send: bad frame " + w[2]);
      return send_and_wait(line, frame_of(p));
    }
    if (c == "expect" && (n == 3 || n == 4)) {
      Pattern p;
      if (!line_arg(w[1], line)) return false;
      if (!parse_pattern(w[2], p, true)) return fail("expect: bad pattern " + w[2]);
      if (n == 4 && !parse_number(w[3], v)) return fail("expect: bad time " + w[3]);
      size_t at = 0;
      // The search starts at the line's mark, so a frame that arrived before this command can
      // satisfy it at once, even without a time.
      if (!wait_for(n == 4 ? v : 0, [&] { return find(line, p, mark_[line], at); })) {
        return result_.message.empty() ? fail("expected " + w[2] + " on line " + w[1]) : false;
      }
      // Moving past the match makes two equal `expect` commands require two separate frames.
      // Frames skipped on the way are no longer seen by `count` either. The other line's mark
      // stays.
      mark_[line] = at + 1;
      last_us_ = bus_->carried()[at].end_us;
      say("seen " + candump_line(bus_->carried()[at].end_us, line, bus_->carried()[at].frame));
      return true;
    }
    if (c == "count" && (n == 4 || n == 5)) {
      Pattern p;
      uint64_t lo = 0;
      uint64_t hi = UINT64_MAX;
      if (!line_arg(w[1], line)) return false;
      if (!parse_pattern(w[2], p, true) || !parse_number(w[3], lo) || (n == 5 && !parse_number(w[4], hi))) {
        return fail("count: LINE PATTERN MIN [MAX]");
      }
      uint64_t k = 0;
      size_t at = 0;
      // Looks only at what has been carried so far and leaves the mark alone, so several counts
      // can cover the same stretch.
      for (size_t i = mark_[line]; find(line, p, i, at); i = at + 1) ++k;
      say("count " + w[2] + " on line " + w[1] + ": " + std::to_string(k));
      if (k < lo || k > hi) return fail("count of " + w[2] + " on line " + w[1] + " is " + std::to_string(k));
      return true;
    }
    if (c == "sdo_expect" && (n == 7 || n == 8)) {
      uint64_t node = 0;
      uint64_t index = 0;
      uint64_t sub = 0;
      uint64_t want = 0;
      uint64_t ms = 0;
      uint64_t mask = UINT64_MAX;
      if (!line_arg(w[1], line) || !parse_number(w[2], node) || node < 1 || node > 127 ||
          !parse_number(w[3], index) || index > 0xFFFF || !parse_number(w[4], sub) || sub > 0xFF ||
          !parse_number(w[5], want) || !parse_number(w[6], ms) || (n == 8 && !parse_number(w[7], mask))) {
        return fail("sdo_expect: LINE NODE INDEX SUB VALUE MS [MASK]");
      }
      return sdo_expect(line, static_cast<uint16_t>(node), static_cast<uint16_t>(index), static_cast<uint8_t>(sub),
                        want, mask, ms);
    }
    if ((c == "sdo_read" && (n == 5 || n == 6)) || (c == "sdo_write" && n == 7)) {
      uint64_t node = 0;
      uint64_t index = 0;
      uint64_t sub = 0;
      if (!line_arg(w[1], line) || !parse_number(w[2], node) || node < 1 || node > 127 ||
          !parse_number(w[3], index) || index > 0xFFFF || !parse_number(w[4], sub) || sub > 0xFF) {
        return fail(c + ": bad address");
      }
      // CANopen puts the index low byte first: 0x1017 becomes 17 10 in bytes 1 and 2, followed by
      // the subindex. Unused bytes stay zero.
      CanFrame rq{};
      rq.id = static_cast<uint16_t>(0x600u + node);
      rq.dlc = 8;
      rq.data[1] = static_cast<uint8_t>(index);
      rq.data[2] = static_cast<uint8_t>(index >> 8);
      rq.data[3] = static_cast<uint8_t>(sub);
      uint64_t size = 0;
      uint64_t value = 0;
      if (c == "sdo_write") {
        if (!parse_number(w[5], size) || (size != 1 && size != 2 && size != 4) || !parse_number(w[6], value)) {
          return fail("sdo_write: SIZE 1, 2 or 4 and a VALUE");
        }
        // The command byte tells the server how many of the four data bytes count: 0x23 for 4,
        // 0x2B for 2, 0x2F for 1. The value follows lowest byte first, so 0x1234 with size 2 is
        // sent as 34 12.
        rq.data[0] = size == 4 ? 0x23 : size == 2 ? 0x2B : 0x2F;
        for (unsigned i = 0; i < size; ++i) rq.data[4 + i] = static_cast<uint8_t>(value >> (8 * i));
      } else {
        rq.data[0] = 0x40;
        if (n == 6 && !parse_number(w[5], value)) return fail("sdo_read: bad value " + w[5]);
      }
      CanFrame ans{};
      if (!sdo(line, static_cast<uint16_t>(node), rq, ans)) return false;
      char m[96];
      if (c == "sdo_write") {
        if (ans.data[0] != 0x60) return fail("sdo_write: unexpected answer");
        std::snprintf(m, sizeof m, "sdo_write node %u 0x%04X.%u = 0x%" PRIX64 " done", static_cast<unsigned>(node),
                      static_cast<unsigned>(index), static_cast<unsigned>(sub), value);
        say(m);
        return true;
      }
      // The mask leaves out bits 2 and 3, which hold the number of unused data bytes. 0x4B passes,
      // since 0x4B & 0xE3 = 0x43, and (0x4B >> 2) & 3 = 2 leaves 4 - 2 = 2 bytes to read.
      if ((ans.data[0] & 0xE3) != 0x43) return fail("sdo_read: not an expedited upload with size");
      const unsigned bytes = 4u - ((ans.data[0] >> 2) & 3u);
      uint64_t got = 0;
      for (unsigned i = 0; i < bytes; ++i) got |= static_cast<uint64_t>(ans.data[4 + i]) << (8 * i);
      std::snprintf(m, sizeof m, "sdo_read node %u 0x%04X.%u = 0x%" PRIX64, static_cast<unsigned>(node),
                    static_cast<unsigned>(index), static_cast<unsigned>(sub), got);
      say(m);
      if (n == 6 && got != value) {
        std::snprintf(m, sizeof m, "sdo_read: 0x%" PRIX64 " where 0x%" PRIX64 " was expected", got, value);
        return fail(m);
      }
      return true;
    }
    if ((c == "exec" || c == "spawn") && n >= 2) {
      std::string cmd;
      for (size_t i = 1; i < n; ++i) cmd += (i > 1 ? " " : "") + w[i];
      return c == "exec" ? exec(cmd) : spawn(cmd);
    }
    if (c == "wait" && n == 1) return wait_spawned();
    if (c == "until" && n == 2 && parse_number(w[1], v)) {
      const uint64_t now_ms = bus_->now_us() / 1000u;
      // Needed before the unsigned subtraction below, which would wrap for a target in the past.
      if (now_ms > v) return fail("until: the run is at " + std::to_string(now_ms) + " ms already");
      return run_ms(v - now_ms);
    }
    if (c == "clients" && n == 3) {
      uint64_t before = 0;
      if (!parse_number(w[1], v) || !parse_number(w[2], before)) return fail("clients: N BEFORE_MS");
      if (bus_->socketcand_port() < 0 && !listen(0)) return false;
      // The real deadline is in the condition, because BEFORE_MS counts from the start of the run.
      // The span given to wait_for() only has to be out of reach: times 1000 it is about half of
      // the 64-bit range, so adding the present time does not overflow. False can therefore only
      // come from a failed step.
      const bool got = wait_for(UINT64_MAX / 2000u, [&] {
        return bus_->socketcand_clients() >= v || bus_->now_us() >= before * 1000u;
      });
      if (!got) return false;
      if (bus_->socketcand_clients() < v) {
        return fail("clients: " + std::to_string(bus_->socketcand_clients()) + " of " + w[1] +
                    " socketcand clients by " + w[2] + " ms");
      }
      say(w[1] + " socketcand clients");
      return true;
    }
    if (c == "serve" && n <= 2) {
      if (bus_->socketcand_port() < 0 && !listen(0)) return false;
      bus_->set_paced(1.0);
      // The limit is in wall-clock seconds, unlike the virtual times of other commands; 1e300 is
      // never reached, so without a number the loop ends only when a step fails.
      const double until = n == 2 && parse_number(w[1], v) ? wall_seconds() + static_cast<double>(v) : 1e300;
      while (wall_seconds() < until) {
        if (!bus_->step()) return fail(bus_->error());
      }
      // Goes back to the speed chosen for the whole run, as wait_spawned() does.
      bus_->set_paced(opt_.paced ? 1.0 : 0.0);
      return true;
    }
    return fail("unknown command or wrong arguments: " + c);
  }

  // Reads an entry again and again (every kPollMs) until (value & mask) = want, for at most
  // `ms`; the time of the answer that matched is the last event (for `since`).
  bool sdo_expect(unsigned line, uint16_t node, uint16_t index, uint8_t sub, uint64_t want, uint64_t mask,
                  uint64_t ms) {
    constexpr uint64_t kPollMs = 10;
    const uint64_t end = bus_->now_us() + ms * 1000u;
    CanFrame rq{};
    rq.id = static_cast<uint16_t>(0x600u + node);
    rq.dlc = 8;
    rq.data = {0x40, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub, 0, 0, 0, 0};
    char m[128];
    uint64_t got = 0;
    for (;;) {
      CanFrame ans{};
      if (!sdo(line, node, rq, ans)) return false;
      if ((ans.data[0] & 0xE3) != 0x43) return fail("sdo_expect: not an expedited upload with size");
      const unsigned bytes = 4u - ((ans.data[0] >> 2) & 3u);
      got = 0;
      for (unsigned i = 0; i < bytes; ++i) got |= static_cast<uint64_t>(ans.data[4 + i]) << (8 * i);
      // Both sides are masked, so bits of `want` outside the mask have no effect: with mask 0x0F,
      // 0x35 satisfies a wanted 0x25.
      if ((got & mask) == (want & mask)) {
        // Uses the time at which the answer was on the line and not the present time, which may be
        // later by part of a step.
        last_us_ = sdo_answer_us_;
        std::snprintf(m, sizeof m, "sdo_expect node %u 0x%04X.%u = 0x%" PRIX64, static_cast<unsigned>(node),
                      static_cast<unsigned>(index), static_cast<unsigned>(sub), got);
        say(m);
        return true;
      }
      if (bus_->now_us() >= end) break;
      if (!run_ms(kPollMs)) return false;
    }
    std::snprintf(m, sizeof m, "sdo_expect node %u 0x%04X.%u: 0x%" PRIX64 " (mask 0x%" PRIX64 ") where 0x%" PRIX64
                  " was expected within %" PRIu64 " ms", static_cast<unsigned>(node), static_cast<unsigned>(index),
                  static_cast<unsigned>(sub), got, mask, want, ms);
    return fail(m);
  }

  // Each board's busy time (running its slices, not waiting) and processor time (which
  // includes its polling), and each line's load.
  void print_stats(double wall_s) {
    std::fprintf(stderr, "simnet: %-10s %9s %9s %9s\n", "process", "busy s", "of wall", "cpu s");
    auto row = [&](const std::string& name, double busy, double cpu) {
      std::fprintf(stderr, "simnet: %-10s %9.3f %8.1f%% %9.3f\n", name.c_str(), busy,
                   wall_s > 0 ? 100.0 * busy / wall_s : 0.0, cpu);
    };
    for (size_t b = 0; b < bus_->boards(); ++b) {
      const int k = static_cast<int>(b);
      row(bus_->board_name(k), bus_->board_busy_seconds(k), bus_->board_cpu_seconds(k));
    }
    timespec ts{};
    // The processor time of this whole process, which is why it appears in the row for the bus.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    row("bus", bus_->bus_busy_seconds(), static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
    const double v = static_cast<double>(bus_->now_us()) / 1e6;
    for (unsigned l = 0; l < bus_->lines(); ++l) {
      // Load is carried bits over the bits possible in the virtual time: 250000 bits in 2 s at
      // 500000 bit/s is 25 %. It does not depend on how fast the run went.
      const Bus::LineLoad& ld = bus_->load(l);
      std::fprintf(stderr, "simnet: line %u: %.1f frames/s, %.1f%% of %u bit/s\n", l + 1,
                   v > 0 ? static_cast<double>(ld.frames) / v : 0.0,
                   v > 0 ? 100.0 * static_cast<double>(ld.bits) / (v * bus_->bit_rate()) : 0.0, bus_->bit_rate());
    }
  }

  DcdcStandin* standin(const std::string& name) {
    auto it = standins_.find(name);
    return it == standins_.end() ? nullptr : it->second.get();
  }

  // On a failure: the frames of the timeline's identifiers in its last MS, each line shown
  // where its data changed (and at its first frame), so the run can be read backwards.
  void print_timeline() {
    if (!bus_ || timeline_ids_.empty()) return;
    const uint64_t now = bus_->now_us();
    // Clamped to 0 when the run was shorter than the requested span, as the subtraction is
    // unsigned.
    const uint64_t from = now > timeline_ms_ * 1000u ? now - timeline_ms_ * 1000u : 0;
    std::printf("timeline of the last %" PRIu64 " ms before the failure (frames whose data changed):\n",
                timeline_ms_);
    std::map<uint32_t, CanFrame> last;
    for (const Carried& c : bus_->carried()) {
      if (!timeline_ids_.count(c.frame.id)) continue;
      // The line goes above the identifier, so the same identifier on two lines is followed
      // separately: line index 1 with 0x181 gives 0x10181.
      const uint32_t key = c.line << 16 | c.frame.id;
      auto it = last.find(key);
      const bool changed = it == last.end() || !(it->second == c.frame);
      // Updated for frames before the window too, so the first frame inside it is printed only if
      // it differs from its predecessor or has none.
      last[key] = c.frame;
      if (changed && c.end_us >= from) std::printf("  %s\n", candump_line(c.end_us, c.line, c.frame).c_str());
    }
    std::printf("  (%" PRIu64 ".%06" PRIu64 ") the failure\n", now / 1000000u, now % 1000000u);
    std::fflush(stdout);
  }

  // The command runs against the live endpoint; the bus runs paced meanwhile.
  bool exec(const std::string& cmd) { return spawn(cmd) && wait_spawned(); }

  // Starts the command; the bus runs paced until it has ended (wait_spawned).
  bool spawn(const std::string& cmd) {
    if (spawned_ > 0) return fail("a command started by spawn is still running");
    if (bus_->socketcand_port() < 0 && !listen(0)) return false;
    say("exec " + cmd);
    // Empties all output buffers first, so that what was printed earlier appears before the
    // child's own output.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return fail("fork failed");
    if (pid == 0) {
      // Set in the child alone, so the shell command can use $PORT while this process's
      // environment stays unchanged.
      setenv("PORT", std::to_string(bus_->socketcand_port()).c_str(), 1);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit() skips the exit handlers inherited
      // from the parent, and wait_spawned() reports the status 127 as a failed command.
      _exit(127);
    }
    spawned_ = pid;
    bus_->set_paced(1.0);
    return true;
  }

  // Runs the bus until the spawned command ends; it must exit 0.
  bool wait_spawned() {
    if (spawned_ <= 0) return fail("wait: no command was started by spawn");
    int status = 0;
    bool ok = true;
    for (;;) {
      // Must not block: the child talks to the endpoint, which is served only while the bus is
      // stepped, so a blocking wait could leave both waiting for each other.
      const pid_t r = ::waitpid(spawned_, &status, WNOHANG);
      if (r == spawned_) break;
      if (!bus_->step()) {
        ok = fail(bus_->error());
        kill_spawned();
        break;
      }
    }
    spawned_ = -1;
    bus_->set_paced(opt_.paced ? 1.0 : 0.0);
    // Leaves before `status` is looked at, because after a bus error kill_spawned() has collected
    // the child without filling it in.
    if (!ok) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return fail("exec: the command failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                  ")");
    }
    return true;
  }

  void kill_spawned() {
    // The guard matters beyond saving a call: kill() with -1 would signal every process this user
    // may signal. Waiting after the signal leaves no zombie behind, and resetting the field makes
    // a second call harmless.
    if (spawned_ <= 0) return;
    ::kill(spawned_, SIGKILL);
    ::waitpid(spawned_, nullptr, 0);
    spawned_ = -1;
  }

  ScenarioOptions opt_;
  // Starts with the options' definitions; `set` adds to them or replaces them, without touching
  // opt_.
  std::map<std::string, std::string> defines_;
  // Null until ensure_bus(); code that can run earlier tests it.
  std::unique_ptr<Bus> bus_;
  unsigned lines_ = 2;
  uint64_t slice_us_ = 1000;
  // Per line, the index in bus_->carried() where `expect` and `count` begin.
  size_t mark_[2] = {0, 0};
  pid_t spawned_ = -1;  // a command started by spawn, until wait
  // Declared after bus_, so that they are also destroyed before it if the Runner goes away without
  // run() having cleared them.
  std::map<std::string, std::unique_ptr<DcdcStandin>> standins_;
  std::map<std::string, uint64_t> stamps_;
  uint64_t last_us_ = 0;       // the last event: a frame expected, an SDO value seen
  // Written by sdo() for each answer, aborts included; sdo_expect() copies it to last_us_ only
  // when the value matched.
  uint64_t sdo_answer_us_ = 0;
  uint64_t timeline_ms_ = 0;
  std::set<uint16_t> timeline_ids_;
  ScenarioResult result_;
};

}  // namespace

// With an empty source, messages carry only the line number and relative includes are resolved
// from the working directory.
ScenarioResult run_scenario_text(const std::string& text, const ScenarioOptions& options) {
  Runner r(options);
  return r.run(text, "");
}

// An unreadable file gives a result with ok false and no Runner is made, so nothing is started.
// The path is passed on to anchor includes and to name the file in messages.
ScenarioResult run_scenario_file(const std::string& path, const ScenarioOptions& options) {
  std::ifstream f(path);
  if (!f) {
    ScenarioResult r;
    r.message = "cannot read " + path;
    return r;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  Runner r(options);
  return r.run(ss.str(), path);
}

}  // namespace sim
