#pragma once
// Host model of the K1921 user flash (NT_USERFLASH): 64 KB in 256 pages of 256 bytes, erased
// to 0xFF, programming that can only clear bits, commands that take virtual time, injectable
// failures and a power cut. The contents survive both kinds of reset, and can be kept in a
// file so that a simulated board keeps its parameters from one run to the next.
//
// Choices of the model, where the documentation leaves the behaviour open:
// - A command starts when FMC is written with the key 0xA442 and exactly one command bit; any
//   other FMC value, and a command while one is running, is ignored.
// - A command completes its timing() duration after it started (read, byte program, page erase, full
//   erase each have their own duration); completion sets FCIS.OP, a failure FCIS.ERR instead.
//   A failed command changes nothing.
// - Every read of FCIS that finds the command still running costs timing().poll_ticks of
//   virtual time, so a firmware poll loop advances the clock: a command of duration
//   n * poll_ticks reads busy exactly n times.
// - FMD reads the byte fetched by the last read command; FMA uses bits 0-15.
// - A byte program stores old & new; a page erase sets the page to 0xFF, except bits a test has
//   marked as worn (stuck at 0).
// - A power cut, armed to fall after the nth completed command of a kind, leaves the flash as
//   it was at that instant; until the next power cycle the model ignores every command and
//   reports errors, so that the code still running on the host after the cut ends at once and
//   changes nothing. A software reset does not restore power.
// - A power cut can also fall at an instant of virtual time. A command running then is torn:
//   a page erase has set the part of the page its elapsed time covers to 0xFF (from the
//   page's start) and left the rest; a byte program has cleared the low half of the bits it
//   was to clear; a read or a full erase changes nothing.
// - A reset (either kind) abandons a command still running (it does not take effect) and
//   clears FMA, FMD and the status.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/machine.h"
#include "platform/host/reg_bus.h"
#include "platform/k1921/user_flash.h"

namespace k1921::model {

class UserFlash : public fw::host::RegModel {
 public:
  enum class Op : uint8_t { read, write, page_erase, full_erase };
  static constexpr unsigned kOps = 4;

  struct Timing {
    uint64_t poll_ticks = 10;           // one status read of the firmware's loop: 0.1 us at 100 MHz
    uint64_t read_ticks = 20;           // byte read: 0.2 us
    uint64_t write_ticks = 2000;        // byte program: 20 us (200 busy polls)
    uint64_t page_erase_ticks = 100000;  // page erase: 1 ms
    uint64_t full_erase_ticks = 2000000; // full erase: 20 ms
  };

  // With a path, the contents are loaded from that file (a missing or short file reads as
  // erased) and every change is written through to it.
  explicit UserFlash(const std::string& backing_file = {});
  ~UserFlash();
  UserFlash(const UserFlash&) = delete;
  UserFlash& operator=(const UserFlash&) = delete;

  // Contents, for tests and tools (no virtual time, no counters).
  uint8_t byte(uint32_t address) const { return mem_[address & 0xFFFFu]; }
  void set_byte(uint32_t address, uint8_t value);
  void fill(uint8_t value);
  const std::array<uint8_t, kUserFlashSize>& contents() const { return mem_; }
  // Bits that no erase sets any more (a worn cell).
  void wear(uint32_t address, uint8_t stuck_at_zero) { worn_[address & 0xFFFFu] |= stuck_at_zero; }

  Timing& timing() { return timing_; }

  // The nth next command of kind op (1 = the very next) fails with FCIS.ERR; count commands in
  // a row fail.
  void fail(Op op, unsigned nth = 1, unsigned count = 1);
  // Commands of kind op never complete (status stays busy); cleared with false, a command
  // hanging at that moment completes at once.
  void hang(Op op, bool on = true);
  // The power fails right after the nth next completed command of kind op.
  void cut_power_after(Op op, unsigned nth);
  // The power fails at virtual time `tick` (checked at every register access from then on).
  void cut_power_at(uint64_t tick) { cut_at_ = tick; }
  bool powered() const { return powered_; }


  // Completed commands of each kind since construction.
  uint32_t count(Op op) const { return counts_[static_cast<unsigned>(op)]; }
  uint32_t page_erases(uint32_t page) const { return page_erases_[page & 0xFFu]; }
  uint32_t status_polls() const { return polls_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  void settle();
  void tear(uint64_t at);
  void start(uint32_t command);
  void complete();
  void on_reset(fw::host::ResetKind kind);
  void store(uint32_t address, uint8_t value);
  void write_through(uint32_t address, uint32_t length);

  std::array<uint8_t, kUserFlashSize> mem_;
  std::array<uint8_t, kUserFlashSize> worn_{};
  Timing timing_;
  uint32_t fma_ = 0;
  uint32_t fmd_in_ = 0;
  uint32_t fmd_out_ = 0;
  uint32_t status_ = 0;
  bool busy_ = false;
  Op op_ = Op::read;
  uint32_t op_address_ = 0;
  uint8_t op_data_ = 0;
  bool op_fails_ = false;
  uint64_t done_at_ = 0;
  bool powered_ = true;
  std::array<bool, kOps> hang_{};
  std::array<unsigned, kOps> fail_skip_{};   // commands to let pass before failing
  std::array<unsigned, kOps> fail_count_{};  // commands to fail after that
  std::array<unsigned, kOps> cut_after_{};   // 0: not armed
  uint64_t cut_at_ = UINT64_MAX;
  uint64_t started_at_ = 0;
  std::array<uint32_t, kOps> counts_{};
  std::array<uint32_t, kUserFlashPages> page_erases_{};
  uint32_t polls_ = 0;
  int fd_ = -1;
  // Shared with the reset hook, which the machine keeps after this model is gone.
  std::shared_ptr<UserFlash*> self_;
};

}  // namespace k1921::model
