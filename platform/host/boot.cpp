/*
 * Runs each boot of an image in a forked child and steers it over a socket pair. The test side
 * grants a time horizon and blocks; the boot side advances its own clock and reports back once it
 * reaches the horizon, resets or halts. Between grants the boot sits in a message loop where it
 * can run functions for the test. Memory that must outlive a child is mapped shared before the
 * fork, so both sides see it at the same addresses.
 */
#include "platform/host/boot.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/core/fw_main.h"
#include "platform/host/machine.h"
#include "platform/host/nvic_model.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

namespace fw::host {
namespace {

// --- Non-volatile arena, shared by the test process and every boot --------------------------

constexpr size_t kArenaSize = 256u << 20;
constexpr unsigned kMaxRegions = 32;
struct ArenaHeader {
  struct Entry {
    char name[48];
    uint32_t offset;
    uint32_t size;
  } entries[kMaxRegions];
  uint32_t count;
  uint32_t next;
};

// The mapping is made on the first call and kept. That call has to happen in the test process
// before a fork, as a mapping first made in a child would be lost with it.
uint8_t* arena() {
  static uint8_t* base = [] {
    void* p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("boot: cannot map the non-volatile arena");
      std::abort();
    }
    auto* h = static_cast<ArenaHeader*>(p);
    // Anonymous memory starts zeroed, so count is already 0. The first region starts on the page
    // after the header: 1800 bytes round up to 4096.
    h->next = (sizeof(ArenaHeader) + 4095u) & ~4095u;
    return static_cast<uint8_t*>(p);
  }();
  return base;
}

// --- Messages between the test process and a boot ----------------------------------------

enum Op : uint32_t { RUN_UNTIL = 1, CALL, QUIT, STOPPED, CALL_DONE, RESET, HALTED };
// One fixed-size record serves both directions. A raw function address in fn works because the
// child is a fork with the same code layout.
struct Msg {
  uint32_t op;
  uint32_t len;
  uint64_t value;
  uint64_t fn;
  uint8_t data[240];
};

// A sequenced-packet socket keeps record boundaries, so a message arrives whole. MSG_NOSIGNAL
// turns a vanished peer into a false result instead of a SIGPIPE.
bool send_msg(int fd, const Msg& m) { return ::send(fd, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m); }

bool recv_msg(int fd, Msg& m) { return ::recv(fd, &m, sizeof m, 0) == static_cast<ssize_t>(sizeof m); }

// --- The boot side ----------------------------------------------------------------------

struct BootSide {
  bool active = false;
  int fd = -1;
  // Tick up to which the test has granted time; the boot stops at the first check at or after it.
  uint64_t horizon = 0;
  uint64_t pass_ticks = 1000;
};
BootSide g_side;

void reply(uint32_t op) {
  Msg m{};
  m.op = op;
  m.value = clock().now();
  // Without a test to answer to, the child ends. _exit() skips the exit handlers and stdio buffers
  // inherited from the test process.
  if (!send_msg(g_side.fd, m)) _exit(3);
}

// Serves the test until it grants time beyond now.
void stop_here() {
  reply(STOPPED);
  for (;;) {
    Msg m{};
    if (!recv_msg(g_side.fd, m)) _exit(3);
    switch (m.op) {
      case RUN_UNTIL:
        g_side.horizon = m.value;
        if (g_side.horizon > clock().now()) return;
        // A grant that is not beyond the current time still gets an answer, since run_until()
        // waits for one per request.
        reply(STOPPED);
        break;
      case CALL: {
        // The function edits the message's own data, so sending the same message back returns the
        // result.
        reinterpret_cast<void (*)(void*)>(m.fn)(m.data);
        m.op = CALL_DONE;
        if (!send_msg(g_side.fd, m)) _exit(3);
        break;
      }
      default:
        _exit(0);
    }
  }
}

// Time is compared only at these checks, so a boot can overshoot: with passes of 1000 ticks from 0
// and a horizon of 1500, it stops at 2000.
void maybe_stop() {
  if (clock().now() >= g_side.horizon) stop_here();
}

[[noreturn]] void halted() {
  // The image has left the application (main returned, or it jumped into another program):
  // the chip no longer runs this image, but the test may still look at its memory.
  reply(HALTED);
  for (;;) {
    Msg m{};
    if (!recv_msg(g_side.fd, m)) _exit(3);
    if (m.op == RUN_UNTIL) {
      // The clock no longer moves here, so each further grant gets the same tick back.
      reply(HALTED);
    } else if (m.op == CALL) {
      reinterpret_cast<void (*)(void*)>(m.fn)(m.data);
      m.op = CALL_DONE;
      if (!send_msg(g_side.fd, m)) _exit(3);
    } else {
      _exit(0);
    }
  }
}

}  // namespace

