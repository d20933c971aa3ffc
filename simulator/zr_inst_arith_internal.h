// Internal inline machinery shared by the floating-point kernels:
// fast classifiers, the rounding lookup, the finishing stage and packing, and
// the 128-bit working arithmetic.  Integer arithmetic only.
#pragma once

#include <cstdint>

#include "zr_arith.h"

#define ZR_INLINE inline __attribute__((always_inline))

namespace zrfp {

using u128 = unsigned __int128;

constexpr exe_except_t X_DIV = zrexc::DIVIDE;
constexpr exe_except_t X_OVF = zrexc::FP_OVERFLOW | zrexc::INEXACT;
constexpr exe_except_t X_UNF = zrexc::FP_UNDERFLOW | zrexc::INEXACT;
constexpr exe_except_t X_INV = zrexc::INVALID;
constexpr exe_except_t X_INX = zrexc::INEXACT;

constexpr uint64_t DBL_DNAN = 0xfff8000000000000ULL;
constexpr uint64_t SGL_DNAN = 0xffc0000000000000ULL;
constexpr uint64_t QAD_DNAN_HI = 0xffff800000000000ULL;
constexpr uint64_t SIGN = 1ULL << 63;

inline u128 to128(data16b_t v) { return (static_cast<u128>(v.hi) << 64) | v.lo; }
inline data16b_t from128(u128 v) { return data16b_t{static_cast<uint64_t>(v >> 64), static_cast<uint64_t>(v)}; }

// Class of a field triple; `emax` is the all-ones exponent, `qbit` the quiet bit.
inline int classify(uint64_t s, uint64_t e, uint64_t f, uint64_t emax, uint64_t qbit) {
  s &= 1;
  if (e == 0) return (f == 0 ? zrcls::PZERO : zrcls::PDENORM) + static_cast<int>(s);
  if (e == emax) {
    if (f == 0) return zrcls::PINF + static_cast<int>(s);
    return (f & qbit) ? zrcls::QNAN : zrcls::SIGNALING_NAN;
  }
  return zrcls::PNORMAL + static_cast<int>(s);
}
inline int classify_dbl(uint64_t w) {
  return classify(w >> 63, (w >> 52) & 0x7ff, w & 0xfffffffffffffULL, 0x7ff, 1ULL << 51);
}
inline int classify_sgl(uint64_t w) {
  return classify(w >> 63, (w >> 55) & 0xff, (w >> 32) & 0x7fffff, 0xff, 1ULL << 22);
}
inline int classify_qad(uint64_t hi, uint64_t lo) {
  uint64_t e = (hi >> 48) & 0x7fff, fh = hi & 0xffffffffffffULL;
  int c = classify(hi >> 63, e, fh | (lo != 0), 0x7fff, 1ULL << 47);
  return c;
}
inline bool is_nan_class(int c) { return c <= zrcls::QNAN; }
inline bool is_zero_class(int c) { return c >= zrcls::PZERO && c <= zrcls::MDENORM; }
inline bool is_inf_class(int c) { return c == zrcls::PINF || c == zrcls::MINF; }

// Rounding increment from r_table; modes above 4 round toward zero.
inline uint64_t round_inc(uint64_t sign, uint64_t lsb, uint64_t guard, uint64_t sticky, uint64_t mode) {
  if (mode > 4) return 0;
  return r_table[mode * 16 + (sign & 1) * 8 + (lsb & 1) * 4 + (guard & 1) * 2 + (sticky & 1)];
}

// Does an overflow in this mode give an infinity (else the largest finite value)?
inline bool overflow_to_inf(uint64_t sign, uint64_t mode) {
  if (mode == 3 || mode == 4) return true;
  if (mode == 1) return sign == 0;
  if (mode == 2) return sign != 0;
  return false;
}

inline uint64_t zero_by_mode(uint64_t mode) { return mode == 2 ? SIGN : 0; }

// Finishing stage for single and double precision, steps 1-6.
// P: significand bits with the implicit one; MAXE: largest normal exponent;
// SHIFT: word position of the fraction's lowest bit (0 double, 32 single).
// `sig` is the truncated significand (implicit one at bit P-1), `e` the biased
// exponent, guard and sticky 0 or 1.
template <int P, int MAXE, int SHIFT>
[[gnu::noinline, gnu::cold]] exe_except_t finish_edge(uint64_t sign, int32_t e, uint64_t sig, uint64_t guard,
                                                      uint64_t sticky, uint64_t mode, uint64_t* out) {
  sig += round_inc(sign, sig, guard, sticky, mode);  // 1. round
  if (sig >> P) {                                    // 2. carry into bit P
    sig = 1ULL << (P - 1);
    e += 1;
  }
  if (e <= 0) {  // 3. flush: signed zero, underflow and inexact
    *out = sign << 63;
    return X_UNF;
  }
  constexpr uint64_t FRAC = (1ULL << (P - 1)) - 1;
  if (e > MAXE) {  // 4. overflow
    if (overflow_to_inf(sign, mode))
      *out = (sign << 63) | (static_cast<uint64_t>(MAXE + 1) << (SHIFT + P - 1));
    else
      *out = (sign << 63) | (static_cast<uint64_t>(MAXE) << (SHIFT + P - 1)) | (FRAC << SHIFT);
    return X_OVF;
  }
  // 5., 6. inexact from guard or sticky; pack
  *out = (sign << 63) | (static_cast<uint64_t>(e) << (SHIFT + P - 1)) | ((sig & FRAC) << SHIFT);
  return ((guard | sticky) & 1) << 50;
}

template <int P, int MAXE, int SHIFT>
ZR_INLINE exe_except_t finish(uint64_t sign, int32_t e, uint64_t sig, uint64_t guard, uint64_t sticky,
                              uint64_t mode, uint64_t* out) {
  // Fast path for 1 <= e <= MAXE - 1, where neither the flush nor the
  // overflow test can hold even after a carry: the significand with its
  // implicit one is added onto (e - 1) in the exponent field, so that a carry
  // out of the significand (step 2) moves into the exponent by itself.
  if (__builtin_expect(static_cast<uint32_t>(e - 1) < static_cast<uint32_t>(MAXE - 1), 1)) {
    sig += round_inc(sign, sig, guard, sticky, mode);
    *out = (sign << 63) | (((static_cast<uint64_t>(e - 1) << (P - 1)) + sig) << SHIFT);
    return ((guard | sticky) & 1) << 50;
  }
  return finish_edge<P, MAXE, SHIFT>(sign, e, sig, guard, sticky, mode, out);
}

// Finishing stage for quadruple precision: sig is the 113-bit significand.
ZR_INLINE exe_except_t finish_qad(uint64_t sign, int32_t e, u128 sig, uint64_t guard, uint64_t sticky,
                               uint64_t mode, uint64_t* hi, uint64_t* lo) {
  sig += round_inc(sign, static_cast<uint64_t>(sig), guard, sticky, mode);
  if (static_cast<uint64_t>(sig >> 64) >> 49) {
    sig = static_cast<u128>(1) << 112;
    e += 1;
  }
  if (e <= 0) {
    *hi = sign << 63;
    *lo = 0;
    return X_UNF;
  }
  constexpr uint64_t FRACH = 0xffffffffffffULL;
  if (e > 32766) {
    if (overflow_to_inf(sign, mode)) {
      *hi = (sign << 63) | (0x7fffULL << 48);
      *lo = 0;
    } else {
      *hi = (sign << 63) | (0x7ffeULL << 48) | FRACH;
      *lo = ~0ULL;
    }
    return X_OVF;
  }
  *hi = (sign << 63) | (static_cast<uint64_t>(e) << 48) | (static_cast<uint64_t>(sig >> 64) & FRACH);
  *lo = static_cast<uint64_t>(sig);
  return (guard | sticky) ? X_INX : 0;
}

// Pack resolver fields.
inline uint64_t pack_dbl(uint64_t s, uint64_t e, uint64_t f) {
  return (s << 63) | ((e & 0x7ff) << 52) | (f & 0xfffffffffffffULL);
}
inline uint64_t pack_sgl(uint64_t s, uint64_t e, uint64_t f) {
  return (s << 63) | ((e & 0xff) << 55) | ((f & 0x7fffff) << 32);
}

// Resolve a special double / single operand pair by action code and pack.
[[gnu::noinline, gnu::cold]] inline exe_except_t resolve_dbl(int act, uint64_t mode, uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t s = 0, e = 0, f = 0;
  exe_except_t x = chk_arithexception(act, mode, 2046, a >> 63, (a >> 52) & 0x7ff, a & 0xfffffffffffffULL,
                                      b >> 63, (b >> 52) & 0x7ff, b & 0xfffffffffffffULL, &s, &e, &f);
  *out = pack_dbl(s, e, f);
  return x;
}
[[gnu::noinline, gnu::cold]] inline exe_except_t resolve_sgl(int act, uint64_t mode, uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t s = 0, e = 0, f = 0;
  exe_except_t x = chk_arithexception(act, mode, 254, a >> 63, (a >> 55) & 0xff, (a >> 32) & 0x7fffff,
                                      b >> 63, (b >> 55) & 0xff, (b >> 32) & 0x7fffff, &s, &e, &f);
  *out = pack_sgl(s, e, f);
  return x;
}

// Classify both operands, look the pair up in `table` and resolve it: the
// out-of-line special-operand path of the two-operand kernels.
[[gnu::noinline, gnu::cold]] inline exe_except_t special_dbl(const int* table, uint64_t a, uint64_t b,
                                                             uint64_t* out, uint64_t mode) {
  return resolve_dbl(table[classify_dbl(a) * 10 + classify_dbl(b)], mode, a, b, out);
}
[[gnu::noinline, gnu::cold]] inline exe_except_t special_sgl(const int* table, uint64_t a, uint64_t b,
                                                             uint64_t* out, uint64_t mode) {
  return resolve_sgl(table[classify_sgl(a) * 10 + classify_sgl(b)], mode, a, b, out);
}

// Leading zeros of a non-zero 128-bit value.
inline int clz128(u128 v) {
  uint64_t h = static_cast<uint64_t>(v >> 64);
  if (h) return __builtin_clzll(h);
  return 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

// Mask of the k lowest bits, 0 <= k <= 63 / 127.
inline uint64_t low_mask64(unsigned k) { return k >= 64 ? ~0ULL : (1ULL << k) - 1; }
inline u128 low_mask128(unsigned k) { return k >= 128 ? ~static_cast<u128>(0) : (static_cast<u128>(1) << k) - 1; }

// mult8byte: product of a and the low 32 bits of b, modulo 2^64.
inline void mult8byte_inline(uint64_t a, uint64_t b, uint64_t* p) { *p = a * (b & 0xffffffffULL); }

// Exact 226-bit product of two 113-bit significands as (top 128, bottom 128).
inline void mul113(u128 a, u128 b, u128* top, u128* bottom) {
  uint64_t ah = static_cast<uint64_t>(a >> 64), al = static_cast<uint64_t>(a);
  uint64_t bh = static_cast<uint64_t>(b >> 64), bl = static_cast<uint64_t>(b);
  u128 ll = static_cast<u128>(al) * bl;
  u128 lh = static_cast<u128>(al) * bh;
  u128 hl = static_cast<u128>(ah) * bl;
  u128 hh = static_cast<u128>(ah) * bh;
  // middle = lh + hl may reach 2^(64+50); add the high half of ll.
  u128 mid = lh + hl + (ll >> 64);  // < 2^115, no overflow
  *bottom = (mid << 64) | static_cast<uint64_t>(ll);
  *top = hh + (mid >> 64);
}

// The 128-bit core of the quadruple add (steps 3-8 on significands
// with the implicit one at bit 112), shared by zr_inst_arith_faq and
// zr_inst_arith_fmadbl.  The caller has handled exact cancellation, so the
// sum is not zero.  Returns the normalised sum with its leading one at bit
// 119, its sign and exponent.
//
// The operands are ordered by magnitude instead of by exponent alone, so
// that the larger one's sign is the result sign and the sum of the aligned
// values never goes negative: S = A + B or A - B with A >= B.  This is the
// same number as the two's-complement sum and its absolute value
// (steps 6-7); the alignment, the sticky bit in bit 4 and the normalisation
// are unchanged.  Written without data-dependent branches.
ZR_INLINE u128 add113(uint64_t sa, int32_t ea, u128 ma, uint64_t sb, int32_t eb, u128 mb, uint64_t* sign,
                      int32_t* e) {
  const bool sw = (eb > ea) | ((eb == ea) & (mb > ma));
  const int32_t e1 = sw ? eb : ea, e2 = sw ? ea : eb;
  const u128 swm = -static_cast<u128>(sw);
  const u128 m1 = ma ^ ((ma ^ mb) & swm), m2 = mb ^ ((ma ^ mb) & swm);
  *sign = sw ? sb : sa;
  const uint32_t d = static_cast<uint32_t>(e1 - e2);
  // Sticky of the k lowest bits of the smaller, k = min(d - 2, 127), none
  // when d <= 2: the mask ((2^dd - 1) >> 2) with dd = min(d, 127) has
  // k = dd - 2 bits, and beyond 113 bits k changes nothing.
  const uint32_t dd = d < 127 ? d : 127;
  const u128 sticky = (m2 & ((((static_cast<u128>(1) << dd) - 1)) >> 2)) != 0;
  const u128 A = m1 << 7;
  u128 B = (m2 << 7) >> (d < 120 ? d : 120);
  B = (B & ~static_cast<u128>(16)) | (sticky << 4);
  const u128 sub = (sa ^ sb) & 1;
  B = (B ^ -sub) + sub;  // minus B when the signs differ
  u128 S = A + B;
  const int n = clz128(S) - 7;  // zero bits above the first one, from hi bit 56
  *e = e1 - n + 1;
  return (S << n) >> 1;  // right by 1 when n = 0, else left by n - 1
}

// The 64-bit core of the double add (steps 3-8) with significands whose
// leading one is at bit 52, used by zr_inst_arith_fmasgl (the double add
// kernel has the same steps on whole words); the same ordering by magnitude
// as add113.  Leading one of the result at bit 59.
ZR_INLINE uint64_t add53(uint64_t sa, int32_t ea, uint64_t ma, uint64_t sb, int32_t eb, uint64_t mb,
                         uint64_t* sign, int32_t* e) {
  const bool sw = (eb > ea) | ((eb == ea) & (mb > ma));
  const int32_t e1 = sw ? eb : ea, e2 = sw ? ea : eb;
  const uint64_t swm = 0 - static_cast<uint64_t>(sw);
  const uint64_t m1 = ma ^ ((ma ^ mb) & swm), m2 = mb ^ ((ma ^ mb) & swm);
  *sign = sw ? sb : sa;
  const uint32_t d = static_cast<uint32_t>(e1 - e2);
  // Sticky of the k = min(d - 2, 63) lowest bits (none when d <= 2); with
  // dd = min(d, 63) the mask (2^dd - 1) >> 2 has dd - 2 bits, which covers
  // the whole 53-bit significand whenever k would exceed it.
  const uint32_t dd = d < 63 ? d : 63;
  const uint64_t sticky = (m2 & (((1ULL << dd) - 1) >> 2)) != 0;
  const uint64_t A = m1 << 7;
  uint64_t B = (m2 << 7) >> (d < 60 ? d : 60);
  B = (B & ~16ULL) | (sticky << 4);
  const uint64_t sub = (sa ^ sb) & 1;
  B = (B ^ (0 - sub)) + sub;
  const uint64_t S = A + B;
  const int n = __builtin_clzll(S) - 3;  // scan from bit 60
  *e = e1 - n + 1;
  return (S << n) >> 1;
}

}  // namespace zrfp
