#pragma once
// MD5 digest (RFC 1321) of the whole 1 MB main flash (bootloader and application), computed
// once per start in the background, 256 bytes per pass, and offered as four read-only words
// whose order gives the digest as it is usually written.
#include <cstddef>
#include <cstdint>

inline constexpr uint32_t FLASH_MD5_CHUNK_SIZE = 0x100;
inline constexpr uint32_t FLASH_MD5_FLASH_SIZE = 0x100000;

inline constexpr uint32_t FLASH_MD5_NOT_STARTED = 0;
inline constexpr uint32_t FLASH_MD5_ALL_IN_PROGRESS = 1;
inline constexpr uint32_t FLASH_MD5_FINISHED = 2;

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // bits, low word first
  uint8_t buffer[64];
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen);
void MD5Final(uint8_t digest[16], MD5_CTX* context);

union SflashMD5_digest_union {
  uint8_t digest_u8[16];
  uint32_t digest_u32[4];
};

struct SflashMD5;
using TflashMD5 = SflashMD5;

void FlashMD5_SlowCalc(SflashMD5* p);

struct SflashMD5 {
  MD5_CTX context;
  SflashMD5_digest_union digest_bl;
  const uint8_t* flashPointer;
  uint32_t currentAddress;
  uint32_t state;
  void (*slow)(SflashMD5*);
};

inline constexpr SflashMD5 FLASHMD5_DEFAULTS = {
    .context = {},
    .digest_bl = {},
    .flashPointer = nullptr,
    .currentAddress = 0,
    .state = FLASH_MD5_NOT_STARTED,
    .slow = FlashMD5_SlowCalc,
};
static_assert(sizeof(MD5_CTX) == 88 && offsetof(SflashMD5, digest_bl) == 88);

extern TflashMD5 flashMD5;
