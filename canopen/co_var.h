#pragma once
// Access to the variables that dictionary entries name. 8- and 16-bit integers, 16-bit Q
// numbers and bit fields live in 16-bit variables; 32-bit integers, 32-bit Q numbers and
// floats in 32-bit ones. A 32-bit value is moved with one load or store, so another context
// never sees half of it.
#include <cstdint>
#include <cstring>

inline uint16_t co_varRead16(const void* var) {
  uint16_t v;
  std::memcpy(&v, var, sizeof v);
  return v;
}
inline uint32_t co_varRead32(const void* var) {
  uint32_t v;
  std::memcpy(&v, var, sizeof v);
  return v;
}
inline void co_varWrite16(void* var, uint16_t v) { std::memcpy(var, &v, sizeof v); }
inline void co_varWrite32(void* var, uint32_t v) { std::memcpy(var, &v, sizeof v); }

// A bit field's value travels as one byte, so its usable width is at most 8; a wider field in
// a foreign table is clamped rather than shifted out of range.
inline constexpr uint16_t CO_BITFIELD_MAX_BITS = 8;
constexpr uint16_t co_bitFieldWidth(uint16_t bitNum) {
  return bitNum > CO_BITFIELD_MAX_BITS ? CO_BITFIELD_MAX_BITS : bitNum;
}
constexpr uint16_t co_bitFieldMask(uint16_t bitNum) {
  return static_cast<uint16_t>(0xFFu >> (8u - co_bitFieldWidth(bitNum)));
}
// Mask of the low `bits` bits of a 32-bit word, without shifting by 32.
constexpr uint32_t co_lowMask32(uint16_t bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

static_assert(co_bitFieldMask(0) == 0 && co_bitFieldMask(3) == 0x7 && co_bitFieldMask(8) == 0xFF);
static_assert(co_bitFieldMask(12) == 0xFF);
static_assert(co_lowMask32(0) == 0 && co_lowMask32(31) == 0x7FFFFFFFu && co_lowMask32(32) == 0xFFFFFFFFu);
