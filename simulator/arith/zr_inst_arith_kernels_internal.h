// The single and double kernels, written once over zrfp::Format: each
// zr_inst_arith_*dbl.cpp / *sgl.cpp instantiates its kernel here with Dbl or
// Sgl.  Everything folds to the constants of the format, so an instance
// compiles to the code a kernel written for that format alone would have.
#pragma once

#include <cstdint>
#include <type_traits>

#include "zr_arith.h"
#include "zr_inst_arith_conv_internal.h"
#include "zr_inst_arith_internal.h"

namespace zrfp {

using Kernel2 = exe_except_t (*)(uint64_t, uint64_t, uint64_t*, uint64_t);

// Add: a + b.  The image is first moved down to bits TOP-0 of the word so
// that a magnitude compare and the exact cancellation test work on it whole.
template <class F>
ZR_INLINE exe_except_t add_kernel(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  constexpr int TOP = 63 - F::SHIFT;            // the image's sign bit after the move
  constexpr uint64_t MAG = (1ULL << TOP) - 1;   // the image less its sign
  constexpr uint32_t LIMIT = F::P + 7;          // an alignment that clears the whole smaller operand
  a >>= F::SHIFT;
  b >>= F::SHIFT;
  const uint64_t ea = (a >> F::FB) & F::EMASK, eb = (b >> F::FB) & F::EMASK;
  // 1. Special operands: only a pair of normals has action 0 in the ADD table.
  if (__builtin_expect(!F::normal_exp(ea) || !F::normal_exp(eb), 0))
    return special<F>(zr_table_add, a << F::SHIFT, b << F::SHIFT, result, mode);
  // 2. Exact cancellation: signs differ, exponent and fraction fields equal.
  if (__builtin_expect((a ^ b) == (1ULL << TOP), 0)) {
    *result = zero_by_mode(mode);
    return 0;
  }
  // 3.-8. Align, add and normalise as add_core does (x is the operand of
  // larger magnitude, whose sign the sum takes).
  const bool sw = (b & MAG) > (a & MAG);
  const uint64_t x = sw ? b : a, y = sw ? a : b;
  const uint32_t ex = static_cast<uint32_t>((x >> F::FB) & F::EMASK);
  const uint32_t ey = static_cast<uint32_t>((y >> F::FB) & F::EMASK);
  const uint64_t mx = (x & F::FRAC) | F::HIDDEN, my = (y & F::FRAC) | F::HIDDEN;
  const uint32_t d = ex - ey;
  const uint32_t dd = d < 63 ? d : 63;
  const uint64_t sticky = (my & (((1ULL << dd) - 1) >> 2)) != 0;  // k = min(d - 2, 63) lowest bits
  uint64_t B = (my << 7) >> (d < LIMIT ? d : LIMIT);
  B = (B & ~16ULL) | (sticky << 4);
  const uint64_t sub = ((a ^ b) >> TOP) & 1;
  B = (B ^ (0 - sub)) + sub;  // minus B when the signs differ
  uint64_t S = (mx << 7) + B;
  const int n = __builtin_clzll(S) - (63 - static_cast<int>(LIMIT));  // zero bits above the first one from bit P + 7
  const int32_t e = static_cast<int32_t>(ex) - n + 1;
  S = (S << n) >> 1;  // leading one at bit P + 6
  // 9. lsb bit 7, guard bit 6, sticky bits 5-0; shift by 7; finishing stage.
  return finish<F::P, F::MAXE, F::SHIFT>((x >> TOP) & 1, e, S >> 7, (S >> 6) & 1, (S & 63) != 0, mode, result);
}

// Multiply: a * b, the exact product in 64 bits for single, 128 for double.
template <class F>
ZR_INLINE exe_except_t mul_kernel(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  using W = std::conditional_t<(2 * F::P > 64), u128, uint64_t>;
  const uint64_t ea = F::exp(a), eb = F::exp(b);
  if (__builtin_expect(!F::normal_exp(ea) || !F::normal_exp(eb), 0))
    return special<F>(zr_table_mul, a, b, result, mode);
  const uint64_t sign = (a ^ b) >> 63;
  W p = static_cast<W>(F::frac(a) | F::HIDDEN) * (F::frac(b) | F::HIDDEN);
  // Product bit 2P - 1 set: sticky of bits P - 2 to 0, shift right by 1,
  // exponent + 1; else sticky of bits P - 3 to 0.
  const uint64_t top = static_cast<uint64_t>(p >> (2 * F::P - 1));
  const uint64_t sticky = (static_cast<uint64_t>(p) & ((1ULL << (F::FB - 1 + top)) - 1)) != 0;
  p >>= top;
  const int32_t e = static_cast<int32_t>(ea + eb) - F::BIAS + static_cast<int32_t>(top);
  const uint64_t guard = (static_cast<uint64_t>(p) >> (F::FB - 1)) & 1;
  return finish<F::P, F::MAXE, F::SHIFT>(sign, e, static_cast<uint64_t>(p >> F::FB), guard, sticky, mode,
                                         result);
}

// q = floor(n / d) and n mod d for n < 2^64 * d: the quotient and remainder
// that the restoring division's bit loop leaves (its early exit on a zero
// remainder only skips steps that would add zero bits).
inline uint64_t div128(u128 n, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
  uint64_t q, r;
  asm("divq %4" : "=a"(q), "=d"(r) : "a"(static_cast<uint64_t>(n)), "d"(static_cast<uint64_t>(n >> 64)), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  *rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

// Divide: a / b, rounded once.
template <class F>
ZR_INLINE exe_except_t div_kernel(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const uint64_t ea = F::exp(a), eb = F::exp(b);
  if (__builtin_expect(!F::normal_exp(ea) || !F::normal_exp(eb), 0))
    return special<F>(zr_table_div, a, b, result, mode);
  const uint64_t A = F::frac(a) | F::HIDDEN, B = F::frac(b) | F::HIDDEN;
  const uint64_t sign = (a ^ b) >> 63;
  int32_t e = static_cast<int32_t>(ea) - static_cast<int32_t>(eb) + F::BIAS;
  // P + 2 quotient bits, the first of weight 2^(P + 1): q in [2^P, 2^(P + 2)).
  uint64_t q, rem;
  if constexpr (F::P + 1 + F::P > 64) {
    q = div128(static_cast<u128>(A) << (F::P + 1), B, &rem);
  } else {
    const uint64_t n = A << (F::P + 1);
    q = n / B;
    rem = n - q * B;
  }
  uint64_t sticky = rem != 0, guard;
  if (q >> (F::P + 1)) {  // a's significand >= b's
    guard = (q >> 1) & 1;
    sticky |= q & 1;
    q >>= 2;
  } else {
    guard = q & 1;
    q >>= 1;
    e -= 1;
  }
  // The rounded quotient never reaches 2^P, so the finishing stage's carry step is idle.
  return finish<F::P, F::MAXE, F::SHIFT>(sign, e, q, guard, sticky, mode, result);
}

// Square root, rounded once.
template <class F>
ZR_INLINE exe_except_t sqrt_kernel(uint64_t a, uint64_t* result, uint64_t mode) {
  uint64_t e = F::exp(a);
  if (__builtin_expect(!F::normal_exp(e) || (a >> 63), 0)) {
    switch (F::classify(a)) {
      case zrcls::QNAN: *result = F::DNAN; return 0;
      case zrcls::PINF: *result = F::SHIFT ? F::PINF : a; return 0;  // a itself where the image fills the word
      case zrcls::PZERO: case zrcls::PDENORM: *result = 0; return 0;
      case zrcls::MZERO: case zrcls::MDENORM: *result = SIGN; return 0;
      default: *result = F::DNAN; return X_INV;  // sNaN, -inf, -normal
    }
  }
  uint64_t m = F::frac(a) | F::HIDDEN;
  if ((e & 1) == 0) {  // odd unbiased exponent: make it even, m in [2^(P-1), 2^(P+1))
    e -= 1;
    m <<= 1;
  }
  uint64_t r = (e + F::BIAS) / 2;
  // The root of the recurrence and its remainder: X bits beyond the P kept,
  // 1 + 14 hexadecimal digits for double, 1 + 7 for single.
  constexpr int X = F::P > 32 ? 4 : 5;
  std::conditional_t<(F::P > 32), u128, uint64_t> rem;
  uint64_t q;
  if constexpr (F::P > 32)
    q = zrcv::sqrt_m60(m, &rem);
  else
    q = zrcv::sqrt_m33(m, &rem);
  const uint64_t sticky = (rem != 0) | ((q & ((1ULL << (X - 1)) - 1)) != 0), guard = (q >> (X - 1)) & 1;
  q = (q >> X) + round_inc(0, q >> X, guard, sticky, mode);
  if (q >> F::P) {
    q >>= 1;
    r += 1;
  }
  *result = (r << F::EPOS) | ((q & F::FRAC) << F::SHIFT);
  return (guard | sticky) ? X_INX : 0;
}

// Fused multiply-add with any operand not normal: the product by the MUL
// table, then the sum by the ADD table; Mul is the format's multiply kernel.
template <class F, Kernel2 Mul>
[[gnu::noinline, gnu::cold]] exe_except_t fma_special(uint64_t a, uint64_t b, uint64_t c, uint64_t* result,
                                                      uint64_t mode) {
  const int ca = F::classify(a), cb = F::classify(b), cc = F::classify(c);
  // 0 x inf + quiet NaN: default NaN, no invalid.
  if (cc == zrcls::QNAN && ((is_zero_class(ca) && is_inf_class(cb)) || (is_inf_class(ca) && is_zero_class(cb)))) {
    *result = F::DNAN;
    return 0;
  }
  const int pact = zr_table_mul[ca * 10 + cb];
  if (pact != 0) {
    uint64_t p = 0;
    const exe_except_t x = resolve<F>(pact, mode, a, b, &p);
    if (x == zrexc::INVALID) {
      *result = F::DNAN;
      return x;
    }
    return resolve<F>(zr_table_add[F::classify(p) * 10 + cc], mode, p, c, result);
  }
  // Normal product, special addend.
  switch (cc) {
    case zrcls::SIGNALING_NAN: *result = F::DNAN; return zrexc::INVALID;
    case zrcls::QNAN: *result = F::DNAN; return 0;
    case zrcls::PINF:
    case zrcls::MINF: *result = c & F::KEEP; return 0;
    default: return Mul(a, b, result, mode);  // zero or denormal addend
  }
}

// Compare value of a against b: the sign tells which operand is larger, zero
// when equal, the default NaN when unordered.  Add is the format's add kernel.
template <class F, Kernel2 Add>
ZR_INLINE exe_except_t compare_kernel(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const int ca = F::classify(a), cb = F::classify(b);
  if (is_nan_class(ca) || is_nan_class(cb)) {
    *result = F::DNAN;
    return zrexc::INVALID;
  }
  if (is_inf_class(ca) || is_inf_class(cb)) {
    *result = inf_order(ca, cb, mode, F::PINF);
    return 0;
  }
  uint64_t d = 0;
  const exe_except_t x = Add(a, b ^ SIGN, &d, mode);
  if (x & zrexc::FP_UNDERFLOW) d = (d & SIGN) | F::PINF;
  *result = d;
  return 0;
}

// Maximum (min == 0) or minimum (min != 0) of a and b.
template <class F, Kernel2 Add>
ZR_INLINE exe_except_t maxmin_kernel(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode) {
  constexpr uint64_t EXP = F::EMASK << F::EPOS;
  // Flush denormals to zeros of their sign.
  if ((a & EXP) == 0) a &= SIGN;
  if ((b & EXP) == 0) b &= SIGN;
  const int ca = F::classify(a), cb = F::classify(b);
  if (ca == zrcls::SIGNALING_NAN || cb == zrcls::SIGNALING_NAN) {
    *result = F::DNAN;
    return zrexc::INVALID;
  }
  if (ca == zrcls::QNAN && cb == zrcls::QNAN) {
    *result = F::DNAN;
    return 0;
  }
  if (ca == zrcls::QNAN) {
    *result = b & F::KEEP;
    return 0;
  }
  if (cb == zrcls::QNAN) {
    *result = a & F::KEEP;
    return 0;
  }
  uint64_t below;  // order bit: 1 when a is below b
  if (__builtin_expect(is_inf_class(ca) || is_inf_class(cb), 0)) {  // keep the subtraction the straight path
    below = inf_order(ca, cb, mode, F::PINF) >> 63;
  } else if (__builtin_expect(is_zero_class(ca) && is_zero_class(cb), 0)) {
    *result = b & F::KEEP;
    return 0;
  } else {
    uint64_t d = 0;
    Add(a, b ^ SIGN, &d, mode);
    below = d >> 63;
  }
  const uint64_t pick = (min != 0) ? (below ? a : b) : (below ? b : a);
  *result = pick & F::KEEP;
  return 0;
}

// Reciprocal approximation from rcp_table.  Every table entry has bit 19 set
// (20-bit values), so normalising it takes exactly one place.
template <class F>
ZR_INLINE exe_except_t rcp_kernel(uint64_t a, uint64_t* result) {
  const uint64_t ea = F::exp(a), fa = F::frac(a), sign = a >> 63;
  if (__builtin_expect(!F::normal_exp(ea), 0))  // 1.0 / a by the DIV table
    return resolve<F>(zr_table_div[zrcls::PNORMAL * 10 + F::classify(a)], 0, F::ONE, a, result);
  int64_t e = F::MAXE - static_cast<int64_t>(ea);
  uint64_t f = 0;  // a power of two: fraction 0
  if (fa != 0) {
    f = fa == F::FRAC ? 1 : (rcp_table[fa >> (F::FB - 18)] & 0x7ffff) << (F::FB - 19);
    --e;
  }
  if (e <= 0) {
    *result = sign << 63;
    return X_UNF;
  }
  *result = (sign << 63) | (static_cast<uint64_t>(e) << F::EPOS) | (f << F::SHIFT);
  return X_INX;
}

// Reciprocal square root approximation from rsqrt_0_table (even unbiased
// exponent) and rsqrt_1_table (odd); entries normalise by one place as above.
template <class F>
ZR_INLINE exe_except_t rsqrt_kernel(uint64_t a, uint64_t* result, uint64_t zero_flag) {
  const uint64_t ea = F::exp(a), fa = F::frac(a);
  if (zero_flag && ea == 0) {
    *result = 0;
    return 0;
  }
  if (__builtin_expect(!F::normal_exp(ea) || (a >> 63), 0))  // 1.0 / sqrt(a) by the RSQRT table
    return resolve<F>(zr_table_rsqrt[zrcls::PNORMAL * 10 + F::classify(a)], 0, F::ONE, a, result);
  const int64_t u = static_cast<int64_t>(ea) - F::BIAS;
  const bool odd = (u & 1) != 0;
  int64_t e = F::BIAS - (u >> 1);  // the exponent of 2^-floor(u / 2)
  uint64_t f = 0;                  // a power of four: fraction 0
  if (fa != 0 || odd) {
    const uint64_t t = (odd ? rsqrt_1_table : rsqrt_0_table)[fa >> (F::FB - 18)];
    f = (t & 0x7ffff) << (F::FB - 19);
    --e;
  }
  *result = (static_cast<uint64_t>(e) << F::EPOS) | (f << F::SHIFT);
  return X_INX;
}

}  // namespace zrfp
