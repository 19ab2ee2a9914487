#pragma once
// Host model of the GD32F405's SPI1 as a master with an SD card in SPI mode on it, the card's
// contents in an image file (512-byte sectors).
//
// Choices of the model:
// - SPI: a DATA write starts one 8-bit exchange (STAT.TRANS set, RBNE and TBE clear); it lasts
//   8 x (2 << CTL0.PSC) periods of the 50 MHz APB1 clock. A STAT read during an exchange
//   advances virtual time to its end, where TRANS clears and RBNE and TBE are set; DATA then
//   reads the received byte. The card takes part only while its chip-select pin (default PD4)
//   is driven low; otherwise the exchange reads 0xFF (the pulled-up data line).
// - Card: answers a command one byte after its frame (N_CR 1) and holds the line at 0xFF
//   otherwise. CMD0 and CMD8 always check their CRC-7; the others only after CMD59 with
//   argument 1 (an error answers R1 0x08). Data blocks carry CRC-16 (CCITT, XMODEM); with CRC
//   checking on, a written block with a wrong CRC is answered 0xEB and not stored; accepted
//   blocks 0xE5, followed by kBusyBytes bytes of 0x00 while the card programs.
// - Kinds: version 1 standard capacity (CMD8 is illegal: R1 0x05), version 2 standard capacity
//   and version 2 high capacity (OCR bit 30 after start-up). ACMD41 answers idle (0x01) the
//   first `idle_answers` times, then ready (0x00). Standard-capacity cards take byte addresses
//   (multiples of 512), high-capacity ones block numbers; an address outside the image answers
//   R1 0x40 (parameter error).
// - CSD: version 1.0 (READ_BL_LEN 9, C_SIZE_MULT 7, C_SIZE = sectors / 512 - 1) for standard
//   capacity, version 2.0 (C_SIZE = sectors / 1024 - 1, 22 bits) for high capacity; a test may
//   give its own. CID: fixed test values. Register reads send 0xFE, 16 bytes and a CRC-16.
// - CMD18 streams blocks from the address on until CMD12, which is answered after one stuff
//   byte with R1 0x00 and two busy bytes. CMD25 takes blocks after 0xFC tokens until the 0xFD
//   stop token, after which the card is busy for kBusyBytes bytes.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/gd32/models/system_model.h"
#include "platform/host/reg_bus.h"

namespace gd32::model {

class SpiSdCard : public fw::host::RegModel {
 public:
  enum class Kind { v1_standard, v2_standard, v2_high };
  static constexpr uint32_t kApb1Hz = 50000000u;
  static constexpr unsigned kBusyBytes = 3;

  SpiSdCard(System& sys, const std::string& image, Kind kind);
  ~SpiSdCard();
  SpiSdCard(const SpiSdCard&) = delete;
  SpiSdCard& operator=(const SpiSdCard&) = delete;

  // Test controls.
  void set_present(bool p) { present_ = p; }
  void set_idle_answers(uint32_t n) { idle_answers_ = n; }  // ACMD41 answered idle n times
  void set_op_cond_illegal(bool v) { op_cond_illegal_ = v; }
  void set_ocr_voltage_byte(uint8_t v) { ocr_voltage_ = v; }
  void set_csd(const uint8_t csd[16]);
  void corrupt_read_crc(unsigned blocks) { corrupt_reads_ = blocks; }
  void reject_written_blocks(unsigned blocks) { reject_writes_ = blocks; }
  void set_chip_select(uint32_t port, unsigned pin) {
    cs_port_ = port;
    cs_pin_ = pin;
  }

  // Views.
  const std::vector<uint8_t>& commands() const { return commands_; }  // command indices
  const std::vector<uint32_t>& arguments() const { return args_; }     // and their arguments
  void clear_commands() {
    commands_.clear();
    args_.clear();
  }
  bool crc_checking() const { return crc_on_; }
  uint32_t op_cond_answers() const { return op_cond_count_; }
  uint64_t sectors() const { return sectors_; }
  uint32_t exchanges() const { return exchanges_; }

  uint32_t reg_read(uint32_t offset, unsigned width) override;
  void reg_write(uint32_t offset, uint32_t value, unsigned width) override;

  static uint8_t crc7(const uint8_t* bytes, unsigned n);
  static uint16_t crc16(const uint8_t* bytes, unsigned n);

 private:
  enum class In { command, write_token, write_data, multi_token, multi_data };
  uint8_t exchange(uint8_t tx);
  void on_command();
  void answer(std::initializer_list<uint8_t> bytes);
  void queue_block(const uint8_t* data, bool good_crc);
  bool address_ok(uint32_t arg, uint64_t* sector) const;
  void read_sector(uint64_t s, uint8_t* out);
  void write_sector(uint64_t s, const uint8_t* in);
  uint8_t r1() const { return idle_ ? 0x01 : 0x00; }
  void build_csd();

  System& sys_;
  int fd_ = -1;
  Kind kind_;
  uint64_t sectors_ = 0;
  // SPI side.
  uint32_t ctl0_ = 0, ctl1_ = 0, rx_ = 0;
  bool trans_ = false, rbne_ = false;
  uint64_t done_at_ = 0;
  uint32_t cs_port_;
  unsigned cs_pin_ = 4;
  // Card side.
  bool present_ = true, idle_ = true, crc_on_ = false, app_ = false, op_cond_illegal_ = false;
  uint32_t idle_answers_ = 3, op_cond_count_ = 0;
  uint8_t ocr_voltage_ = 0xFF;
  std::deque<uint8_t> out_;
  In in_ = In::command;
  uint8_t cmd_[6] = {};
  unsigned cmd_len_ = 0;
  uint8_t block_[514] = {};
  unsigned block_len_ = 0;
  uint64_t write_sector_ = 0;
  bool streaming_ = false;
  uint64_t stream_sector_ = 0;
  uint8_t csd_[16] = {};
  uint8_t cid_[16] = {};
  unsigned corrupt_reads_ = 0, reject_writes_ = 0;
  std::vector<uint8_t> commands_;
  std::vector<uint32_t> args_;
  uint32_t exchanges_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace gd32::model
