// SD-card block driver: SPI mode of the SD Physical Layer, polled byte by byte.
#include "dio_module/SD_files/sd_card.h"

#include "platform/core/fw_irq.h"
#include "platform/gd32/gpio.h"
#include "platform/gd32/rcu.h"
#include "platform/gd32/spi.h"

namespace {
// The driver's own stand-in for the card manager's fields until the card manager binds its
// record (and in tests of the driver alone).
constinit SDSTATUS own_status = SD_UNDEFINED;
constinit int16_t own_reinit = 0;
constinit uint16_t own_long_fail = 0;
constinit uint16_t own_enable = 1;
constinit uint16_t own_version = 0;
}  // namespace

// Whoever rebinds these pointers must supply valid targets, as the driver dereferences them
// without a test. Only journal may be null, which silences the messages.
constinit TSdCardPort sd_card_port = {.status = &own_status,
                                      .ReInitBit = &own_reinit,
                                      .LongFailCnt = &own_long_fail,
                                      .Enable = &own_enable,
                                      .Version = &own_version,
                                      .journal = nullptr};

// Bytes travel in the upper half of a 16-bit word throughout the driver, so a received 0x01 is
// held as 0x0100 and the constants are compared in that form. DUMMY_DATA here means that no answer
// has come.
constinit Uint16 response = DUMMY_DATA;
constinit Uint16 right_response = 0;
constinit Uint16 crc_enabled = 1;
// 1 while the command argument is a block number, 0 while it is a plain value. The register and
// status commands leave it at 0, so each block operation sets it again before its own command.
constinit Uint16 data_manipulation = 1;
constinit Uint16 high_capacity = 0;
constinit Uint32 REPEAT_SEND_OP_COND = 10000;
constinit Uint16 ocr_contents[5] = {};
constinit Uint16 csd_contents[16] = {};
constinit Uint16 cid_contents[16] = {};
constinit Uint16 card_status[2] = {};
constinit Uint16 CRC16 = 0;
constinit Uint16 Polynom = 0x1021;
constinit Uint32 TimerDelta = 0;
constinit DWORD C_SIZE = 0, C_SIZE_MULT = 0, READ_BL_LEN = 0, BLOCK_LEN = 0, MULT = 0, BLOCKNR = 0, MEM_CAP = 0,
                SECTOR_NUM = 0;

