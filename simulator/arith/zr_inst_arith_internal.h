// Internal inline machinery shared by the floating-point kernels: the image
// formats, fast classifiers, the rounding lookup, the finishing stage, the
// special-operand path, and the 128-bit working arithmetic.  Integer
// arithmetic only.
#pragma once

#include <cstdint>

#include "zr_arith.h"

#define ZR_INLINE inline __attribute__((always_inline))

namespace zrfp {

using u128 = unsigned __int128;

constexpr exe_except_t X_OVF = zrexc::FP_OVERFLOW | zrexc::INEXACT;
constexpr exe_except_t X_UNF = zrexc::FP_UNDERFLOW | zrexc::INEXACT;
constexpr exe_except_t X_INV = zrexc::INVALID;
constexpr exe_except_t X_INX = zrexc::INEXACT;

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

// Layout of an image in a word: FB fraction bits, EB exponent bits, the
// fraction's lowest bit at word bit SHIFT and the sign at bit 63.  The single
// and double kernels are written once over it.
template <int FB_, int EB_, int SHIFT_>
struct Format {
  static constexpr int FB = FB_;
  static constexpr int P = FB_ + 1;  // significand bits with the implicit one
  static constexpr int SHIFT = SHIFT_;
  static constexpr int EPOS = SHIFT_ + FB_;              // exponent's lowest bit
  static constexpr uint64_t EMASK = (1ULL << EB_) - 1;  // also the all-ones exponent
  static constexpr int MAXE = static_cast<int>(EMASK) - 1;
  static constexpr int BIAS = MAXE / 2;
  static constexpr uint64_t FRAC = (1ULL << FB_) - 1;
  static constexpr uint64_t HIDDEN = 1ULL << FB_;
  static constexpr uint64_t QBIT = 1ULL << (FB_ - 1);
  static constexpr uint64_t KEEP = ~0ULL << SHIFT_;  // the bits of the image
  static constexpr uint64_t PINF = EMASK << EPOS;
  static constexpr uint64_t QNAN = PINF | (QBIT << SHIFT_);  // positive, quiet bit alone
  static constexpr uint64_t DNAN = SIGN | QNAN;
  static constexpr uint64_t ONE = static_cast<uint64_t>(BIAS) << EPOS;

