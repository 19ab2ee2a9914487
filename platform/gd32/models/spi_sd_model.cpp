/*
 * Plays both ends of an SPI bus on the host: the controller's registers and the SD card that
 * answers over them. A DATA write runs one byte exchange at once, taking the card's next byte from
 * the queue out_ and then feeding the sent byte to the state machine in in_. That machine gathers
 * six-byte command frames for on_command() or 514-byte blocks for the image file, and what it
 * queues goes out from the following exchange on. Virtual time decides when the controller's flags
 * change, not what the card does.
 */
#include "platform/gd32/models/spi_sd_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/gd32/gpio.h"
#include "platform/gd32/spi.h"
#include "platform/host/vclock.h"

namespace gd32::model {

namespace {
fw::host::VClock& clk() { return fw::host::clock(); }
}  // namespace

// Shifts message bits in from the top bit down and keeps the remainder in the low 7 bits. The
// frame 40 00 00 00 00 gives 0x4A; callers shift it left and add the end bit, which makes the
// familiar last byte 0x95 of CMD0.
uint8_t SpiSdCard::crc7(const uint8_t* bytes, unsigned n) {
  uint8_t crc = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    for (unsigned bit = 0; bit < 8; ++bit) {
      const bool top = ((crc >> 6) ^ (b >> 7)) & 1u;
      crc = static_cast<uint8_t>((crc << 1) & 0x7Fu);
      if (top) crc ^= 0x09u;
      b = static_cast<uint8_t>(b << 1);
    }
  }
  return crc;
}

