// Inline machinery shared by the square root, float-to-integer and narrowing
// kernels.  Integer arithmetic only.
#pragma once

#include <cstdint>

#include "zr_arith.h"
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

namespace zrcv {

using zrfp::u128;

// ---------------------------------------------------------------------------
// Square root support.  The kernels need Q = floor(sqrt(N)) and N - Q^2 for a
// radicand N of up to 114 bits; the digit recurrence gives exactly these.  They
// are found here by a reciprocal square root estimate (a small table and two
// Newton steps in 32-bit fixed point), one correction step on the root and a
// final exact adjustment, which is what makes the result exact whatever the
// estimate's error.

constexpr uint32_t isqrt_floor_u128(u128 v) {
  u128 r = 0, bit = static_cast<u128>(1) << 126;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(r);
}
// 1/sqrt of the midpoint of [k/128, (k+1)/128), k = 128..511, in Q31.
struct RsqrtSeed {
  uint32_t v[384];
  constexpr RsqrtSeed() : v{} {
    // 2^31 / sqrt((2k + 1) / 256) = sqrt(2^70 / (2k + 1))
    for (int k = 128; k < 512; ++k) v[k - 128] = isqrt_floor_u128((static_cast<u128>(1) << 70) / (2 * k + 1));
  }
};
inline constexpr RsqrtSeed RSQRT_SEED{};

// y ~ 1/sqrt(x) in Q31 for x in [1, 4) given in Q30; relative error below 2^-29.
ZR_INLINE uint64_t rsqrt_q31(uint64_t x30) {
  uint64_t y = RSQRT_SEED.v[(x30 >> 23) - 128];
  for (int i = 0; i < 2; ++i) {  // y = y (3 - x y^2) / 2
    const uint64_t y2 = (y * y) >> 31;
    const uint64_t xy2 = (x30 * y2) >> 30;
    y = (y * (3ULL * (1ULL << 31) - xy2)) >> 32;
  }
  return y;
}

// Q = floor(sqrt(m << 60)) for m in [2^52, 2^54); *rem = (m << 60) - Q^2.
ZR_INLINE uint64_t sqrt_m60(uint64_t m, u128* rem) {
  const uint64_t y = rsqrt_q31(m >> 22);
  const u128 n = static_cast<u128>(m) << 60;
  // r0 = x y (error about 2^27 units), then r = r0 + (n - r0^2) / (2 r0).
  uint64_t q = static_cast<uint64_t>((static_cast<u128>(m) * y) >> 27);
  const __int128 d = static_cast<__int128>(n) - static_cast<__int128>(static_cast<u128>(q) * q);
  const __int128 corr = d >= 0 ? static_cast<__int128>((static_cast<u128>(d) * y) >> 88)
                               : -static_cast<__int128>((static_cast<u128>(-d) * y) >> 88);
  q = static_cast<uint64_t>(static_cast<__int128>(q) + corr);
  u128 q2 = static_cast<u128>(q) * q;
  while (q2 > n) {
    q2 -= 2 * static_cast<u128>(q) - 1;
    --q;
  }
  while (n - q2 > 2 * static_cast<u128>(q)) {
    q2 += 2 * static_cast<u128>(q) + 1;
    ++q;
  }
  *rem = n - q2;
  return q;
}

// Q = floor(sqrt(m << 33)) for m in [2^23, 2^25); *rem = (m << 33) - Q^2.
ZR_INLINE uint64_t sqrt_m33(uint64_t m, uint64_t* rem) {
  const uint64_t y = rsqrt_q31(m << 7);
  const uint64_t n = m << 33;
  uint64_t q = (m * y) >> 26;  // x y in Q28, error below 2 units
  uint64_t q2 = q * q;
  while (q2 > n) {
    q2 -= 2 * q - 1;
    --q;
  }
  while (n - q2 > 2 * q) {
    q2 += 2 * q + 1;
    ++q;
  }
  *rem = n - q2;
  return q;
}

// ---------------------------------------------------------------------------
// Float to integer.

// The rounding mode chosen by the low 4 bits of a rounding field.
inline uint64_t field_mode(uint64_t field, uint64_t mode) {
  field &= 15;
  if (field < 8) return mode;
  if (field <= 12) return field - 8;  // 8 RZ, 9 RP, 10 RM, 11 RN, 12 RA
  return 0;
}

// A normal source: sign, unbiased exponent, significand with its leading one at
// bit 63.  WIDE selects the 64-bit range.  Writes the integer (64 bits, before
// any 32-bit extension) or reports out of range by returning false.
template <bool WIDE>
ZR_INLINE bool fix_normal(uint64_t sign, int64_t unb, uint64_t m, uint64_t mode, uint64_t* value,
                          exe_except_t* inexact) {
  // Every exponent of 64 and above is out of range: the shift count would be
  // 0 and leave the significand as the integer, so -2^k would pass as -2^63.
  if (unb >= 64) return false;
  const uint64_t s = static_cast<uint64_t>(63 - unb);
  uint64_t v, guard, sticky;
  if (s == 0) {
    v = m;
    guard = sticky = 0;
  } else if (s <= 64) {
    v = s > 63 ? 0 : m >> s;
    guard = (m >> (s - 1)) & 1;
    sticky = (m & ((1ULL << (s - 1)) - 1)) != 0;
  } else {
    v = 0;
    guard = 0;
    sticky = 1;
  }
  v += zrfp::round_inc(sign, v, guard, sticky, mode);
  const uint64_t limit = WIDE ? (1ULL << 63) - 1 + sign : 0x7fffffffULL + sign;
  if (v > limit) return false;
  *value = sign ? 0 - v : v;
  *inexact = (guard | sticky) ? zrfp::X_INX : 0;
  return true;
}

// ---------------------------------------------------------------------------
// Between float formats.

// A source whose exponent field is 0 or all ones (`top`) converts to T's zero
// of its sign (zero or denormal), T's infinity, or T's quiet NaN with the quiet
// bit alone (invalid when the source signals).  `sign` is in bit 63.
template <class T>
ZR_INLINE exe_except_t convert_nonnormal(uint64_t sign, bool top, bool frac_zero, bool quiet, uint64_t* out) {
  if (!top) {
    *out = sign;
    return 0;
  }
  *out = sign | (frac_zero ? T::PINF : T::QNAN);
  return (frac_zero || quiet) ? 0 : zrfp::X_INV;
}

// Narrowing: kept fraction f (FB bits) with guard and sticky, target biased
// exponent E (signed), largest normal exponent MAXE; the result image has its
// fraction's lowest bit at word bit SHIFT.
template <int FB, int MAXE, int SHIFT>
ZR_INLINE exe_except_t narrow(uint64_t sign, int64_t E, uint64_t f, uint64_t guard, uint64_t sticky,
                              uint64_t mode, uint64_t* out) {
  f += zrfp::round_inc(sign, f, guard, sticky, mode);
  if (f >> FB) {  // carry out of the kept fraction
    f = 0;
    E += 1;
  }
  if (E <= 0) {
    *out = sign << 63;
    return zrfp::X_UNF;
  }
  constexpr uint64_t FMAX = (1ULL << FB) - 1;
  if (E > MAXE) {
    if (zrfp::overflow_to_inf(sign, mode))
      *out = (sign << 63) | (static_cast<uint64_t>(MAXE + 1) << (SHIFT + FB));
    else
      *out = (sign << 63) | (static_cast<uint64_t>(MAXE) << (SHIFT + FB)) | (FMAX << SHIFT);
    return zrfp::X_OVF;
  }
  *out = (sign << 63) | (static_cast<uint64_t>(E) << (SHIFT + FB)) | (f << SHIFT);
  return (guard | sticky) ? zrfp::X_INX : 0;
}

}  // namespace zrcv