uint8_t* nv_region(const char* name, uint32_t size) {
  uint8_t* base = arena();
  auto* h = reinterpret_cast<ArenaHeader*>(base);
  for (uint32_t i = 0; i < h->count; ++i) {
    if (std::strncmp(h->entries[i].name, name, sizeof h->entries[i].name) == 0) {
      if (h->entries[i].size < size) {
        std::fprintf(stderr, "boot: non-volatile region %s asked larger than created\n", name);
        std::abort();
      }
      return base + h->entries[i].offset;
    }
  }
  // Regions occupy whole pages: a request for 5000 bytes reserves 8192, while the entry records
  // 5000 as the limit for later requests.
  const uint32_t need = (size + 4095u) & ~4095u;
  if (h->count == kMaxRegions || h->next + need > kArenaSize) {
    std::fprintf(stderr, "boot: no room for non-volatile region %s\n", name);
    std::abort();
  }
  auto& e = h->entries[h->count++];
  // The copy leaves the last byte untouched, and the zeroed arena makes it the terminator.
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.offset = h->next;
  e.size = size;
  h->next += need;
  return base + e.offset;
}

bool in_boot() { return g_side.active; }

// Charges virtual time for each pass, so an image that merely polls in a loop still reaches its
// horizon. In the test process this does nothing.
void background_pass() {
  if (!g_side.active) return;
  clock().advance(g_side.pass_ticks);
  maybe_stop();
}

void boot_wait_for_interrupt() {
  const uint64_t next = clock().next_event();
  // Sleep never skips past the horizon: at tick 5000 with an event at 9000 and a horizon of 7000,
  // the clock goes to 7000 and the boot stops there. The caller may therefore wake before the
  // event.
  const uint64_t target = next < g_side.horizon ? next : g_side.horizon;
  if (target > clock().now()) {
    clock().advance_to(target);
  } else {
    // With nothing later to advance to, one pass is charged, so a sleep loop cannot spin with time
    // standing still.
    clock().advance(g_side.pass_ticks);
  }
  maybe_stop();
}

// --- The test side ----------------------------------------------------------------------

Boot::Boot(int (*image_main)(), const BootConfig& config) : image_main_(image_main), config_(config) {
  // Mapped before the first fork, so that all boots inherit the same shared pages.
  arena();
  // The chip's RAM is shared with the boots, so what a software reset keeps is seen by the next.
  void* ram = mmap(chip_memory(config_.ram_base), config_.ram_size, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (ram == MAP_FAILED) {
    std::perror("boot: cannot share the chip RAM");
    std::abort();
  }
  start_boot();
}

Boot::~Boot() { end_boot(); }

void Boot::start_boot() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
    std::perror("boot: socketpair");
    std::abort();
  }
  // Output still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("boot: fork");
    std::abort();
  }
  if (pid == 0) {
    ::close(sv[0]);
    // The new boot takes over the time reached by the previous one, so virtual time runs on across
    // resets and power cycles.
    g_side = BootSide{true, sv[1], now_, config_.pass_ticks};
    clock().restart();
    clock().set_hz(config_.core_hz);
    clock().advance_to(now_);
    // The child inherits whatever models and hooks the test process had; they are dropped before
    // setup() creates this boot's own.
    unmap_all_models();
    machine().clear_hooks();
    machine().set_ram(config_.ram_base, config_.ram_size);
    machine().set_boot_reset_handler([] {
      reply(RESET);
      _exit(0);
    });
    machine().set_boot_halt_handler([] { halted(); });
    nvic().reset();
    if (config_.setup) config_.setup();
    stop_here();  // the test may look before the first instruction
    image_main_();
    halted();
  }
  ::close(sv[1]);
  pid_ = pid;
  fd_ = sv[0];
  ++boots_;
  // The first message has to be the STOPPED sent just before image_main_(); a reset or halt during
  // setup is treated as fatal.
  if (wait_stop() != BootState::stopped) {
    std::fprintf(stderr, "boot: the boot did not come up\n");
    std::abort();
  }
}

