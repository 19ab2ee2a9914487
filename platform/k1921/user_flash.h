#pragma once
// K1921VK01T user-flash controller NT_USERFLASH: 64 KB of byte-addressed flash, erased and
// programmed in pages of 256 bytes, driven one byte (or one page) per command. The offsets
// and commands are the chip's; the status and clear bits are named here once for the driver
// and the host model.
#include <cstdint>

#include "platform/core/fw_reg.h"

namespace k1921 {

struct UserFlashBlock {
  fw::Reg32 FMA;   // +0x00 byte address, bits 0-15
  fw::Reg32 FMD;   // +0x04 data: the byte to program; after a read command the byte read (bits 0-7)
  fw::Reg32 FMC;   // +0x08 command: key in bits 16-31 and one command bit
  fw::Reg32 FCIS;  // +0x0C status
  uint32_t reserved10;  // +0x10 not used by the firmware
  fw::Reg32 FCIC;  // +0x14 status clear: a 1 clears the status bit at the same position
};
static_assert(sizeof(UserFlashBlock) == 0x18);
static_assert(__builtin_offsetof(UserFlashBlock, FMD) == 0x04 && __builtin_offsetof(UserFlashBlock, FMC) == 0x08 &&
              __builtin_offsetof(UserFlashBlock, FCIS) == 0x0C && __builtin_offsetof(UserFlashBlock, FCIC) == 0x14);

inline constexpr uint32_t kUserFlashBase = 0xA0022000u;
inline UserFlashBlock* NT_USERFLASH() { return fw::block_at<UserFlashBlock>(kUserFlashBase); }

inline constexpr uint32_t kUserFlashSize = 65536u;
inline constexpr uint32_t kUserFlashPageSize = 256u;
inline constexpr uint32_t kUserFlashPages = kUserFlashSize / kUserFlashPageSize;

using FMA_ADDR = fw::Field<0, 16>;
using FMD_DATA = fw::Field<0, 8>;
using FMC_KEY = fw::Field<16, 16>;
// The chip's command code of the user flash; a command without it is ignored.
inline constexpr uint32_t FMC_KEY_USERFLASH = 0xA442u;
inline constexpr uint32_t FMC_WRITE = 1u << 0;       // program the byte FMD at FMA
inline constexpr uint32_t FMC_PAGE_ERASE = 1u << 1;  // erase the page holding FMA
inline constexpr uint32_t FMC_FULL_ERASE = 1u << 2;  // erase the whole user flash
inline constexpr uint32_t FMC_READ = 1u << 3;        // read the byte at FMA into FMD

inline constexpr uint32_t FCIS_OP = 1u << 0;   // the last command completed
inline constexpr uint32_t FCIS_ERR = 1u << 1;  // the last command failed
inline constexpr uint32_t FCIC_CLEAR_ALL = FCIS_OP | FCIS_ERR;

}  // namespace k1921
