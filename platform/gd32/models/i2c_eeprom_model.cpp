/*
 * Plays an I2C master controller and the EEPROM behind it as one state machine driven by register
 * accesses and virtual time. A write to CTL0 or DATA schedules an event, and the event later
 * changes phase_ and the STAT0 flags that the driver polls. Written bytes gather in a page buffer
 * and reach mem_ at the stop condition. Reads take bytes from mem_ at pointer_, which survives a
 * repeated start, so a driver can write an address and then read from it.
 */
#include "platform/gd32/models/i2c_eeprom_model.h"

#include <cstring>

#include "platform/gd32/i2c.h"
#include "platform/gd32/rcu.h"
#include "platform/host/boot.h"
#include "platform/host/machine.h"

namespace gd32::model {

namespace {
fw::host::VClock& clk() { return fw::host::clock(); }
}  // namespace

I2cEeprom::I2cEeprom(System& sys, uint8_t* storage)
    : sys_(sys), mem_(storage ? storage : fw::host::nv_region("gd32.eeprom", kSize)) {
  fw::host::map_model(kI2C1, 0x400, this);
  sys_.on_periph_reset(RCU_I2C1RST, [this] { reset(); });
  on_machine_reset(alive_, [this](bool) { reset(); });
}

I2cEeprom::~I2cEeprom() {
  *alive_ = false;
  // Pending callbacks capture this, so they must be gone before the object is.
  cancel_events();
  fw::host::unmap_model(this);
}

// Converts bit times to clock ticks: at 200 MHz, 9 bits are 9 * 10 * 200 = 18000 ticks. The clock
// rate is cut to whole MHz first.
uint64_t I2cEeprom::bits(uint32_t n) const { return static_cast<uint64_t>(n) * kBitUs * (clk().hz() / 1000000u); }

void I2cEeprom::cancel_events() {
  for (auto id : events_) clk().cancel(id);
  events_.clear();
}

// Ids stay in the list after their events fire, so it is trimmed here: with 33 held, 16 go and the
// new one makes 18. A dropped id can no longer be cancelled.
void I2cEeprom::schedule(uint64_t delay, fw::host::VClock::Callback cb) {
  // Each event lies at most nine bit times ahead, so the oldest of a long list have fired.
  if (events_.size() > 32) events_.erase(events_.begin(), events_.begin() + 16);
  events_.push_back(clk().schedule_in(delay, std::move(cb)));
}

// Resets the controller and drops a half-received page. The memory, its address pointer and a
// running write cycle belong to the EEPROM and go on. Events are cancelled first, or a byte still
// on the wire would complete in the fresh state.
void I2cEeprom::reset() {
  cancel_events();
  ctl0_ = ctl1_ = saddr0_ = stat0_ = ckcfg_ = rt_ = data_ = 0;
  master_ = busy_ = tr_ = stat0_seen_addsend_ = false;
  phase_ = Phase::idle;
  rx_count_ = 0;
  page_bytes_ = 0;
}

bool I2cEeprom::write_cycle_busy() const { return clk().now() < cycle_end_; }

void I2cEeprom::do_start() {
  ctl0_ &= ~I2C_CTL0_START::mask;
  stat0_ &= ~(I2C_STAT0_TBE::mask | I2C_STAT0_BTC::mask | I2C_STAT0_RBNE::mask);
  stat0_ |= I2C_STAT0_SBSEND::mask;
  master_ = busy_ = true;
  phase_ = Phase::start;
  ++starts_;
  // A repeated start ends a write transfer without programming it.
  page_bytes_ = 0;
  rx_count_ = 0;
}

void I2cEeprom::do_stop() {
  ctl0_ &= ~I2C_CTL0_STOP::mask;
  stat0_ &= ~(I2C_STAT0_TBE::mask | I2C_STAT0_BTC::mask);
  master_ = busy_ = tr_ = false;
  phase_ = Phase::idle;
  // A stop after just the two address bytes has no data to program and starts no write cycle.
  if (page_bytes_ > 0 && present_) {
    // The power fails in this write cycle: its bytes are left half programmed (low nibble
    // new, high nibble erased) and the device answers no more.
    const bool torn = cut_after_ > 0 && --cut_after_ == 0;
    for (uint32_t i = 0; i < kPage; ++i) {
      // Offsets that received no byte keep their old contents. A torn 0x5A is stored as 0xFA.
      if (page_used_[i]) mem_[page_base_ + i] = torn ? static_cast<uint8_t>(0xF0u | (page_[i] & 0x0Fu)) : page_[i];
    }
    if (torn) present_ = false;
    // The count is of bytes sent, not cells changed: 70 bytes in one page are logged as 70, though
    // the last 6 overwrote earlier ones.
    writes_.push_back({page_base_ + page_first_, page_bytes_});
    cycle_end_ = clk().now() + static_cast<uint64_t>(kWriteCycleUs) * (clk().hz() / 1000000u);
  }
  page_bytes_ = 0;
  rx_count_ = 0;
}

void I2cEeprom::address_done(uint8_t byte) {
  const bool ok = present_ && (byte & 0xFEu) == 0xA0u && !write_cycle_busy() && refuse_ == 0;
  // A refusal is used up just by an address the EEPROM would otherwise have answered, not by one
  // sent while it is absent or busy.
  if (present_ && (byte & 0xFEu) == 0xA0u && !write_cycle_busy() && refuse_ > 0) --refuse_;
  if (!ok) {
    ++nacked_;
    stat0_ |= I2C_STAT0_AERR::mask;
    // In the idle phase DATA writes are ignored, so the driver needs a new start before it can
    // send another address.
    phase_ = Phase::idle;
    return;
  }
  stat0_ |= I2C_STAT0_ADDSEND::mask;
  tr_ = (byte & 1u) == 0;
  phase_ = tr_ ? Phase::tx : Phase::rx;
  rx_count_ = 0;
  acked_ = true;
}

void I2cEeprom::data_done(uint8_t byte) {
  stat0_ |= I2C_STAT0_TBE::mask | I2C_STAT0_BTC::mask;
  // Address bytes 0x12 and 0x34 give pointer 0x1234, page base 0x1200 and first offset 0x34.
  if (rx_count_ == 0) {
    pointer_ = static_cast<uint16_t>((pointer_ & 0x00FFu) | ((byte & 0x7Fu) << 8));
  } else if (rx_count_ == 1) {
    pointer_ = static_cast<uint16_t>((pointer_ & 0xFF00u) | byte);
    page_base_ = pointer_ & ~(kPage - 1u);
    page_first_ = pointer_ & (kPage - 1u);
    std::memset(page_used_, 0, sizeof page_used_);
  } else {
    const uint32_t off = pointer_ & (kPage - 1u);
    page_[off] = byte;
    page_used_[off] = true;
    ++page_bytes_;
    // Stays within the page: after offset 63 comes offset 0 of the same page.
    pointer_ = static_cast<uint16_t>(page_base_ | ((off + 1u) & (kPage - 1u)));
  }
  ++rx_count_;
}

void I2cEeprom::deliver() {
  // A stop or repeated start does not cancel a scheduled byte, so one that arrives after the phase
  // has changed is dropped here.
  if (phase_ != Phase::rx) return;
  data_ = mem_[pointer_ % kSize];
  pointer_ = static_cast<uint16_t>((pointer_ + 1u) % kSize);
  stat0_ |= I2C_STAT0_RBNE::mask;
  acked_ = (ctl0_ & I2C_CTL0_ACKEN::mask) != 0;
  last_ack_ = acked_;
}

uint32_t I2cEeprom::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  switch (offset) {
    case 0x00:
      clk().advance(poll_ticks_);
      return ctl0_;
    case 0x04:
      return ctl1_;
    case 0x08:
      return saddr0_;
    case 0x10: {
      const uint32_t v = data_;
      if (stat0_ & I2C_STAT0_RBNE::mask) {
        stat0_ &= ~I2C_STAT0_RBNE::mask;
        // Reading DATA is what requests the next byte. If ACKEN was clear when this one arrived,
        // no more follow.
        if (acked_ && phase_ == Phase::rx) schedule(bits(9), [this] { deliver(); });
      }
      return v;
    }
    case 0x14:
      clk().advance(poll_ticks_);
      // Notes whether this very read showed ADDSEND; the next STAT1 read clears the flag on that
      // condition.
      stat0_seen_addsend_ = (stat0_ & I2C_STAT0_ADDSEND::mask) != 0;
      return stat0_;
    case 0x18: {
      const uint32_t v = (master_ ? I2C_STAT1_MASTER::mask : 0u) | (busy_ ? I2C_STAT1_I2CBSY::mask : 0u) |
                         (tr_ ? I2C_STAT1_TR::mask : 0u);
      if (stat0_seen_addsend_) {
        stat0_seen_addsend_ = false;
        stat0_ &= ~I2C_STAT0_ADDSEND::mask;
        if (phase_ == Phase::tx) {
          stat0_ |= I2C_STAT0_TBE::mask;
        } else if (phase_ == Phase::rx) {
          // The first byte of a read starts here; later ones are started by DATA reads.
          schedule(bits(9), [this] { deliver(); });
        }
      }
      return v;
    }
    case 0x1C:
      return ckcfg_;
    case 0x20:
      return rt_;
    default:
      return 0;
  }
}