namespace {

SDSTATUS& status() { return *sd_card_port.status; }

void journal(const char* text) {
  if (sd_card_port.journal == nullptr) return;
  fw::IrqGuard masked;  // one journal line is queued as a unit
  sd_card_port.journal(text);
}

// One command with its tries: the frame goes out on the first try and again after every try
// that drew an answer (a wrong one); a silent card is polled for the answer to the same frame.
bool command_tries(Uint16 command, Uint32 data, Uint16 crc, unsigned tries, Uint16 expect1, Uint16 expect2) {
  // The last answer stays in response after the return. Callers that accept two answers read it to
  // learn which one came.
  response = DUMMY_DATA;
  right_response = 0;
  for (unsigned t = 0; t < tries; ++t) {
    if (t == 0 || response != DUMMY_DATA) spi_xmit_command(command, data, crc);
    sd_command_response();
    if (response == expect1 || response == expect2) {
      right_response = 1;
      break;
    }
  }
  return right_response == 1;
}

bool command_tries(Uint16 command, Uint32 data, unsigned tries, Uint16 expect) {
  return command_tries(command, data, DUMMY_CRC, tries, expect, expect);
}

// Operating-condition attempts of both start-ups; false when the start-up ends here.
bool op_cond_attempts(Uint32 argument, const char* failure_line) {
  EIGHT_CLOCK_CYCLE_DELAY();
  bool ready = false;
  // The card takes SD_SEND_OP_COND only directly after APP_CMD, so every attempt sends the pair.
  // The card is ready once it answers that it has left the idle state; an illegal-command answer
  // ends the attempts early.
  for (Uint32 a = 0; a < REPEAT_SEND_OP_COND; ++a) {
    response = DUMMY_DATA;
    EIGHT_CLOCK_CYCLE_DELAY();
    if (!command_tries(APP_CMD, 0, COUNT_REPEAT, IN_IDLE_STATE)) {
      journal("Ошибка команды APP_CMD");
      status() = SD_FAIL;
      return false;
    }
    response = DUMMY_DATA;
    EIGHT_CLOCK_CYCLE_DELAY();
    spi_xmit_command(SD_SEND_OP_COND, argument, DUMMY_CRC);
    sd_command_response();
    if (response == SD_SUCCESS) {
      ready = true;
      break;
    }
    if (response == ILLEGAL_COMMAND_IDLE_STATE) break;
  }
  if (!ready) {
    journal(failure_line);
    // Counts start-ups in a row that never became ready; the eleventh switches the card off
    // through Enable. One success sets the count back to zero, and a failed APP_CMD returns
    // earlier without being counted.
    uint16_t& fails = *sd_card_port.LongFailCnt;
    fails = static_cast<uint16_t>(fails + 1u);
    if (fails > 10) *sd_card_port.Enable = 0;
    status() = SD_FAIL;
    return false;
  }
  *sd_card_port.LongFailCnt = 0;
  // Once a card has started, later start-ups get 50 attempts, which shortens the wait when it is
  // gone. Only a start-up with ReInitBit at 1 restores the 10000.
  REPEAT_SEND_OP_COND = 50;
  response = DUMMY_DATA;
  EIGHT_CLOCK_CYCLE_DELAY();
  return true;
}

bool is_data_error_token(Uint16 b) { return b == SD_ERROR || b == CC_ERROR || b == CARD_ECC_FAILED || b == OUT_OF_RANGE; }

// Waits for the card to release the data line (0xFF) after programming.
bool wait_not_busy() {
  for (Uint32 i = 0; i < SD_BUSY_POLLS; ++i) {
    if (spi_xmit_byte(DUMMY_DATA) == DUMMY_DATA) return true;
  }
  return false;
}

// Ends a multiple-block transfer that failed part-way, so that it can be started afresh.
void stop_transfer() {
  spi_xmit_command(STOP_TRANSMISSION, 0, DUMMY_CRC);
  response = DUMMY_DATA;
  // Looks for the success answer itself and not for the first byte that differs from 0xFF, because
  // a stray byte can precede the answer to the stop command.
  for (unsigned i = 0; i < SD_STOP_ANSWER_BYTES; ++i) {
    if (spi_xmit_byte(DUMMY_DATA) == SD_SUCCESS) break;
  }
  (void)wait_not_busy();
}

}  // namespace

// ---- Port layer ------------------------------------------------------------------------------

void McbspbGpio_initialization() {
  // The port clocks come first, since writes to the registers of an unclocked port have no effect.
  rcu_periph_clock_enable(RCU_GPIOB);
  rcu_periph_clock_enable(RCU_GPIOD);
  const uint32_t spi_pins = GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15;
  gpio_af_set(GPIOB, GPIO_AF_5, spi_pins);
  gpio_mode_set(GPIOB, GPIO_MODE_AF, GPIO_PUPD_NONE, spi_pins);
  gpio_output_options_set(GPIOB, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, spi_pins);
  gpio_mode_set(GPIOD, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, GPIO_PIN_8);
  // The chip select the card operations drive: deselected until the first operation.
  gpio_bit_set(GPIOD, GPIO_PIN(SD_CS_PIN));
  // The output level was set before the pin becomes an output, so the card sees no short low pulse
  // on its select line.
  gpio_mode_set(GPIOD, GPIO_MODE_OUTPUT, GPIO_PUPD_NONE, GPIO_PIN(SD_CS_PIN));
  gpio_output_options_set(GPIOD, GPIO_OTYPE_PP, GPIO_OSPEED_50MHZ, GPIO_PIN(SD_CS_PIN) | GPIO_PIN_8);
}