// The remainder starts at 0, so an all-zero block has CRC 0. A single byte 0x01 becomes 0x0100,
// reaches 0x8000 after seven shifts, and the eighth folds in the polynomial to give 0x1021.
uint16_t SpiSdCard::crc16(const uint8_t* bytes, unsigned n) {
  uint16_t crc = 0;
  for (unsigned i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (unsigned bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

SpiSdCard::SpiSdCard(System& sys, const std::string& image, Kind kind) : sys_(sys), kind_(kind), cs_port_(GPIOD) {
  fd_ = ::open(image.c_str(), O_RDWR);
  if (fd_ < 0) {
    std::fprintf(stderr, "sd model: cannot open %s\n", image.c_str());
    std::abort();
  }
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  // The division drops an incomplete last sector: 1300 bytes count as 2 sectors. build_csd()
  // derives the capacity from this value, so it has to come first.
  sectors_ = static_cast<uint64_t>(size) / 512u;
  build_csd();
  const uint8_t cid[16] = {0x03, 'S', 'D', 'M', 'O', 'D', 'E', 'L', 0x10, 0x12, 0x34, 0x56, 0x78, 0x01, 0x9A, 0x01};
  std::memcpy(cid_, cid, 16);
  fw::host::map_model(kSPI1, 0x400, this);
  // A machine reset clears the controller's registers alone. The card keeps its state, as a real
  // one does while its supply stays on, so restarted firmware may meet a card that is already
  // initialised.
  on_machine_reset(alive_, [this](bool) {
    ctl0_ = ctl1_ = rx_ = 0;
    trans_ = rbne_ = false;
  });
}

// Clearing the flag first turns the reset hook, which holds a pointer to this object, into a
// no-op.
SpiSdCard::~SpiSdCard() {
  *alive_ = false;
  fw::host::unmap_model(this);
  if (fd_ >= 0) ::close(fd_);
}

void SpiSdCard::build_csd() {
  std::memset(csd_, 0, sizeof csd_);
  if (kind_ == Kind::v2_high) {
    // Example: 2097152 sectors give 2048 - 1 = 0x7FF, stored as 0x00, 0x07, 0xFF in bytes 7 to 9.
    const uint32_t c = static_cast<uint32_t>(sectors_ / 1024u) - 1u;
    csd_[0] = 0x40;
    csd_[5] = 0x59;  // block length code 9
    csd_[7] = static_cast<uint8_t>((c >> 16) & 0x3Fu);
    csd_[8] = static_cast<uint8_t>(c >> 8);
    csd_[9] = static_cast<uint8_t>(c);
  } else {
    // The 12-bit size straddles three bytes. 1048576 sectors give 0x7FF, which splits into 1 in
    // byte 6, 0xFF in byte 7 and 0xC0 in byte 8.
    const uint32_t c = static_cast<uint32_t>(sectors_ / 512u) - 1u;
    csd_[0] = 0x00;
    csd_[5] = 0x59;
    csd_[6] = static_cast<uint8_t>((c >> 10) & 3u);
    csd_[7] = static_cast<uint8_t>(c >> 2);
    csd_[8] = static_cast<uint8_t>((c & 3u) << 6);
    csd_[9] = 0x03;   // C_SIZE_MULT 7: bits 1-0 here, bit 0 in the next byte's bit 7
    csd_[10] = 0x80;
  }
  // Covers the 15 bytes before it, so it must stay the last step; bit 0 is the fixed end bit.
  csd_[15] = static_cast<uint8_t>(crc7(csd_, 15) << 1 | 1u);
}

// Copied as given, checksum byte included. Address checks go on using the size of the image,
// whatever capacity this register claims.
void SpiSdCard::set_csd(const uint8_t csd[16]) { std::memcpy(csd_, csd, 16); }

// Turns a command argument into a sector number. An argument of 1024 means sector 2 on a
// standard-capacity card and sector 1024 on a high-capacity one.
bool SpiSdCard::address_ok(uint32_t arg, uint64_t* sector) const {
  if (kind_ == Kind::v2_high) {
    *sector = arg;
  } else {
    if (arg % 512u != 0) return false;
    *sector = arg / 512u;
  }
  return *sector < sectors_;
}

// A short or failed read yields zeros, while a failed write below stops the program, since a lost
// write would falsify later results.
void SpiSdCard::read_sector(uint64_t s, uint8_t* out) {
  if (::pread(fd_, out, 512, static_cast<off_t>(s * 512u)) != 512) std::memset(out, 0, 512);
}

void SpiSdCard::write_sector(uint64_t s, const uint8_t* in) {
  if (::pwrite(fd_, in, 512, static_cast<off_t>(s * 512u)) != 512) std::abort();
}

void SpiSdCard::answer(std::initializer_list<uint8_t> bytes) {
  out_.push_back(0xFF);  // N_CR
  for (uint8_t b : bytes) out_.push_back(b);
}

// Queues 516 bytes: a gap byte, the start token, the data and the CRC, high byte first. Flipping
// bits with a nonzero constant guarantees that a deliberately bad CRC differs from the right one.
void SpiSdCard::queue_block(const uint8_t* data, bool good_crc) {
  out_.push_back(0xFF);
  out_.push_back(0xFE);
  for (unsigned i = 0; i < 512; ++i) out_.push_back(data[i]);
  uint16_t crc = crc16(data, 512);
  if (!good_crc) crc = static_cast<uint16_t>(crc ^ 0x5555u);
  out_.push_back(static_cast<uint8_t>(crc >> 8));
  out_.push_back(static_cast<uint8_t>(crc));
}

void SpiSdCard::on_command() {
  const uint8_t index = cmd_[0] & 0x3Fu;
  const uint32_t arg = static_cast<uint32_t>(cmd_[1]) << 24 | cmd_[2] << 16 | cmd_[3] << 8 | cmd_[4];
  // Logged before any check, so tests also see commands that the card then refuses.
  commands_.push_back(index);
  args_.push_back(arg);
  const bool crc_good = (cmd_[5] | 1u) == static_cast<uint8_t>(crc7(cmd_, 5) << 1 | 1u);
  // The CMD55 prefix is used up by the next command whatever becomes of it, so each ACMD41 needs
  // its own CMD55.
  const bool app = app_;
  app_ = false;
  if ((index == 0 || index == 8 || crc_on_) && !crc_good) {
    answer({static_cast<uint8_t>(r1() | 0x08u)});
    return;
  }
  if (streaming_ && index != 12) {
    answer({static_cast<uint8_t>(r1() | 0x04u)});
    return;
  }
  uint64_t sector = 0;
  switch (index) {
    case 0:
      idle_ = true;
      crc_on_ = false;
      streaming_ = false;
      answer({0x01});
      return;
    case 8:
      if (kind_ == Kind::v1_standard) {
        answer({0x05});
      } else {
        // Echoes the voltage code and check pattern: argument 0x1AA comes back as 0x01, 0xAA.
        answer({r1(), 0x00, 0x00, static_cast<uint8_t>((arg >> 8) & 0x0Fu), static_cast<uint8_t>(arg)});
      }
      return;
    case 59:
      crc_on_ = (arg & 1u) != 0;
      answer({r1()});
      return;
    case 55:
      app_ = true;
      answer({r1()});
      return;
    case 41:
      if (!app) break;
      // With the default of 3 idle answers, counts 1 to 3 answer 0x01 and the fourth leaves the
      // idle state.
      ++op_cond_count_;
      if (op_cond_illegal_) {
        answer({0x05});
      } else if (op_cond_count_ > idle_answers_) {
        idle_ = false;
        answer({0x00});
      } else {
        answer({0x01});
      }
      return;
    case 58: {
      // The first OCR byte is 0x00 while idle, then 0x80 for standard and 0xC0 for high capacity.
      const uint8_t b0 = static_cast<uint8_t>((idle_ ? 0x00u : 0x80u) | (!idle_ && kind_ == Kind::v2_high ? 0x40u : 0x00u));
      answer({r1(), b0, ocr_voltage_, 0x80, 0x00});
      return;
    }
    case 9:
    case 10: {
      const uint8_t* reg = index == 9 ? csd_ : cid_;
      answer({r1(), 0xFF, 0xFE});
      for (unsigned i = 0; i < 16; ++i) out_.push_back(reg[i]);
      const uint16_t crc = crc16(reg, 16);
      out_.push_back(static_cast<uint8_t>(crc >> 8));
      out_.push_back(static_cast<uint8_t>(crc));
      return;
    }
    case 13:
      answer({r1(), 0x00});
      return;
    case 17:
    case 18: {
      if (idle_ || !address_ok(arg, &sector)) {
        answer({static_cast<uint8_t>(r1() | 0x40u)});
        return;
      }
      answer({0x00});
      // No block is queued here for CMD18; exchange() makes one each time the queue runs empty, so
      // the stream needs no length in advance.
      if (index == 18) {
        streaming_ = true;
        stream_sector_ = sector;
        return;
      }
      uint8_t data[512];
      read_sector(sector, data);
      queue_block(data, corrupt_reads_ == 0);
      if (corrupt_reads_ > 0) --corrupt_reads_;
      return;
    }
    case 12:
      streaming_ = false;
      // Drops the rest of the block being streamed; otherwise the host would read leftover data in
      // place of the response.
      out_.clear();
      answer({0x00, 0x00, 0x00});
      return;
    case 24:
    case 25:
      if (idle_ || !address_ok(arg, &sector)) {
        answer({static_cast<uint8_t>(r1() | 0x40u)});
        return;
      }
      answer({0x00});
      write_sector_ = sector;
      in_ = index == 24 ? In::write_token : In::multi_token;
      return;
    default:
      break;
  }
  answer({static_cast<uint8_t>(r1() | 0x04u)});  // illegal command
}

uint8_t SpiSdCard::exchange(uint8_t tx) {
  ++exchanges_;
  if (!present_ || sys_.output_level(cs_port_, cs_pin_)) {
    // Deselected: the card lets the line go and forgets a frame it was receiving.
    cmd_len_ = 0;
    out_.clear();
    // A half-received block is dropped, but waiting for a token survives, so the host may raise
    // chip select between the write command and its data.
    if (in_ == In::write_data || in_ == In::multi_data) in_ = In::command;
    return 0xFF;
  }
  if (out_.empty() && streaming_) {
    uint8_t data[512];
    if (stream_sector_ < sectors_) {
      read_sector(stream_sector_++, data);
      queue_block(data, corrupt_reads_ == 0);
      if (corrupt_reads_ > 0) --corrupt_reads_;
    } else {
      out_.push_back(0x08);  // out of range error token
      streaming_ = false;
    }
  }
  // The reply byte is fixed before the sent byte is looked at, because both travel at the same
  // time. A response can therefore start no earlier than the next exchange.
  uint8_t rx = 0xFF;
  if (!out_.empty()) {
    rx = out_.front();
    out_.pop_front();
  }
  switch (in_) {
    case In::command:
      // A frame starts with the top bits 01, so 0xFF filler is skipped while 0x51 (CMD17) is
      // taken. Later bytes may hold any value and are not tested.
      if (cmd_len_ == 0 && (tx & 0xC0u) != 0x40u) break;
      cmd_[cmd_len_++] = tx;
      if (cmd_len_ == 6) {
        cmd_len_ = 0;
        on_command();
      }
      break;
    case In::write_token:
    case In::multi_token:
      if (in_ == In::multi_token && tx == 0xFD) {
        in_ = In::command;
        for (unsigned i = 0; i < kBusyBytes; ++i) out_.push_back(0x00);
        break;
      }
      if ((in_ == In::write_token && tx == 0xFE) || (in_ == In::multi_token && tx == 0xFC)) {
        in_ = in_ == In::write_token ? In::write_data : In::multi_data;
        block_len_ = 0;
      } else if (in_ == In::multi_token && (tx & 0xC0u) == 0x40u) {
        // A command (CMD12) ends the multiple-block write.
        in_ = In::command;
        // This byte is already the first of the new frame and would be lost if it were not stored
        // here.
        cmd_[0] = tx;
        cmd_len_ = 1;
      }
      break;
    case In::write_data:
    case In::multi_data:
      block_[block_len_++] = tx;
      if (block_len_ == 514) {
        const bool multi = in_ == In::multi_data;
        const uint16_t got = static_cast<uint16_t>(block_[512] << 8 | block_[513]);
        const bool crc_ok = !crc_on_ || got == crc16(block_, 512);
        if (!crc_ok || reject_writes_ > 0) {
          // A block with a wrong CRC does not use up one of the rejections a test asked for.
          if (crc_ok) --reject_writes_;
          out_.push_back(crc_ok ? 0xED : 0xEB);
          in_ = multi ? In::multi_token : In::command;
        } else {
          // The increment sends the next block of a CMD25 to the following sector; a refused block
          // leaves the position unchanged.
          write_sector(write_sector_++, block_);
          out_.push_back(0xE5);
          for (unsigned i = 0; i < kBusyBytes; ++i) out_.push_back(0x00);
          in_ = multi ? In::multi_token : In::command;
        }
      }
      break;
  }
  return rx;
}

uint32_t SpiSdCard::reg_read(uint32_t offset, unsigned width) {
  (void)width;
  switch (offset) {
    case 0x00:
      return ctl0_;
    case 0x04:
      return ctl1_;
    case 0x08:
      if (trans_) {
        // Jumping to the end of the exchange lets a polling loop finish after one read instead of
        // spinning on a clock that nothing else moves.
        if (clk().now() < done_at_) clk().advance_to(done_at_);
        trans_ = false;
        rbne_ = true;
      }
      return (trans_ ? SPI_STAT_TRANS::mask : 0u) | (rbne_ ? SPI_STAT_RBNE::mask : 0u) | (trans_ ? 0u : SPI_STAT_TBE::mask);
    case 0x0C:
      if (trans_) {
        // Firmware may read DATA without polling STAT first; the read then waits out the exchange
        // itself.
        if (clk().now() < done_at_) clk().advance_to(done_at_);
        trans_ = false;
      }
      rbne_ = false;
      return rx_;
    default:
      return 0;
  }
}

void SpiSdCard::reg_write(uint32_t offset, uint32_t value, unsigned width) {
  (void)width;
  switch (offset) {
    case 0x00:
      ctl0_ = value;
      return;
    case 0x04:
      ctl1_ = value;
      return;
    case 0x0C: {
      if (!(ctl0_ & SPI_CTL0_SPIEN::mask) || !(ctl0_ & SPI_CTL0_MSTMOD::mask)) return;
      // A write during a running exchange first waits for its end, so two exchanges do not overlap
      // in time.
      if (trans_ && clk().now() < done_at_) clk().advance_to(done_at_);
      rx_ = exchange(static_cast<uint8_t>(value));
      // With PSC 0 a byte takes 8 x 2 = 16 APB1 cycles, which is 64 ticks of a 200 MHz virtual
      // clock; PSC 7 makes it 2048 cycles, or 8192 ticks.
      const uint64_t apb_cycles = 8ull * (2ull << SPI_CTL0_PSC::get(ctl0_));
      done_at_ = clk().now() + apb_cycles * clk().hz() / kApb1Hz;
      trans_ = true;
      rbne_ = false;
      return;
    }
    default:
      return;
  }
}

}  // namespace gd32::model
