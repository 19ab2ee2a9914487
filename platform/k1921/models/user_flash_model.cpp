/*
 * Simulates the user flash behind its registers as a memory array, optionally mirrored to a file.
 * A write to FMC goes to start(), which checks the command, latches its address and data and fixes
 * the time it will be done. Nothing happens to the memory until a later register access or reset
 * calls settle(), which finishes the command if its time has come or applies a planned power cut.
 * Polling FCIS moves the virtual clock while a command runs, and so brings that time nearer.
 */
#include "platform/k1921/models/user_flash_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/host/machine.h"
#include "platform/host/vclock.h"

namespace k1921::model {
namespace {
constexpr uint32_t kFma = __builtin_offsetof(UserFlashBlock, FMA);
constexpr uint32_t kFmd = __builtin_offsetof(UserFlashBlock, FMD);
constexpr uint32_t kFmc = __builtin_offsetof(UserFlashBlock, FMC);
constexpr uint32_t kFcis = __builtin_offsetof(UserFlashBlock, FCIS);
constexpr uint32_t kFcic = __builtin_offsetof(UserFlashBlock, FCIC);

unsigned index(UserFlash::Op op) { return static_cast<unsigned>(op); }
}  // namespace

UserFlash::UserFlash(const std::string& backing_file) : self_(std::make_shared<UserFlash*>(this)) {
  mem_.fill(0xFF);
  if (!backing_file.empty()) {
    fd_ = ::open(backing_file.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd_ < 0) {
      std::perror("user flash model: cannot open the backing file");
      std::abort();
    }
    const ssize_t got = ::pread(fd_, mem_.data(), mem_.size(), 0);
    // A new or short file counts as erased beyond its end, and a failed read as erased throughout.
    // The write after it brings the file to full size.
    for (ssize_t i = got < 0 ? 0 : got; i < static_cast<ssize_t>(mem_.size()); ++i) mem_[static_cast<size_t>(i)] = 0xFF;
    write_through(0, kUserFlashSize);
  }
  fw::host::map_model(kUserFlashBase, sizeof(UserFlashBlock), this);
  std::weak_ptr<UserFlash*> weak = self_;
  fw::host::machine().on_reset([weak](fw::host::ResetKind kind) {
    if (auto p = weak.lock()) (*p)->on_reset(kind);
  });
}

UserFlash::~UserFlash() {
  fw::host::unmap_model(this);
  if (fd_ >= 0) ::close(fd_);
}

void UserFlash::set_byte(uint32_t address, uint8_t value) { store(address & 0xFFFFu, value); }

void UserFlash::fill(uint8_t value) {
  mem_.fill(value);
  write_through(0, kUserFlashSize);
}

void UserFlash::fail(Op op, unsigned nth, unsigned count) {
  // Stored as the number of commands to let through first: nth 2 skips one, and nth 0 acts like 1.
  fail_skip_[index(op)] = nth == 0 ? 0 : nth - 1;
  fail_count_[index(op)] = count;
}

void UserFlash::hang(Op op, bool on) {
  hang_[index(op)] = on;
  // A command already hanging has no end time; giving it the present one lets the next settle()
  // complete it.
  if (!on && busy_ && op_ == op && done_at_ == UINT64_MAX) done_at_ = fw::host::clock().now();
}

void UserFlash::cut_power_after(Op op, unsigned nth) { cut_after_[index(op)] = nth; }

void UserFlash::store(uint32_t address, uint8_t value) {
  mem_[address] = value;
  write_through(address, 1);
}

void UserFlash::write_through(uint32_t address, uint32_t length) {
  if (fd_ < 0) return;
  // File offsets equal flash addresses. A short write also aborts, since the file would no longer
  // match the memory.
  if (::pwrite(fd_, mem_.data() + address, length, address) != static_cast<ssize_t>(length)) {
    std::perror("user flash model: cannot write the backing file");
    std::abort();
  }
}

void UserFlash::start(uint32_t command) {
  if (!powered_) {
    status_ = FCIS_ERR;
    return;
  }
  if (busy_ || FMC_KEY::get(command) != FMC_KEY_USERFLASH) return;
  // The whole low half is compared, so two command bits together match no case and the command is
  // dropped before it can use up an injected failure.
  const uint32_t bits = command & 0xFFFFu;
  uint64_t duration = 0;
  switch (bits) {
    case FMC_READ: op_ = Op::read; duration = timing_.read_ticks; break;
    case FMC_WRITE: op_ = Op::write; duration = timing_.write_ticks; break;
    case FMC_PAGE_ERASE: op_ = Op::page_erase; duration = timing_.page_erase_ticks; break;
    case FMC_FULL_ERASE: op_ = Op::full_erase; duration = timing_.full_erase_ticks; break;
    default: return;
  }
  const unsigned k = index(op_);
  op_fails_ = false;
  if (fail_count_[k] > 0) {
    if (fail_skip_[k] > 0) {
      --fail_skip_[k];
    } else {
      --fail_count_[k];
      op_fails_ = true;
    }
  }
  // Latched here, so writes to FMA or FMD while the command runs do not affect it.
  op_address_ = FMA_ADDR::get(fma_);
  op_data_ = static_cast<uint8_t>(FMD_DATA::get(fmd_in_));
  busy_ = true;
  started_at_ = fw::host::clock().now();
  done_at_ = hang_[k] ? UINT64_MAX : started_at_ + duration;
}

void UserFlash::complete() {
  busy_ = false;
  // A failed command leaves the memory alone, is not counted and does not bring a planned power
  // cut closer.
  if (op_fails_) {
    status_ |= FCIS_ERR;
    return;
  }
  switch (op_) {
    case Op::read:
      fmd_out_ = mem_[op_address_];
      break;
    case Op::write:
      store(op_address_, static_cast<uint8_t>(mem_[op_address_] & op_data_));
      break;
    case Op::page_erase: {
      // Clears the offset within the page: with 256-byte pages, address 6477 gives 6400.
      const uint32_t first = op_address_ & ~(kUserFlashPageSize - 1u);
      for (uint32_t a = first; a < first + kUserFlashPageSize; ++a) mem_[a] = static_cast<uint8_t>(0xFFu & ~worn_[a]);
      write_through(first, kUserFlashPageSize);
      ++page_erases_[first / kUserFlashPageSize];
      break;
    }
    case Op::full_erase:
      for (uint32_t a = 0; a < kUserFlashSize; ++a) mem_[a] = static_cast<uint8_t>(0xFFu & ~worn_[a]);
      write_through(0, kUserFlashSize);
      break;
  }
  status_ |= FCIS_OP;
  const unsigned k = index(op_);
  ++counts_[k];
  // Checked after the memory has changed, so the command that triggers the cut is itself complete.
  // A count of 0 means no cut is planned.
  if (cut_after_[k] > 0 && --cut_after_[k] == 0) powered_ = false;
}

void UserFlash::settle() {
  const uint64_t now = fw::host::clock().now();
  // Completion is looked at before the cut, because one poll can step past both times. Done at 100
  // and cut at 150 completes; done at 150 and cut at 100 is torn instead.
  if (busy_ && now >= done_at_ && done_at_ <= cut_at_) complete();
  if (powered_ && now >= cut_at_) {
    if (busy_) tear(cut_at_);
    busy_ = false;
    powered_ = false;
    cut_at_ = UINT64_MAX;
  }
}

void UserFlash::tear(uint64_t at) {
  if (op_fails_) return;
  if (op_ == Op::page_erase) {
    const uint64_t span = done_at_ - started_at_;
    // The share of the page erased grows with time: cut halfway through, a 256-byte page has its
    // first 128 bytes erased. The test for 0 avoids a division by zero.
    const uint64_t part = span == 0 ? kUserFlashPageSize : (at - started_at_) * kUserFlashPageSize / span;
    const uint32_t first = op_address_ & ~(kUserFlashPageSize - 1u);
    for (uint32_t a = first; a < first + part && a < first + kUserFlashPageSize; ++a) {
      mem_[a] = static_cast<uint8_t>(0xFFu & ~worn_[a]);
    }
    write_through(first, kUserFlashPageSize);
  } else if (op_ == Op::write) {
    // Of the bits due to go from 1 to 0, only those in the low half get there: writing 0x3C over
    // 0xFF should clear 0xC3, clears 0x03 and leaves 0xFC.
    const uint8_t to_clear = static_cast<uint8_t>(mem_[op_address_] & ~op_data_);
    store(op_address_, static_cast<uint8_t>(mem_[op_address_] & ~(to_clear & 0x0Fu)));
  }
}

uint32_t UserFlash::reg_read(uint32_t offset, unsigned) {
  settle();
  switch (offset) {
    case kFma: return fma_;
    case kFmd: return fmd_out_;
    case kFcis:
      ++polls_;
      if (!powered_) return FCIS_ERR;
      // The clock moves after settle() has run, so this poll still reports busy and the next one
      // can see the end. 20 ticks at 10 per poll read busy twice.
      if (busy_) fw::host::clock().advance(timing_.poll_ticks);
      return status_;
    default: return 0;
  }
}

void UserFlash::reg_write(uint32_t offset, uint32_t value, unsigned) {
  settle();
  switch (offset) {
    case kFma: fma_ = value; break;
    case kFmd: fmd_in_ = value; break;
    case kFmc: start(value); break;
    case kFcic: status_ &= ~(value & FCIC_CLEAR_ALL); break;
    default: break;
  }
}

void UserFlash::on_reset(fw::host::ResetKind kind) {
  // A command whose time had already come still takes effect; one still running is then dropped.
  settle();
  busy_ = false;
  fma_ = fmd_in_ = fmd_out_ = status_ = 0;
  if (kind == fw::host::ResetKind::power) {
    powered_ = true;
    // Plans for a cut end with the power reset, while injected failures, hangs and worn bits stay
    // in force.
    cut_after_ = {};
    cut_at_ = UINT64_MAX;
  }
}

}  // namespace k1921::model
