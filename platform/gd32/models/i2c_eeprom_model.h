#pragma once
// Host model of the GD32F405's I2C1 controller as a bus master, with a 24LC256 serial EEPROM
// (32 KB, 64-byte pages, two address bytes, device address 0xA0) on its bus.
//
// Choices of the model:
// - Timing: a bit takes 10 us (100 kHz), an address or data byte with its acknowledge 9 bits;
//   a start or stop condition takes one bit. Every STAT0 or CTL0 read costs kPollTicks (or what
//   a test sets) of virtual time, so the driver's bounded polls (5001 of them) last longer than
//   a byte.
// - Start (CTL0.START): SBSEND and STAT1.MASTER/I2CBSY are set after one bit time, START
//   clears. SBSEND is cleared by the DATA write of the address that follows. Stop (CTL0.STOP):
//   STOP clears and the bus is free after one bit time.
// - Address: after 9 bit times ADDSEND is set (STAT1.TR for a write address) if the EEPROM is
//   present, not in its write cycle and no refusal was injected; else AERR is set. ADDSEND is
//   cleared by a STAT0 read followed by a STAT1 read; a transmitter then finds TBE set.
// - Transmit: a DATA write clears TBE; after 9 bit times the EEPROM has the byte (BTC and TBE
//   set). The first two bytes after a write address are the memory address (bit 15 ignored);
//   the others go into the page buffer, wrapping inside the 64-byte page. A stop after at
//   least one data byte starts the write cycle (kWriteCycleUs), at whose start the buffered
//   bytes are in the memory; a repeated start drops them, as the device does. A power cut
//   armed for a write cycle leaves its bytes half written (cut_power_in_page_write).
// - Receive: after ADDSEND is cleared, and after each DATA read that followed an acknowledged
//   byte, the next byte arrives 9 bit times later (RBNE); CTL0.ACKEN at its arrival decides
//   whether it is acknowledged (more bytes follow) or not. The address pointer advances per
//   byte and wraps at 32 KB.
// - Contents persist in the named non-volatile region "gd32.eeprom" (shared by the boots of a
//   run) unless the test gives its own storage.
#include <cstdint>
#include <vector>

#include "platform/gd32/models/system_model.h"
#include "platform/host/reg_bus.h"
#include "platform/host/vclock.h"

namespace gd32::model {

class I2cEeprom : public fw::host::RegModel {
 public:
  static constexpr uint32_t kSize = 32768;
  static constexpr uint32_t kPage = 64;
  static constexpr uint64_t kPollTicks = 20;
  static constexpr uint32_t kBitUs = 10;
  static constexpr uint32_t kWriteCycleUs = 5000;

  explicit I2cEeprom(System& sys, uint8_t* storage = nullptr);
  ~I2cEeprom();
  I2cEeprom(const I2cEeprom&) = delete;
  I2cEeprom& operator=(const I2cEeprom&) = delete;

  // Test controls.
  void set_present(bool p) { present_ = p; }
  // The power fails during the nth next page write cycle: those bytes are left half written,
  // and the device is absent until set_present(true) (the next power-up).
  void cut_power_in_page_write(unsigned nth) { cut_after_ = nth; }
  // Virtual time a status read costs (kPollTicks unless a test runs many transfers faster).
  void set_poll_ticks(uint64_t t) { poll_ticks_ = t; }
  void refuse_next_addresses(unsigned n) { refuse_ = n; }
  uint8_t* memory() { return mem_; }

  struct PageWrite {
    uint32_t address;
    uint32_t count;
    bool operator==(const PageWrite&) const = default;
  };
  const std::vector<PageWrite>& page_writes() const { return writes_; }
  void clear_log() { writes_.clear(); }
  uint32_t starts() const { return starts_; }
  uint32_t nacked_addresses() const { return nacked_; }
  bool last_read_byte_acknowledged() const { return last_ack_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

 private:
  enum class Phase { idle, start, address, tx, rx };
  uint64_t bits(uint32_t n) const;
  void reset();
  void cancel_events();
  void schedule(uint64_t delay, fw::host::VClock::Callback cb);
  void do_start();
  void do_stop();
  void address_done(uint8_t byte);
  void data_done(uint8_t byte);
  void deliver();
  bool write_cycle_busy() const;

  System& sys_;
  uint8_t* mem_;
  uint32_t ctl0_ = 0, ctl1_ = 0, saddr0_ = 0, stat0_ = 0, ckcfg_ = 0, rt_ = 0, data_ = 0;
  bool master_ = false, busy_ = false, tr_ = false;
  bool stat0_seen_addsend_ = false;
  Phase phase_ = Phase::idle;
  // EEPROM side.
  bool present_ = true;
  unsigned cut_after_ = 0;
  uint64_t poll_ticks_ = kPollTicks;
  unsigned refuse_ = 0;
  unsigned rx_count_ = 0;  // bytes received since the write address
  uint16_t pointer_ = 0;
  uint8_t page_[kPage] = {};
  bool page_used_[kPage] = {};
  uint32_t page_base_ = 0, page_first_ = 0, page_bytes_ = 0;
  uint64_t cycle_end_ = 0;
  bool acked_ = false, last_ack_ = false;
  std::vector<PageWrite> writes_;
  std::vector<fw::host::VClock::EventId> events_;
  uint32_t starts_ = 0, nacked_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
