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
#include <sstream>
#include <vector>

#include "sim/bus.h"

namespace sim {

using fw::host::CanFrame;

namespace {

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Pattern {
  uint16_t id = 0;
  bool any_data = false;
  bool rtr = false;
  uint8_t dlc = 0;
  uint8_t data[8]{};
  bool care[8]{};
  bool matches(const CanFrame& f) const {
    if (f.id != id) return false;
    if (any_data) return true;
    if (f.rtr != rtr || f.dlc != dlc) return false;
    for (unsigned i = 0; i < dlc; ++i) {
      if (care[i] && f.data[i] != data[i]) return false;
    }
    return true;
  }
};

bool parse_number(const std::string& s, uint64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtoull(s.c_str(), &end, 0);
  return *end == '\0';
}

bool parse_pattern(const std::string& s, Pattern& p, bool allow_wildcards) {
  const size_t hash = s.find('#');
  if (hash == std::string::npos || hash == 0 || hash > 3) return false;
  char* end = nullptr;
  const std::string ids = s.substr(0, hash);
  const unsigned long id = std::strtoul(ids.c_str(), &end, 16);
  if (*end != '\0' || id > 0x7FF) return false;
  p.id = static_cast<uint16_t>(id);
  const std::string d = s.substr(hash + 1);
  if (d == "*") {
    p.any_data = allow_wildcards;
    return allow_wildcards;
  }
  if (d == "R") {
    p.rtr = true;
    return true;
  }
  if (d.size() % 2 != 0 || d.size() > 16) return false;
  p.dlc = static_cast<uint8_t>(d.size() / 2);
  for (unsigned i = 0; i < p.dlc; ++i) {
    const std::string b = d.substr(2 * i, 2);
    if (b == "..") {
      if (!allow_wildcards) return false;
      continue;
    }
    const unsigned long v = std::strtoul(b.c_str(), &end, 16);
    if (*end != '\0') return false;
    p.data[i] = static_cast<uint8_t>(v);
    p.care[i] = true;
  }
  return true;
}

CanFrame frame_of(const Pattern& p) {
  CanFrame f{};
  f.id = p.id;
  f.dlc = p.dlc;
  f.rtr = p.rtr;
  for (unsigned i = 0; i < 8; ++i) f.data[i] = p.data[i];
  return f;
}

class Runner {
 public:
  explicit Runner(const ScenarioOptions& o) : opt_(o), defines_(o.defines) {}

  ScenarioResult run(const std::string& text) {
    const double wall0 = wall_seconds();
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
      if (!expand(raw, line)) {
        ok = false;
      } else {
        std::istringstream ws(line);
        std::vector<std::string> w;
        for (std::string x; ws >> x;) w.push_back(x);
        if (!w.empty()) ok = command(w);
      }
      if (!ok) result_.message = "line " + std::to_string(number) + ": " + result_.message;
    }
    result_.ok = ok;
    if (bus_) {
      result_.virtual_us = bus_->now_us();
      result_.frames = bus_->carried().size();
    }
    bus_.reset();
    result_.wall_s = wall_seconds() - wall0;
    return result_;
  }

 private:
  bool fail(const std::string& m) {
    result_.message = m;
    return false;
  }

