#pragma once
// IQ fixed-point arithmetic shared by every image. IQ<N> is a signed 32-bit integer holding
// value * 2^N; IQ24 is the working per-unit format (1.0 = 16777216). Products are taken in
// 64 bits; divisions go through one single-precision divide, so a quotient carries only the
// 24-bit precision of the float mantissa.
#include <cstdint>

#include "common/sat.h"

namespace fw::iq {

// Sums and differences of IQ values wrap in 32 bits, as on the chip (owners keep gains and
// limits in range); done in unsigned arithmetic so that the host build has no overflow UB.
constexpr int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// |a|, saturated: the most negative value gives the largest positive one, not itself.
[[gnu::always_inline]] constexpr int32_t abs_sat(int32_t a) { return a < 0 ? (a == INT32_MIN ? INT32_MAX : -a) : a; }

// Angles as IQ24 fractions of one turn, of which only the low 24 bits count: `turn` brings an
// angle into 0 .. just below one turn, `signed_turn` reads a difference of two angles as
// -0.5 .. just below +0.5 of a turn (bit 23 the sign).
constexpr int32_t turn(int32_t a) { return a & 0xFFFFFF; }
constexpr int32_t signed_turn(int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(d) << 8) >> 8; }

// Constant conversion: the value is rounded to single precision first, then scaled by the
// exact power of two and truncated toward zero (0.3 gives 5033165, not 5033164).
template <int N>
constexpr int32_t from_f32(float a) {
  static_assert(N >= 1 && N <= 30);
  return sat_f32_to_i32(a * static_cast<float>(1u << N));
}

// (a * b) >> N in 64 bits; the shift floors (-1 * 1 gives -1), the result keeps the low 32 bits.
template <int N>
[[gnu::always_inline]] constexpr int32_t mpy(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> N);
}

// a / b as IQ<N>: 0 for a zero divisor, the nearest limit beyond the int32 range.
template <int N>
[[gnu::always_inline]] constexpr int32_t div(int32_t a, int32_t b) {
  if (b == 0) return 0;
  const float q = static_cast<float>(a) / static_cast<float>(b) * static_cast<float>(1u << N);
  return sat_f32_to_i32(q);
}

}  // namespace fw::iq

#define _IQ30(A) (::fw::iq::from_f32<30>(static_cast<float>(A)))
#define _IQ29(A) (::fw::iq::from_f32<29>(static_cast<float>(A)))
#define _IQ28(A) (::fw::iq::from_f32<28>(static_cast<float>(A)))
#define _IQ27(A) (::fw::iq::from_f32<27>(static_cast<float>(A)))
#define _IQ26(A) (::fw::iq::from_f32<26>(static_cast<float>(A)))
#define _IQ25(A) (::fw::iq::from_f32<25>(static_cast<float>(A)))
#define _IQ24(A) (::fw::iq::from_f32<24>(static_cast<float>(A)))
#define _IQ23(A) (::fw::iq::from_f32<23>(static_cast<float>(A)))
#define _IQ22(A) (::fw::iq::from_f32<22>(static_cast<float>(A)))
#define _IQ21(A) (::fw::iq::from_f32<21>(static_cast<float>(A)))
#define _IQ20(A) (::fw::iq::from_f32<20>(static_cast<float>(A)))
#define _IQ19(A) (::fw::iq::from_f32<19>(static_cast<float>(A)))
#define _IQ18(A) (::fw::iq::from_f32<18>(static_cast<float>(A)))
#define _IQ17(A) (::fw::iq::from_f32<17>(static_cast<float>(A)))
#define _IQ16(A) (::fw::iq::from_f32<16>(static_cast<float>(A)))
#define _IQ15(A) (::fw::iq::from_f32<15>(static_cast<float>(A)))
#define _IQ14(A) (::fw::iq::from_f32<14>(static_cast<float>(A)))
#define _IQ13(A) (::fw::iq::from_f32<13>(static_cast<float>(A)))
#define _IQ12(A) (::fw::iq::from_f32<12>(static_cast<float>(A)))
#define _IQ11(A) (::fw::iq::from_f32<11>(static_cast<float>(A)))
#define _IQ10(A) (::fw::iq::from_f32<10>(static_cast<float>(A)))
#define _IQ9(A) (::fw::iq::from_f32<9>(static_cast<float>(A)))
#define _IQ8(A) (::fw::iq::from_f32<8>(static_cast<float>(A)))
#define _IQ7(A) (::fw::iq::from_f32<7>(static_cast<float>(A)))
#define _IQ6(A) (::fw::iq::from_f32<6>(static_cast<float>(A)))
#define _IQ5(A) (::fw::iq::from_f32<5>(static_cast<float>(A)))
#define _IQ4(A) (::fw::iq::from_f32<4>(static_cast<float>(A)))
#define _IQ3(A) (::fw::iq::from_f32<3>(static_cast<float>(A)))
#define _IQ2(A) (::fw::iq::from_f32<2>(static_cast<float>(A)))
#define _IQ1(A) (::fw::iq::from_f32<1>(static_cast<float>(A)))
#define _IQ(A) _IQ24(A)

// The IQ24 product (`_IQmpy` is its short name).
[[gnu::always_inline]] constexpr int32_t _IQ24mpy(int32_t a, int32_t b) { return ::fw::iq::mpy<24>(a, b); }
[[gnu::always_inline]] constexpr int32_t _IQmpy(int32_t a, int32_t b) { return ::fw::iq::mpy<24>(a, b); }

// The divisions the images use: IQ24 everywhere, IQ10 and IQ16 for frequencies and scale
// factors, IQ18 and IQ21 in the traction inverter's estimators. All follow one rule.
constexpr int32_t _IQ24div(int32_t a, int32_t b) { return ::fw::iq::div<24>(a, b); }
[[gnu::always_inline]] constexpr int32_t _IQdiv(int32_t a, int32_t b) { return ::fw::iq::div<24>(a, b); }
constexpr int32_t _IQ21div(int32_t a, int32_t b) { return ::fw::iq::div<21>(a, b); }
constexpr int32_t _IQ18div(int32_t a, int32_t b) { return ::fw::iq::div<18>(a, b); }
constexpr int32_t _IQ16div(int32_t a, int32_t b) { return ::fw::iq::div<16>(a, b); }
constexpr int32_t _IQ10div(int32_t a, int32_t b) { return ::fw::iq::div<10>(a, b); }