void I2cEeprom::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  switch (offset) {
    case 0x00: {
      if (value & I2C_CTL0_SRESET::mask) {
        reset();
        ctl0_ = value;
        return;
      }
      // START and STOP stay set until their event runs, so writing CTL0 again in the meantime must
      // not schedule a second one.
      const uint32_t rising = value & ~ctl0_;
      ctl0_ = value;
      if (!(ctl0_ & I2C_CTL0_I2CEN::mask)) return;
      if (rising & I2C_CTL0_START::mask) schedule(bits(1), [this] { do_start(); });
      if (rising & I2C_CTL0_STOP::mask) schedule(bits(1), [this] { do_stop(); });
      return;
    }
    case 0x04:
      ctl1_ = value;
      return;
    case 0x08:
      saddr0_ = value;
      return;
    case 0x10: {
      const uint8_t byte = static_cast<uint8_t>(value);
          if (phase_ == Phase::start && (stat0_ & I2C_STAT0_SBSEND::mask)) {
        stat0_ &= ~I2C_STAT0_SBSEND::mask;
        phase_ = Phase::address;
        schedule(bits(9), [this, byte] { address_done(byte); });
      } else if (phase_ == Phase::tx && !(stat0_ & I2C_STAT0_ADDSEND::mask)) {
        stat0_ &= ~(I2C_STAT0_TBE::mask | I2C_STAT0_BTC::mask);
        schedule(bits(9), [this, byte] { data_done(byte); });
      }
      return;
    }
    // The mask holds the other bits at 1, so writing 0 here leaves SBSEND or RBNE untouched.
    case 0x14:
      // Error flags clear by writing 0.
      stat0_ &= value | ~(I2C_STAT0_AERR::mask | I2C_STAT0_BERR::mask | I2C_STAT0_LOSTARB::mask);
      return;
    case 0x1C:
      ckcfg_ = value;
      return;
    case 0x20:
      rt_ = value;
      return;
    default:
      return;
  }
}

}  // namespace gd32::model
