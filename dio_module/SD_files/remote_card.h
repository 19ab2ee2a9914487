#pragma once
// Remote card access: the service tool browses, reads, deletes and formats the card over CAN.
// It writes the command word sd.Command_Flag (0x2710) and the parameters of 0x2711 by SDO;
// the card manager carries the command out in its background step, and file data or a page
// of a directory listing comes back in sd.DataBufU through block-transfer command 4.
#include <cstdint>

#include "dio_module/SD_files/card_manager.h"

// Command codes (the `command` byte of the word).
inline constexpr uint8_t ST0_STOP = 0;
inline constexpr uint8_t ST1_LSEEK = 1;
inline constexpr uint8_t ST2_OPEN_FILE = 2;
inline constexpr uint8_t ST3_READ_DATA = 3;
inline constexpr uint8_t ST4_CLOSE_FILE = 4;
inline constexpr uint8_t ST5_OPEN_DIR = 5;
inline constexpr uint8_t ST6_SCAN_DIR = 6;
inline constexpr uint8_t ST7_FREE_SIZE_STATUS = 7;
inline constexpr uint8_t ST8_DELETE_FILE = 8;
inline constexpr uint8_t ST9_DELETE_DIR = 9;
inline constexpr uint8_t ST10_FORMAT_CARD = 10;

// Bits of the command word SD_COMMAND_FLAG.
inline constexpr uint16_t SD_CMD_COMMAND_MASK = 0x00FF;
inline constexpr uint16_t SD_CMD_F_SAFE = 1u << 9;
inline constexpr uint16_t SD_CMD_F_ERROR = 1u << 10;
inline constexpr uint16_t SD_CMD_F_FILE_OPEN = 1u << 11;
inline constexpr uint16_t SD_CMD_F_END_FILE = 1u << 12;
inline constexpr uint16_t SD_CMD_F_WORK = 1u << 13;
inline constexpr uint16_t SD_CMD_F_READY = 1u << 14;
inline constexpr uint16_t SD_CMD_F_BUSY = 1u << 15;

// Connection edges, idle limit and the command in hand; called by SD_ctrl after the space
// supervision.
void SD_RemoteConnection(TSDLIB* p);
// Carries out the command in hand (sd.State 1 ... 10).
void SD_RemoteCommand(TSDLIB* p);
// Path arithmetic on NameWay: root, "..", or a name appended.
void GetNewWay(TSDLIB* p, const char* name, uint16_t nameLength, uint16_t wayLength, uint16_t root);
// Body of the dictionary callback of 0x2710 (par 0 after a read, 1 after a write): the tool
// holds the card after every read and after every write that leaves a command.
void SD_CommandCallback(uint16_t par);
// The journal flush at the start of a connection or before a deletion.
void SD_FlushJournal(TSDLIB* p);
