// MD5 as published in RFC 1321, and the background digest of the main flash.
#include "traction_drive/flash_md5.h"

#include <cstring>

#include "platform/core/fw_fixed_ram.h"

namespace {

// The bytes after 0x80 are zero. The longest padding MD5Final asks for is 64 bytes (index 56),
// exactly this array.
constexpr uint8_t PADDING[64] = {0x80};

// n must stay within 1-31, since a shift by 32 is undefined; the kShift entries run from 4 to 23.
constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }
// Bitwise choice: y where x has a one, z where it has a zero. G chooses the same way with z as the
// selector.
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Per-step shifts and constants (the integer parts of 2^32 * |sin(i + 1)|).
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Writes words low byte first, whatever the core's byte order. len counts bytes and must be a
// multiple of 4.
void Encode(uint8_t* output, const uint32_t* input, uint32_t len) {
  for (uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
    output[j] = static_cast<uint8_t>(input[i]);
    output[j + 1] = static_cast<uint8_t>(input[i] >> 8);
    output[j + 2] = static_cast<uint8_t>(input[i] >> 16);
    output[j + 3] = static_cast<uint8_t>(input[i] >> 24);
  }
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (unsigned i = 0; i < 16; ++i) {
    // Building the words from bytes lets the block sit at any alignment, as input passed straight
    // from MD5Update may.
    x[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) | (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    uint32_t f;
    unsigned k;
    switch (round) {
      case 0: f = F(b, c, d); k = i; break;
      // Each round takes all sixteen words in its own order; this one starts at i = 16 with word
      // 81 % 16 = 1, then 6, 11, 0.
      case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
      case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
      default: f = I(b, c, d); k = (7 * i) % 16; break;
    }
    // The four words change roles each step, so the old d is kept before it is overwritten and
    // becomes the next a.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(MD5_CTX* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen) {
  uint32_t index = (context->count[0] >> 3) & 0x3F;
  // count holds bits, so the length is shifted by 3. A sum smaller than what was added has
  // wrapped, and the carry goes to the high word.
  if ((context->count[0] += inputLen << 3) < (inputLen << 3)) context->count[1]++;
  // These are the three top bits that the shift by 3 pushed out of the low word.
  context->count[1] += inputLen >> 29;
  const uint32_t partLen = 64 - index;
  uint32_t i = 0;
  if (inputLen >= partLen) {
    std::memcpy(&context->buffer[index], input, partLen);
    MD5Transform(context->state, context->buffer);
    // With an empty buffer and 256 bytes, the first 64 go through the buffer and this loop takes
    // offsets 64, 128 and 192, leaving nothing to store.
    for (i = partLen; i + 63 < inputLen; i += 64) MD5Transform(context->state, &input[i]);
    index = 0;
  }
  std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context) {
  uint8_t bits[8];
  // The length must be saved before padding, because MD5Update counts the padding too.
  Encode(bits, context->count, 8);
  const uint32_t index = (context->count[0] >> 3) & 0x3f;
  // Pads to 56 bytes modulo 64 so that the 8 length bytes complete a block: index 0 gives 56,
  // index 60 gives 60.
  const uint32_t padLen = (index < 56) ? (56 - index) : (120 - index);
  MD5Update(context, PADDING, padLen);
  MD5Update(context, bits, 8);
  Encode(digest, context->state, 16);
  std::memset(context, 0, sizeof *context);
}

namespace {
// The main flash from address 0, one chunk at a time. On the chip the flash starts at address
// 0, which C++ must not see as a null pointer: the address passes through a register first.
const uint8_t* flash_at(uint32_t address) {
#if FW_TARGET
  uintptr_t a = address;
  __asm volatile("" : "+r"(a));
  return reinterpret_cast<const uint8_t*>(a);
#else
  return fw::fixed_ram<const uint8_t>(address);
#endif
}
}  // namespace

// Does one small step per call and never waits: one call to initialise, then 0x100000 / 0x100 =
// 4096 calls with a chunk each. After that, calls do nothing.
void FlashMD5_SlowCalc(SflashMD5* p) {
  switch (p->state) {
    case FLASH_MD5_NOT_STARTED:
      p->currentAddress = 0;
      p->flashPointer = flash_at(0);
      MD5Init(&p->context);
      p->state = FLASH_MD5_ALL_IN_PROGRESS;
      break;
    case FLASH_MD5_ALL_IN_PROGRESS: {
      MD5Update(&p->context, flash_at(p->currentAddress), FLASH_MD5_CHUNK_SIZE);
      p->currentAddress += FLASH_MD5_CHUNK_SIZE;
      p->flashPointer = flash_at(p->currentAddress);
      if (p->currentAddress >= FLASH_MD5_FLASH_SIZE) {
        MD5Final(p->digest_bl.digest_u8, &p->context);
        // Turns the digest in place into words with the first byte on top: bytes 01 02 03 04
        // become 0x01020304. Each word is built from its own four bytes before it overwrites them.
        for (unsigned k = 0; k < 4; ++k) {
          const uint8_t* b = &p->digest_bl.digest_u8[4 * k];
          p->digest_bl.digest_u32[k] = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                                       (static_cast<uint32_t>(b[2]) << 8) | b[3];
        }
        p->state = FLASH_MD5_FINISHED;
      }
      break;
    }
    default:
      break;
  }
}