// SPI mode 0, most significant bit first, with the select line driven by CS_LOW and CS_HIGH and
// not by the peripheral. The largest divider keeps the clock slow, as a card accepts at most 400
// kHz while it is being identified.
void mcbsp_spi_initialization() {
  rcu_periph_clock_enable(RCU_SPI1);
  spi_parameter_struct p{};
  spi_struct_para_init(&p);
  p.device_mode = SPI_MASTER;
  p.trans_mode = SPI_TRANSMODE_FULLDUPLEX;
  p.frame_size = SPI_FRAMESIZE_8BIT;
  p.clock_polarity_phase = SPI_CK_PL_LOW_PH_1EDGE;
  p.nss = SPI_NSS_SOFT;
  p.prescale = SPI_PSC_256;
  p.endian = SPI_ENDIAN_MSB;
  spi_init(SPI1, &p);
  spi_enable(SPI1);
}

void CS_HIGH() { gpio_bit_set(GPIOD, GPIO_PIN(SD_CS_PIN)); }
void CS_LOW() { gpio_bit_reset(GPIOD, GPIO_PIN(SD_CS_PIN)); }
void EIGHT_CLOCK_CYCLE_DELAY() { (void)spi_xmit_byte(DUMMY_DATA); }

// Sending and receiving are one exchange, so reading from the card means sending 0xFF. The
// argument 0x4000 puts 0x40 on the line, and a received 0x01 returns as 0x0100. The wait is
// bounded; when it runs out, the result is whatever the data register holds.
Uint16 spi_xmit_byte(Uint16 byte) {
  spi_i2s_data_transmit(SPI1, static_cast<uint16_t>(byte >> 8));
  for (Uint32 i = 0; i < SD_SPI_BYTE_POLLS && spi_i2s_flag_get(SPI1, SPI_FLAG_TRANS) == SET; ++i) {
  }
  return static_cast<Uint16>((spi_i2s_data_receive(SPI1) & 0xFFu) << 8);
}

void spi_xmit_command(Uint16 command, Uint32 data, Uint16 crc) {
  // Standard-capacity cards are addressed in bytes, high-capacity cards in blocks. Block 3 becomes
  // 3 * 512 = 0x600 on the former, sent as 00 00 06 00, and stays 3 on the latter.
  if (data_manipulation == 1 && high_capacity == 0) data <<= 9;  // block number to byte address
  Uint16 frame[6] = {command,
                     static_cast<Uint16>((data >> 16) & 0xFF00u),
                     static_cast<Uint16>((data >> 8) & 0xFF00u),
                     static_cast<Uint16>(data & 0xFF00u),
                     static_cast<Uint16>((data << 8) & 0xFF00u),
                     0};
  // The checksum covers the five bytes before it, including the shifted address, so it is computed
  // last. The caller's crc is used only while crc_enabled is not 1.
  frame[5] = crc_enabled == 1 ? sd_crc7(frame) : crc;
  for (Uint16 w : frame) (void)spi_xmit_byte(w);
}

// Stops at the first byte that is not 0xFF. If the card stays silent, response remains DUMMY_DATA,
// and command_tries then keeps listening without sending the frame again.
void sd_command_response() {
  response = DUMMY_DATA;
  for (unsigned i = 0; i < SD_ANSWER_BYTES && response == DUMMY_DATA; ++i) response = spi_xmit_byte(DUMMY_DATA);
}

void sd_error() {
  // The card releases its data line only on clocks that follow the deselection, hence the extra
  // byte.
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
  status() = SD_FAIL;
}

// Bitwise CRC7 over command and argument. The seven bits move up by one to make room for the end
// bit, which is always 1: the frame 40 00 00 00 00 gives CRC 0x4A and the final byte 0x95,
// returned as 0x9500.
Uint16 sd_crc7(const Uint16 full_command[5]) {
  uint8_t crc = 0;
  for (unsigned i = 0; i < 5; ++i) {
    uint8_t b = static_cast<uint8_t>(full_command[i] >> 8);
    for (unsigned bit = 0; bit < 8; ++bit) {
      const bool top = ((crc >> 6) ^ (b >> 7)) & 1u;
      crc = static_cast<uint8_t>((crc << 1) & 0x7Fu);
      if (top) crc ^= 0x09u;  // x^7 + x^3 + 1
      b = static_cast<uint8_t>(b << 1);
    }
  }
  return static_cast<Uint16>((crc << 1 | 1u) << 8);
}

