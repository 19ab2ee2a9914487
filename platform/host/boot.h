#pragma once
// Runs an image on the host the way a board runs it: from its entry, forever, one boot after
// the other. Each boot is a child process forked from the test before the image ever ran, so a
// reset restarts the image with its RAM as the start-up code leaves it (initialised data back
// to its initial values, the rest zero); the test process keeps the parts that survive:
//   - non-volatile stores (parameter flash, EEPROM, card images) live in nv_region()s,
//     shared with every boot;
//   - the chip RAM at fixed addresses (fw::fixed_ram) survives a software reset and is
//     cleared by a power cycle, as on the chip.
// The boot advances virtual time itself, in lock-step with the test: it runs until the time
// the test grants, then stops at its next background pass (or sleep) until told to go on.
// While it is stopped the test reads and writes the image's variables (the same addresses in
// both processes) and can run a function inside the boot, for example to inject a CAN frame.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace fw::host {

// A named non-volatile area shared by all boots (created on first use, zero-filled).
uint8_t* nv_region(const char* name, uint32_t size);

struct BootConfig {
  uint32_t core_hz = 100000000u;
  uint64_t pass_ticks = 1000;  // virtual cost of one background pass
  uint32_t ram_base = 0x20000000u;
  uint32_t ram_size = 0x30000u;
  void (*setup)() = nullptr;   // runs in each boot before the image: creates the chip's models
  uint32_t wall_timeout_ms = 60000;  // a boot that does not stop in this time is a failure
};

enum class BootState { stopped, reset, halted, failed };

class Boot {
 public:
  Boot(int (*image_main)(), const BootConfig& config);
  ~Boot();
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;

  // Runs until virtual time `tick` (or until the image resets itself, which starts the next
  // boot at once and goes on running it).
  BootState run_until(uint64_t tick);
  BootState run_for_ms(uint64_t ms) { return run_until(now_ + ms * (config_.core_hz / 1000u)); }
  uint64_t now() const { return now_; }
  uint64_t ms() const { return now_ / (config_.core_hz / 1000u); }
  uint32_t boots() const { return boots_; }

  void power_cycle();
  void software_reset();

  // The boot's copy of a firmware variable.
  template <typename T>
  std::remove_cv_t<T> peek(const T& var) const {
    using V = std::remove_cv_t<T>;
    static_assert(std::is_trivially_copyable_v<V>);
    V v;
    read_memory(&v, const_cast<const V*>(&var), sizeof(V));
    return v;
  }
  template <typename T>
  void poke(T& var, const std::remove_cv_t<T>& value) {
    using V = std::remove_cv_t<T>;
    static_assert(std::is_trivially_copyable_v<V>);
    write_memory(const_cast<V*>(&var), &value, sizeof(V));
  }
  // Runs fn(arg) inside the stopped boot and returns the argument as fn left it.
  template <typename A>
  A call(void (*fn)(A&), A arg) {
    using Fn = void (*)(A&);
    static_assert(std::is_trivially_copyable_v<A> && sizeof(Fn) + sizeof(A) <= 240);
    uint8_t buf[sizeof(Fn) + sizeof(A)];
    std::memcpy(buf, &fn, sizeof(Fn));
    std::memcpy(buf + sizeof(Fn), &arg, sizeof(A));
    call_raw(&trampoline<A>, buf, sizeof buf);
    std::memcpy(&arg, buf + sizeof(Fn), sizeof(A));
    return arg;
  }

 private:
  void start_boot();
  void end_boot();
  BootState wait_stop();
  void read_memory(void* dst, const void* src, size_t n) const;
  void write_memory(void* dst, const void* src, size_t n);
  void call_raw(void (*fn)(void*), void* arg, size_t n);
  template <typename A>
  static void trampoline(void* buf) {
    void (*fn)(A&);
    A a;
    std::memcpy(&fn, buf, sizeof fn);
    std::memcpy(&a, static_cast<uint8_t*>(buf) + sizeof fn, sizeof(A));
    fn(a);
    std::memcpy(static_cast<uint8_t*>(buf) + sizeof fn, &a, sizeof(A));
  }

  int (*image_main_)();
  BootConfig config_;
  pid_t pid_ = -1;
  int fd_ = -1;
  uint64_t now_ = 0;
  uint32_t boots_ = 0;
};

// In a boot: true while a boot runner drives this process.
bool in_boot();

}  // namespace fw::host