  bool expand(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '$' && i + 1 < in.size() && in[i + 1] == '{') {
        const size_t close = in.find('}', i);
        if (close == std::string::npos) return fail("unterminated ${");
        const std::string name = in.substr(i + 2, close - i - 2);
        std::string value;
        if (name == "PORT") {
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

  void say(const std::string& s) {
    if (opt_.quiet) return;
    const uint64_t us = bus_ ? bus_->now_us() : 0;
    std::printf("[%6" PRIu64 ".%03" PRIu64 "] %s\n", us / 1000000u, (us / 1000u) % 1000u, s.c_str());
    std::fflush(stdout);
  }

  bool listen(int port) {
    const int p = bus_->listen_socketcand(port);
    if (p < 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    say("socketcand on 127.0.0.1:" + std::to_string(p));
    return true;
  }

  bool ensure_bus() {
    if (bus_) return true;
    bus_ = std::make_unique<Bus>(lines_, slice_us_);
    if (!opt_.trace_file.empty() && !bus_->open_trace(opt_.trace_file)) return fail("cannot write " + opt_.trace_file);
    if (opt_.socketcand_port >= 0 && !listen(opt_.socketcand_port)) return false;
    if (opt_.paced) bus_->set_paced(1.0);
    return true;
  }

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

  bool run_ms(uint64_t ms) {
    if (!bus_->run_for_us(ms * 1000u)) return fail(bus_->error());
    return true;
  }

  // Steps until pred() holds or `ms` of virtual time have passed; pred is tried first.
  template <typename Pred>
  bool wait_for(uint64_t ms, Pred pred) {
    const uint64_t end = bus_->now_us() + ms * 1000u;
    for (;;) {
      if (pred()) return true;
      if (bus_->now_us() >= end) return false;
      if (!bus_->step()) return fail(bus_->error());
    }
  }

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

  bool send_and_wait(unsigned line, const CanFrame& f) {
    bus_->send(line, f);
    bool failed = false;
    const bool sent = wait_for(1000, [&] { return bus_->tester_queued(line) == 0; });
    (void)failed;
    if (!sent) return result_.message.empty() ? fail("the frame was not acknowledged within 1 s") : false;
    return true;
  }

  // An expedited SDO exchange by the tester: request on 0x600 + node, answer on 0x580 + node
  // for the same index and subindex.
  bool sdo(unsigned line, uint16_t node, const CanFrame& request, CanFrame& answer) {
    const size_t from = bus_->carried().size();
    if (!send_and_wait(line, request)) return false;
    Pattern p;
    p.id = static_cast<uint16_t>(0x580u + node);
    p.any_data = true;
    size_t at = 0;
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
    if (answer.data[0] == 0x80) {
      char m[64];
      std::snprintf(m, sizeof m, "SDO abort 0x%08X", answer.data[4] | answer.data[5] << 8 | answer.data[6] << 16 |
                                                          static_cast<uint32_t>(answer.data[7]) << 24);
      return fail(m);
    }
    return true;
  }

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
      if (!board_arg(w[1], b) || !line_arg(w[2], line)) return false;
      bus_->set_connected(b, line, c == "connect");
      say(c + " " + w[1] + " on line " + w[2]);
      return true;
    }
    if (c == "power_cycle" && n == 2) {
      if (!board_arg(w[1], b)) return false;
      bus_->power_cycle(b);
      say("power cycle " + w[1]);
      return true;
    }
    if (c == "listen_only" && n == 2) {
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
      if (!wait_for(n == 4 ? v : 0, [&] { return find(line, p, mark_[line], at); })) {
        return result_.message.empty() ? fail("expected " + w[2] + " on line " + w[1]) : false;
      }
      mark_[line] = at + 1;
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
      for (size_t i = mark_[line]; find(line, p, i, at); i = at + 1) ++k;
      say("count " + w[2] + " on line " + w[1] + ": " + std::to_string(k));
      if (k < lo || k > hi) return fail("count of " + w[2] + " on line " + w[1] + " is " + std::to_string(k));
      return true;
    }
    if ((c == "sdo_read" && (n == 5 || n == 6)) || (c == "sdo_write" && n == 7)) {
      uint64_t node = 0;
      uint64_t index = 0;
      uint64_t sub = 0;
      if (!line_arg(w[1], line) || !parse_number(w[2], node) || node < 1 || node > 127 ||
          !parse_number(w[3], index) || index > 0xFFFF || !parse_number(w[4], sub) || sub > 0xFF) {
        return fail(c + ": bad address");
      }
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
    if (c == "exec" && n >= 2) {
      std::string cmd;
      for (size_t i = 1; i < n; ++i) cmd += (i > 1 ? " " : "") + w[i];
      return exec(cmd);
    }
    if (c == "serve" && n <= 2) {
      if (bus_->socketcand_port() < 0 && !listen(0)) return false;
      bus_->set_paced(1.0);
      const double until = n == 2 && parse_number(w[1], v) ? wall_seconds() + static_cast<double>(v) : 1e300;
      while (wall_seconds() < until) {
        if (!bus_->step()) return fail(bus_->error());
      }
      bus_->set_paced(opt_.paced ? 1.0 : 0.0);
      return true;
    }
    return fail("unknown command or wrong arguments: " + c);
  }

  // The command runs against the live endpoint; the bus runs paced meanwhile.
  bool exec(const std::string& cmd) {
    if (bus_->socketcand_port() < 0 && !listen(0)) return false;
    say("exec " + cmd);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return fail("fork failed");
    if (pid == 0) {
      setenv("PORT", std::to_string(bus_->socketcand_port()).c_str(), 1);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    bus_->set_paced(1.0);
    int status = 0;
    bool ok = true;
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (!bus_->step()) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ok = fail(bus_->error());
        break;
      }
    }
    bus_->set_paced(opt_.paced ? 1.0 : 0.0);
    if (!ok) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return fail("exec: the command failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                  ")");
    }
    return true;
  }

  ScenarioOptions opt_;
  std::map<std::string, std::string> defines_;
  std::unique_ptr<Bus> bus_;
  unsigned lines_ = 2;
  uint64_t slice_us_ = 1000;
  size_t mark_[2] = {0, 0};
  ScenarioResult result_;
};

}  // namespace

ScenarioResult run_scenario_text(const std::string& text, const ScenarioOptions& options) {
  Runner r(options);
  return r.run(text);
}

ScenarioResult run_scenario_file(const std::string& path, const ScenarioOptions& options) {
  std::ifstream f(path);
  if (!f) {
    ScenarioResult r;
    r.message = "cannot read " + path;
    return r;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return run_scenario_text(ss.str(), options);
}

}  // namespace sim