// Data already has its byte in the upper half, so it can be combined with the remainder directly.
// From 0, the byte 0x01 (0x0100) moves up seven times to 0x8000, and the eighth step yields
// 0x1021.
Uint16 sd_crc16(Uint16 crc, Uint16 Data) {
  crc ^= static_cast<Uint16>(Data & 0xFF00u);
  for (unsigned bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000u) ? static_cast<Uint16>((crc << 1) ^ Polynom) : static_cast<Uint16>(crc << 1);
  }
  return crc;
}

void sd_board_setup_port() {
  McbspbGpio_initialization();
  CS_LOW();
  mcbsp_spi_initialization();
}

// Failures show only in the status; the return value is then the byte csd_contents already held.
// The CSD bytes sit in the lower half of their words, so the cast keeps the whole byte.
uint8_t sd_board_read_registers() {
  sd_read_register(SEND_CSD);
  sd_read_register(READ_OCR);
  sd_read_register(SEND_CID);
  return static_cast<uint8_t>(csd_contents[0]);
}

// ---- Card layer ------------------------------------------------------------------------------

void sd_initialization() {
  // A requested re-initialization may concern another card, so the addressing mode and the long
  // attempt limit start afresh. Otherwise both are kept from the last start-up.
  if (*sd_card_port.ReInitBit == 1) {
    REPEAT_SEND_OP_COND = 10000;
    high_capacity = 0;
  }
  CS_HIGH();
  for (int i = 0; i < 10; ++i) EIGHT_CLOCK_CYCLE_DELAY();  // 80 clocks with the card deselected
  CS_LOW();
  data_manipulation = 0;

  // GO_IDLE_STATE goes out with the fixed checksum passed to it. From the next command on, the
  // driver computes the checksum itself.
  crc_enabled = 0;
  const bool idle = command_tries(GO_IDLE_STATE, 0, INITIAL_CRC, COUNT_REPEAT_GO_IDLE, IN_IDLE_STATE, IN_IDLE_STATE);
  crc_enabled = 1;
  if (!idle) {
    journal("Ошибка команды GO_IDLE_STATE");
    sd_error();
    return;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  // A card in SPI mode ignores command checksums until this command turns the check on.
  if (!command_tries(CRC_ON_OFF, CRC_ON, DUMMY_CRC, COUNT_REPEAT, SD_SUCCESS, IN_IDLE_STATE)) {
    journal("Ошибка команды CRC_ON");
    sd_error();
    return;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  // Cards of the first version do not know this command and answer that it is illegal. That answer
  // is therefore accepted and selects the start-up path below.
  if (!command_tries(SEND_IF_COND, INTERFACE_COND, DUMMY_CRC, COUNT_REPEAT, IN_IDLE_STATE, ILLEGAL_COMMAND_IDLE_STATE)) {
    journal("Ошибка команды SEND_IF_COND");
    sd_error();
    return;
  }
  if (response == ILLEGAL_COMMAND_IDLE_STATE) {
    sd_version1_initialization();
  } else {
    sd_version2_initialization();
  }
  // Reached after a failed version start-up as well. Success leaves the status untouched, so the
  // caller has to set it beforehand and look for SD_FAIL afterwards.
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
}

void sd_version1_initialization() {
  EIGHT_CLOCK_CYCLE_DELAY();
  if (!command_tries(READ_OCR, 0, COUNT_REPEAT, IN_IDLE_STATE)) {
    journal("Ошибка команды READ_OCR");
    status() = SD_FAIL;
    return;
  }
  // The register's four bytes follow the answer directly and must be clocked out before the next
  // command.
  sd_ocr_response();
  if (ocr_contents[1] != SUPPORTED_VOLTAGE) {
    sd_error();
    return;
  }
  (void)op_cond_attempts(0, "Ошибка команды SD_SEND_OP_COND");
}

void sd_version2_initialization() {
  Uint16 trailing[4];
  // The rest of the SEND_IF_COND answer has to be read before anything else is clocked. Its last
  // two bytes repeat the voltage range and the check pattern; a difference means an unsuitable
  // card or a disturbed line.
  for (Uint16& b : trailing) b = spi_xmit_byte(DUMMY_DATA);
  if (trailing[2] != SUPPLY_VOLTAGE || trailing[3] != CHECK_PATTERN) {
    sd_error();
    return;
  }
  if (!op_cond_attempts(VER2_OP_COND, "Ошибка команды APP_CMD")) return;
  // The card has left the idle state by now, so success is expected here, where the version 1 path
  // expects idle. The capacity bit is valid only after power-up has ended, which is why this read
  // follows the attempts.
  if (!command_tries(READ_OCR, 0, COUNT_REPEAT, SD_SUCCESS)) {
    journal("Ошибка команды READ_OCR");
    status() = SD_FAIL;
    return;
  }
  sd_ocr_response();
  if (ocr_contents[0] & HIGH_CAPACITY) high_capacity = 1;
  EIGHT_CLOCK_CYCLE_DELAY();
}

void sd_ocr_response() {
  for (unsigned i = 0; i < 4; ++i) ocr_contents[i] = spi_xmit_byte(DUMMY_DATA);
  EIGHT_CLOCK_CYCLE_DELAY();
}

void sd_cid_csd_response(Uint16 command) {
  response = DUMMY_DATA;
  bool token = false;
  for (unsigned i = 0; i < SD_TOKEN_BYTES; ++i) {
    response = spi_xmit_byte(DUMMY_DATA);
    if (response == START_BLOCK) {
      token = true;
      break;
    }
  }
  if (!token) {
    status() = SD_FAIL;
    return;
  }
  Uint16* to = command == SEND_CSD ? csd_contents : cid_contents;
  // Unlike the other received bytes, these are stored in the lower half of each word. The three
  // bytes after them take up the register's two checksum bytes and eight spare clocks.
  for (unsigned i = 0; i < 16; ++i) to[i] = static_cast<Uint16>(spi_xmit_byte(DUMMY_DATA) >> 8);
  for (int i = 0; i < 3; ++i) EIGHT_CLOCK_CYCLE_DELAY();
}

void sd_read_register(Uint16 command) {
  CS_LOW();
  data_manipulation = 0;
  if (!command_tries(command, 0, COUNT_REPEAT, SD_SUCCESS)) {
    sd_error();
    return;
  }
  if (command == READ_OCR) {
    sd_ocr_response();
  } else {
    sd_cid_csd_response(command);
  }
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
}

// Returns 0 when all sectors arrived, 1 when a start token is missing or an error token came, and
// CRC_ERROR when a checksum differs. After a failure the buffer may already be partly overwritten.
Uint16 sd_data_response(BYTE* pBuffer, Uint16 total_sectors) {
  for (Uint16 s = 0; s < total_sectors; ++s) {
    right_response = 0;
    TimerDelta = 0;
    for (;;) {
      const Uint16 b = spi_xmit_byte(DUMMY_DATA);
      if (b == START_BLOCK) break;
      if (is_data_error_token(b) || ++TimerDelta > SD_DATA_TOKEN_POLLS) {
        journal("Ошибка DUMMY_DATA для чтения");
        return 1;
      }
    }
    CRC16 = 0;
    for (unsigned i = 0; i < 512; ++i) {
      const Uint16 b = spi_xmit_byte(DUMMY_DATA);
      *pBuffer++ = static_cast<BYTE>(b >> 8);
      CRC16 = sd_crc16(CRC16, b);
    }
    const Uint16 hi = spi_xmit_byte(DUMMY_DATA);
    const Uint16 lo = spi_xmit_byte(DUMMY_DATA);
    // Both checksum bytes arrive in upper halves: 0x1200 and 0x3400 combine to 0x1234.
    if (static_cast<Uint16>(hi | (lo >> 8)) != CRC16) {
      journal("Ошибка контрольной суммы чтения");
      EIGHT_CLOCK_CYCLE_DELAY();
      return CRC_ERROR;
    }
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  return 0;
}

BYTE sd_read_block(Uint32 sector, BYTE* pBuffer) {
  CS_LOW();
  data_manipulation = 1;
  if (!command_tries(READ_SINGLE_BLOCK, sector, COUNT_REPEAT, SD_SUCCESS)) {
    sd_error();
    return R_ERR;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  Uint16 result = 0;
  // Only a CRC error repeats the data phase; the card sends no second block, so a repetition
  // ends at the data-token limit.
  for (unsigned t = 0; t < COUNT_REPEAT; ++t) {
    result = sd_data_response(pBuffer, 1);
    EIGHT_CLOCK_CYCLE_DELAY();
    if (result != CRC_ERROR) break;
  }
  if (result != 0) {
    sd_error();
    return R_ERR;
  }
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
  return R_W_OK;
}

BYTE sd_read_multiple_block(Uint32 sector, BYTE* pBuffer, Uint16 total_sectors) {
  CS_LOW();
  Uint16 result = 1;
  // A failed data phase stops the transfer and starts it again from the first block: the card
  // goes on sending the following blocks, which a repetition from the buffer's start would
  // store in the places of the first ones.
  for (unsigned t = 0; t < COUNT_REPEAT; ++t) {
    data_manipulation = 1;
    if (!command_tries(READ_MULTIPLE_BLOCK, sector, COUNT_REPEAT, SD_SUCCESS)) {
      sd_error();
      return R_ERR;
    }
    EIGHT_CLOCK_CYCLE_DELAY();
    result = sd_data_response(pBuffer, total_sectors);
    EIGHT_CLOCK_CYCLE_DELAY();
    if (result == 0) break;
    stop_transfer();
  }
  if (result != 0) {
    sd_error();
    return R_ERR;
  }
  // The card keeps sending blocks until it is told to stop, even after the last one wanted. The
  // data has passed its checks by now, so a missing answer to the stop does not make the read
  // fail.
  spi_xmit_command(STOP_TRANSMISSION, 0, DUMMY_CRC);
  response = DUMMY_DATA;
  for (unsigned i = 0; i < SD_STOP_ANSWER_BYTES; ++i) {
    response = spi_xmit_byte(DUMMY_DATA);
    if (response == SD_SUCCESS) break;
  }
  (void)wait_not_busy();
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
  return R_W_OK;
}

// Returns 0 on success, the card's own rejection code, or 2 when no data response came or the card
// stayed busy too long. The buffer is sent from its start on each call.
Uint16 sd_write_data(const BYTE* pBuffer, Uint16 total_sectors, Uint16 multiple_write) {
  for (Uint16 s = 0; s < total_sectors; ++s) {
    (void)spi_xmit_byte(multiple_write == 1 ? MULTIPLE_START_BLOCK : START_BLOCK);
    // The checksum is built while the bytes go out and follows them high byte first: 0x1234 is
    // sent as 0x12, then 0x34.
    CRC16 = 0;
    for (unsigned i = 0; i < 512; ++i) {
      const Uint16 w = static_cast<Uint16>(*pBuffer++ << 8);
      (void)spi_xmit_byte(w);
      CRC16 = sd_crc16(CRC16, w);
    }
    (void)spi_xmit_byte(static_cast<Uint16>(CRC16 & 0xFF00u));
    (void)spi_xmit_byte(static_cast<Uint16>(CRC16 << 8));
    right_response = 0;
    for (unsigned i = 0; i < SD_DATA_RESPONSE_BYTES && right_response == 0; ++i) {
      // Only the low four bits of the data response are defined, so 0xE5 counts as 0x05. An idle
      // line gives 0x0F, which matches no response, and the polling goes on.
      const Uint16 r = static_cast<Uint16>(spi_xmit_byte(DUMMY_DATA) & 0x0F00u);
      if (r == DATA_ACCEPTED) right_response = 1;
      else if (r == CRC_ERROR || r == WRITE_ERROR) return r;
    }
    if (right_response == 0) return 2;
    // The next block may start only after the card has finished with this one and released the
    // line.
    if (!wait_not_busy()) return 2;
  }
  // The stop token ends a complete transfer only. After a rejected block the function has already
  // returned, and the caller stops the transfer by command.
  if (multiple_write == 1) (void)spi_xmit_byte(MULTIPLE_STOP_TRANSMISSION);
  return 0;
}

BYTE sd_write_block(Uint32 sector, const BYTE* pBuffer) {
  CS_LOW();
  data_manipulation = 1;
  if (!command_tries(WRITE_BLOCK, sector, COUNT_REPEAT, SD_SUCCESS)) {
    journal("Ошибка команды WRITE_BLOCK");
    sd_error();
    return W_ERR;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  Uint16 result = 0;
  for (unsigned t = 0; t < COUNT_REPEAT; ++t) {
    result = sd_write_data(pBuffer, 1, 0);
    EIGHT_CLOCK_CYCLE_DELAY();
    if (result == 0) break;
  }
  if (result != 0) {
    journal("Ошибка записи на карту");
    sd_error();
    return W_ERR;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  // Programming errors appear only in the card's status after the busy phase. The result goes into
  // the driver status, so W_ERR is not returned for it.
  sd_send_status();
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
  return R_W_OK;
}

BYTE sd_write_multiple_block(Uint32 sector, const BYTE* pBuffer, Uint16 total_sectors) {
  CS_LOW();
  Uint16 result = 1;
  // A rejected block ends the transfer, which starts again at its first sector: repeating the
  // data from the buffer's start inside the same transfer would write the first blocks into
  // the places of the later ones.
  for (unsigned t = 0; t < COUNT_REPEAT; ++t) {
    data_manipulation = 1;
    if (!command_tries(WRITE_MULTIPLE_BLOCK, sector, COUNT_REPEAT, SD_SUCCESS)) {
      sd_error();
      return W_ERR;
    }
    EIGHT_CLOCK_CYCLE_DELAY();
    result = sd_write_data(pBuffer, total_sectors, 1);
    EIGHT_CLOCK_CYCLE_DELAY();
    if (result == 0) break;
    stop_transfer();
  }
  if (result != 0) {
    sd_error();
    return W_ERR;
  }
  response = 0;
  // The card programs the last block; bounded like every other busy wait.
  if (!wait_not_busy()) {
    sd_error();
    return W_ERR;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
  sd_send_status();
  CS_HIGH();
  EIGHT_CLOCK_CYCLE_DELAY();
  return R_W_OK;
}

void sd_send_status() {
  data_manipulation = 0;
  response = DUMMY_DATA;
  right_response = 0;
  for (unsigned t = 0; t < COUNT_REPEAT; ++t) {
    if (t == 0 || response != DUMMY_DATA) spi_xmit_command(SEND_STATUS, 0, DUMMY_CRC);
    // The answer has two bytes. The first may take several rounds to appear, and the second must
    // be read immediately after it.
    for (unsigned w = 0; w < COUNT_REPEAT && (w == 0 || response == DUMMY_DATA); ++w) sd_command_response();
    card_status[0] = response;
    card_status[1] = spi_xmit_byte(DUMMY_DATA);
    if (card_status[0] == 0 || card_status[1] == 0) {
      right_response = 1;
      break;
    }
  }
  // No usable answer in any try marks the card as failed; the select line is left to the caller.
  if (right_response == 0) {
    status() = SD_FAIL;
    return;
  }
  EIGHT_CLOCK_CYCLE_DELAY();
}