  static uint64_t exp(uint64_t w) { return (w >> EPOS) & EMASK; }
  static uint64_t frac(uint64_t w) { return (w >> SHIFT) & FRAC; }
  // Neither zero, denormal, infinity nor NaN: the exponent field is 1..MAXE.
  static bool normal_exp(uint64_t e) { return e - 1 < EMASK - 1; }
  static uint64_t pack(uint64_t s, uint64_t e, uint64_t f) {
    return (s << 63) | ((e & EMASK) << EPOS) | ((f & FRAC) << SHIFT);
  }
  static int classify(uint64_t w) { return zrfp::classify(w >> 63, exp(w), frac(w), EMASK, QBIT); }
};
using Dbl = Format<52, 11, 0>;
using Sgl = Format<23, 8, 32>;
using Hlf = Format<10, 5, 48>;
using QadHigh = Format<48, 15, 0>;  // the high word of a quadruple image

inline int classify_qad(uint64_t hi, uint64_t lo) {
  return classify(hi >> 63, QadHigh::exp(hi), QadHigh::frac(hi) | (lo != 0), QadHigh::EMASK, QadHigh::QBIT);
}
inline bool is_nan_class(int c) { return c <= zrcls::QNAN; }
inline bool is_zero_class(int c) { return c >= zrcls::PZERO && c <= zrcls::MDENORM; }
inline bool is_inf_class(int c) { return c == zrcls::PINF || c == zrcls::MINF; }

// Rounding increment from r_table; modes above 4 round toward zero.
inline uint64_t round_inc(uint64_t sign, uint64_t lsb, uint64_t guard, uint64_t sticky, uint64_t mode) {
  if (mode > 4) return 0;
  return r_table[mode * 16 + (sign & 1) * 8 + (lsb & 1) * 4 + (guard & 1) * 2 + (sticky & 1)];
}

// round_inc without the table load, for the hot paths: the mode is the same
// call after call, so its branch is predicted and only the bit logic stays on
// the critical path.
ZR_INLINE uint64_t round_inc_by_mode(uint64_t sign, uint64_t lsb, uint64_t guard, uint64_t sticky, uint64_t mode) {
  switch (mode) {
    case 3: return guard & (sticky | lsb) & 1;
    case 1: return ~sign & (guard | sticky) & 1;
    case 2: return sign & (guard | sticky) & 1;
    case 4: return guard & 1;
    default: return 0;
  }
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
[[gnu::noinline, gnu::cold]] inline exe_except_t finish_qad_edge(uint64_t sign, int32_t e, u128 sig, uint64_t guard,
                                                               uint64_t sticky, uint64_t mode, uint64_t* hi,
                                                               uint64_t* lo) {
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

ZR_INLINE exe_except_t finish_qad(uint64_t sign, int32_t e, u128 sig, uint64_t guard, uint64_t sticky,
                                  uint64_t mode, uint64_t* hi, uint64_t* lo) {
  // As finish: for 1 <= e <= 32765 the significand with its implicit one is
  // added onto (e - 1) in the exponent field, and a carry moves up by itself.
  if (__builtin_expect(static_cast<uint32_t>(e - 1) < 32765u, 1)) {
    sig += round_inc_by_mode(sign, static_cast<uint64_t>(sig), guard, sticky, mode);
    *hi = (sign << 63) | ((static_cast<uint64_t>(e - 1) << 48) + static_cast<uint64_t>(sig >> 64));
    *lo = static_cast<uint64_t>(sig);
    return ((guard | sticky) & 1) << 50;
  }
  return finish_qad_edge(sign, e, sig, guard, sticky, mode, hi, lo);
}

// Resolve a special operand pair by action code and pack.
template <class F>
[[gnu::noinline, gnu::cold]] exe_except_t resolve(int act, uint64_t mode, uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t s = 0, e = 0, f = 0;
  const exe_except_t x = chk_arithexception(act, mode, F::MAXE, a >> 63, F::exp(a), F::frac(a), b >> 63,
                                            F::exp(b), F::frac(b), &s, &e, &f);
  *out = F::pack(s, e, f);
  return x;
}

// Classify both operands, look the pair up in `table` and resolve it: the
// out-of-line special-operand path of the two-operand kernels.
template <class F>
[[gnu::noinline, gnu::cold]] exe_except_t special(const int* table, uint64_t a, uint64_t b, uint64_t* out,
                                                  uint64_t mode) {
  return resolve<F>(table[F::classify(a) * 10 + F::classify(b)], mode, a, b, out);
}

// Compare-value image of a pair with at least one infinity: the zero of
// mode's sign for equal infinities, else the infinity `pinf` with the sign
// of a - b.
inline uint64_t inf_order(int ca, int cb, uint64_t mode, uint64_t pinf) {
  if (ca == cb) return zero_by_mode(mode);
  return (ca == zrcls::PINF || cb == zrcls::MINF) ? pinf : pinf | SIGN;
}

// Leading zeros of a non-zero value.
inline int clz(uint64_t v) { return __builtin_clzll(v); }
inline int clz(u128 v) {
  const uint64_t h = static_cast<uint64_t>(v >> 64);
  if (h) return __builtin_clzll(h);
  return 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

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

// The core of an add (steps 3-8) on significands of P bits with the implicit
// one, in the unsigned type U: U = u128, P = 113 for zr_inst_arith_faq and
// zr_inst_arith_fmadbl; U = uint64_t, P = 53 for zr_inst_arith_fmasgl (the
// single and double add kernels have the same steps on whole words).  The
// caller has handled exact cancellation, so the sum is not zero.  Returns the
// normalised sum with its leading one at bit P + 6, its sign and exponent.
//
// The operands are ordered by magnitude instead of by exponent alone, so
// that the larger one's sign is the result sign and the sum of the aligned
// values never goes negative: S = A + B or A - B with A >= B.  This is the
// same number as the two's-complement sum and its absolute value
// (steps 6-7); the alignment, the sticky bit in bit 4 and the normalisation
// are unchanged.  Written without data-dependent branches.
template <class U, int P>
ZR_INLINE U add_core(uint64_t sa, int32_t ea, U ma, uint64_t sb, int32_t eb, U mb, uint64_t* sign, int32_t* e) {
  constexpr uint32_t BITS = sizeof(U) * 8;
  constexpr uint32_t LIMIT = P + 7;  // an alignment that clears the whole smaller operand
  const bool sw = (eb > ea) | ((eb == ea) & (mb > ma));
  const int32_t e1 = sw ? eb : ea, e2 = sw ? ea : eb;
  const U swm = U{0} - static_cast<U>(sw);
  const U m1 = ma ^ ((ma ^ mb) & swm), m2 = mb ^ ((ma ^ mb) & swm);
  *sign = sw ? sb : sa;
  const uint32_t d = static_cast<uint32_t>(e1 - e2);
  // Sticky of the k lowest bits of the smaller, k = min(d - 2, BITS - 1),
  // none when d <= 2: the mask ((2^dd - 1) >> 2) with dd = min(d, BITS - 1)
  // has k = dd - 2 bits, and beyond P bits k changes nothing.
  const uint32_t dd = d < BITS - 1 ? d : BITS - 1;
  const U sticky = (m2 & (((U{1} << dd) - 1) >> 2)) != 0;
  const U A = m1 << 7;
  U B = (m2 << 7) >> (d < LIMIT ? d : LIMIT);
  B = (B & ~U{16}) | (sticky << 4);
  const U sub = (sa ^ sb) & 1;
  B = (B ^ (U{0} - sub)) + sub;  // minus B when the signs differ
  const U S = A + B;
  const int n = clz(S) - static_cast<int>(BITS - 1 - LIMIT);  // zero bits above the first one, from bit P + 7
  *e = e1 - n + 1;
  return (S << n) >> 1;  // right by 1 when n = 0, else left by n - 1
}

}  // namespace zrfp
