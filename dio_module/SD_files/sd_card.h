#pragma once
// SD-card block driver of the I/O module: SPI1 and its pins, the card's start-up into SPI data
// transfer (version 1 standard-capacity, version 2 standard- and high-capacity cards), the CSD,
// CID and OCR registers for the card manager, single and multiple block reads and writes, and
// the disk functions of the FAT layer (platform/fatfs/diskio.h). Every operation polls byte by
// byte from the background loop; every wait is a bounded count of byte exchanges.
//
// Byte convention: each byte travels in a 16-bit word with the byte in bits 15-8 (Uint16), in
// both directions; only the CSD and CID buffers hold plain byte values.
#include <cstdint>

#include "dio_module/SD_files/sd_card_port.h"
#include "platform/fatfs/integer.h"

using Uint16 = uint16_t;
using Uint32 = uint32_t;

// Command codes: the first frame byte, 0x40 | index.
inline constexpr Uint16 GO_IDLE_STATE = 0x4000;
inline constexpr Uint16 SEND_IF_COND = 0x4800;
inline constexpr Uint16 SEND_CSD = 0x4900;
inline constexpr Uint16 SEND_CID = 0x4A00;
inline constexpr Uint16 STOP_TRANSMISSION = 0x4C00;
inline constexpr Uint16 SEND_STATUS = 0x4D00;
inline constexpr Uint16 READ_SINGLE_BLOCK = 0x5100;
inline constexpr Uint16 READ_MULTIPLE_BLOCK = 0x5200;
inline constexpr Uint16 WRITE_BLOCK = 0x5800;
inline constexpr Uint16 WRITE_MULTIPLE_BLOCK = 0x5900;
inline constexpr Uint16 SD_SEND_OP_COND = 0x6900;
inline constexpr Uint16 APP_CMD = 0x7700;
inline constexpr Uint16 READ_OCR = 0x7A00;
inline constexpr Uint16 CRC_ON_OFF = 0x7B00;

inline constexpr Uint16 DUMMY_DATA = 0xFF00;
inline constexpr Uint16 DUMMY_CRC = 0xFF00;
inline constexpr Uint16 INITIAL_CRC = 0x9500;
inline constexpr Uint32 INTERFACE_COND = 0x1AA;
inline constexpr Uint32 VER2_OP_COND = 0x40000000;
inline constexpr Uint32 CRC_ON = 1;
inline constexpr Uint16 SD_SUCCESS = 0x0000;
inline constexpr Uint16 IN_IDLE_STATE = 0x0100;
inline constexpr Uint16 ILLEGAL_COMMAND_IDLE_STATE = 0x0500;
inline constexpr Uint16 SUPPLY_VOLTAGE = 0x0100;
inline constexpr Uint16 CHECK_PATTERN = 0xAA00;
inline constexpr Uint16 SUPPORTED_VOLTAGE = 0xFF00;
inline constexpr Uint16 HIGH_CAPACITY = 0x4000;
inline constexpr Uint16 START_BLOCK = 0xFE00;
inline constexpr Uint16 MULTIPLE_START_BLOCK = 0xFC00;
inline constexpr Uint16 MULTIPLE_STOP_TRANSMISSION = 0xFD00;
inline constexpr Uint16 DATA_ACCEPTED = 0x0500;
inline constexpr Uint16 CRC_ERROR = 0x0B00;
inline constexpr Uint16 WRITE_ERROR = 0x0D00;
inline constexpr Uint16 SD_ERROR = 0x0100;
inline constexpr Uint16 CC_ERROR = 0x0200;
inline constexpr Uint16 CARD_ECC_FAILED = 0x0400;
inline constexpr Uint16 OUT_OF_RANGE = 0x0800;
inline constexpr Uint16 COUNT_REPEAT = 20;
inline constexpr Uint16 COUNT_REPEAT_GO_IDLE = 60;
inline constexpr BYTE R_W_OK = 0, R_ERR = 1, W_ERR = 2;

// Bounds of the waits, in byte exchanges.
inline constexpr unsigned SD_ANSWER_BYTES = 12;
inline constexpr unsigned SD_TOKEN_BYTES = 80;
inline constexpr Uint32 SD_DATA_TOKEN_POLLS = 100000;
inline constexpr unsigned SD_DATA_RESPONSE_BYTES = 40;
inline constexpr Uint32 SD_BUSY_POLLS = 100000;
inline constexpr unsigned SD_STOP_ANSWER_BYTES = 8;
// Polls of the SPI unit's transmission-ongoing flag per byte.
inline constexpr Uint32 SD_SPI_BYTE_POLLS = 100000;

// Driver state.
extern Uint16 response;
extern Uint16 right_response;
extern Uint16 crc_enabled;
extern Uint16 data_manipulation;
extern Uint16 high_capacity;
extern Uint32 REPEAT_SEND_OP_COND;
extern Uint16 ocr_contents[5];
extern Uint16 csd_contents[16];
extern Uint16 cid_contents[16];
extern Uint16 card_status[2];
extern Uint16 CRC16;
extern Uint16 Polynom;
extern Uint32 TimerDelta;
extern DWORD C_SIZE, C_SIZE_MULT, READ_BL_LEN, BLOCK_LEN, MULT, BLOCKNR, MEM_CAP, SECTOR_NUM;

// Port layer. The chip select is PD4, a push-pull output set up with the pins.
inline constexpr uint32_t SD_CS_PIN = 4;
void McbspbGpio_initialization();
void mcbsp_spi_initialization();
void CS_HIGH();
void CS_LOW();
void EIGHT_CLOCK_CYCLE_DELAY();
Uint16 spi_xmit_byte(Uint16 byte);
void spi_xmit_command(Uint16 command, Uint32 data, Uint16 crc);
void sd_command_response();
void sd_error();
Uint16 sd_crc7(const Uint16 full_command[5]);
Uint16 sd_crc16(Uint16 crc, Uint16 Data);

// Card layer.
void sd_initialization();
void sd_read_register(Uint16 command);
BYTE sd_read_block(Uint32 sector, BYTE* pBuffer);
BYTE sd_read_multiple_block(Uint32 sector, BYTE* pBuffer, Uint16 total_sectors);
BYTE sd_write_block(Uint32 sector, const BYTE* pBuffer);
BYTE sd_write_multiple_block(Uint32 sector, const BYTE* pBuffer, Uint16 total_sectors);
void sd_version1_initialization();
void sd_version2_initialization();
void sd_ocr_response();
void sd_cid_csd_response(Uint16 command);
Uint16 sd_data_response(BYTE* pBuffer, Uint16 total_sectors);
Uint16 sd_write_data(const BYTE* pBuffer, Uint16 total_sectors, Uint16 multiple_write);
void sd_send_status();