void Boot::end_boot() {
  // Makes repeated calls harmless, for example the destructor after a timeout has already ended
  // the boot.
  if (pid_ <= 0) return;
  Msg m{};
  m.op = QUIT;
  send_msg(fd_, m);
  // A boot told to quit exits at once; give it a moment (profilers write their data at exit),
  // then stop it hard.
  bool gone = false;
  // Up to 200 polls with 1 ms sleeps give about 0.2 s before the kill; waitpid() also reaps the
  // child.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!gone) ::usleep(1000);
  }
  if (!gone) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(fd_);
  pid_ = -1;
  fd_ = -1;
}

// The timeout is in real time, not virtual. A timeout or closed socket ends the boot, after which
// run_until() returns failed straight away.
BootState Boot::wait_stop() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(config_.wall_timeout_ms)) <= 0) {
      std::fprintf(stderr, "boot: no answer within %u ms\n", config_.wall_timeout_ms);
      end_boot();
      return BootState::failed;
    }
    Msg m{};
    if (!recv_msg(fd_, m)) {
      end_boot();
      return BootState::failed;
    }
    // The boot's own clock is authoritative and may be past the tick that was asked for.
    now_ = m.value;
    switch (m.op) {
      case STOPPED:
        return BootState::stopped;
      case RESET:
        return BootState::reset;
      case HALTED:
        return BootState::halted;
      default:
        break;
    }
  }
}

BootState Boot::run_until(uint64_t tick) {
  for (;;) {
    if (pid_ <= 0) return BootState::failed;
    Msg m{};
    m.op = RUN_UNTIL;
    m.value = tick;
    if (!send_msg(fd_, m)) return BootState::failed;
    const BootState s = wait_stop();
    if (s != BootState::reset) return s;
    // The image reset itself: the next boot starts at once, RAM at fixed addresses kept.
    ::waitpid(pid_, nullptr, 0);
    ::close(fd_);
    pid_ = -1;
    // The loop then grants the same tick again: after a reset at 3000 on the way to 10000, the new
    // boot starts at 3000 and runs on to 10000. Callers thus never get the reset state back.
    start_boot();
  }
}

void Boot::power_cycle() {
  end_boot();
  // RAM is cleared between the two boots, when no child is using it; the non-volatile arena keeps
  // its contents.
  clear_chip_memory(config_.ram_base, config_.ram_size);
  start_boot();
}

void Boot::software_reset() {
  end_boot();
  start_boot();
}

void Boot::read_memory(void* dst, const void* src, size_t n) const {
  iovec local{dst, n};
  iovec remote{const_cast<void*>(src), n};
  // Source addresses are taken from the test process and are valid in the boot because it was
  // forked from it. A partial transfer counts as failure.
  if (process_vm_readv(pid_, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) {
    std::perror("boot: cannot read the boot's memory");
    std::abort();
  }
}

void Boot::write_memory(void* dst, const void* src, size_t n) {
  iovec local{const_cast<void*>(src), n};
  iovec remote{dst, n};
  if (process_vm_writev(pid_, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) {
    std::perror("boot: cannot write the boot's memory");
    std::abort();
  }
}

// The argument block is both input and output and must fit the 240 data bytes, which Boot::call()
// checks at compile time. The boot must be waiting for messages.
void Boot::call_raw(void (*fn)(void*), void* arg, size_t n) {
  Msg m{};
  m.op = CALL;
  m.fn = reinterpret_cast<uint64_t>(fn);
  m.len = static_cast<uint32_t>(n);
  std::memcpy(m.data, arg, n);
  if (!send_msg(fd_, m)) {
    std::fprintf(stderr, "boot: call failed\n");
    std::abort();
  }
  Msg r{};
  pollfd p{fd_, POLLIN, 0};
  // An answer other than CALL_DONE also aborts, such as a RESET when the called function resets
  // the image.
  if (::poll(&p, 1, static_cast<int>(config_.wall_timeout_ms)) <= 0 || !recv_msg(fd_, r) || r.op != CALL_DONE) {
    std::fprintf(stderr, "boot: call got no answer\n");
    std::abort();
  }
  std::memcpy(arg, r.data, n);
}

}  // namespace fw::host
