// MPFR oracles and the integer format model of the divide, square root,
// approximation and conversion tests (see oracle_divconv.h).
#include <climits>

#include <gmp.h>
#include <mpfr.h>

#include "mpfr_common.h"
#include "oracle_format.h"
#include "oracle_divconv.h"

namespace {

constexpr uint64_t INV = 1ULL << 51;
constexpr uint64_t INX = 1ULL << 50;
// Both range exceptions carry INX, so finish reports a flushed or overflowed result as inexact
// even when the rounding step itself was exact.
constexpr uint64_t UNF = (1ULL << 53) | INX;
constexpr uint64_t OVF = (1ULL << 54) | INX;

using namespace mpfr_common;
using namespace oracle_format;

// Card image of a conversion's special source (zero, infinity, NaN).
u128 special_image(const Fmt& dst, const Val& v, uint64_t* bits) {
  *bits = 0;
  if (v.kind == ZERO) return dst.pack(v.sign, 0, 0);
  if (v.kind == INF) return dst.pack(v.sign, dst.emax(), 0);
  // A signaling NaN adds INV and then takes the same path as a quiet one: sign kept, payload
  // dropped, top fraction bit set.
  if (v.kind == SNAN) *bits = INV;
  return dst.pack(v.sign, dst.emax(), static_cast<u128>(1) << (dst.fbits - 1));
}

// The card's result for a finite value sig * 2^exp2 already rounded to the
// target precision (kept in [2^(p-1), 2^p)), with the flush and overflow rules.
u128 finish(const Fmt& dst, int sign, u128 kept, long exp2, bool inexact, uint64_t mode, uint64_t* bits) {
  // Biased exponent of the leading bit. Half 1.0 arrives as kept 1024, exp2 -10, giving -10 + 10 +
  // 15 = 15.
  const long be = exp2 + dst.fbits + dst.bias();
  // Tested after rounding, so a value just below the smallest normal that rounds up to it has be 1
  // and survives the flush.
  if (be <= 0) {
    *bits = UNF;
    return dst.pack(sign, 0, 0);
  }
  if (be >= dst.emax()) {
    *bits = OVF;
    // Directed modes overflow to infinity only when they round away from zero for this sign;
    // otherwise the largest finite value is returned.
    const bool to_inf = mode == 3 || mode == 4 || (mode == 1 && !sign) || (mode == 2 && sign);
    return to_inf ? dst.pack(sign, dst.emax(), 0) : dst.pack(sign, dst.emax() - 1, dst.fmask());
  }
  *bits = inexact ? INX : 0;
  // kept still has its leading bit set when it reaches pack.
  return dst.pack(sign, be, kept);
}

mpfr_rnd_t rnd(uint64_t mode) {
  // Modes 1 and 2 are toward plus and minus infinity; mode 3 reaches nearest-even through the
  // default.
  switch (mode) {
    case 0: return MPFR_RNDZ;
    case 1: return MPFR_RNDU;
    case 2: return MPFR_RNDD;
    case 4: return MPFR_RNDNA;
    default: return MPFR_RNDN;
  }
}

// Sets x to the signed value v * 2^exp2. x needs at least as many bits as v has significant ones,
// or the set would round before the conversion under test does.
void set_u128(mpfr_t x, u128 v, long exp2, int sign) {
  mpz_t z;
  mpz_init(z);
  const uint64_t w[2] = {static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)};
  // Order -1 means least significant word first, matching the layout of w.
  mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, w);
  if (sign) mpz_neg(z, z);
  mpfr_set_z_2exp(x, z, exp2, MPFR_RNDN);  // exact for the precisions used
  mpz_clear(z);
}

// Significand (exactly p bits) and exponent of a non-zero MPFR value of precision p.
u128 get_sig(mpfr_t x, int p, long* exp2) {
  mpz_t z;
  mpz_init(z);
  long e = mpfr_get_z_2exp(z, x);
  // The sign is dropped here; callers pass it to finish separately.
  mpz_abs(z, z);
  const long nb = static_cast<long>(mpz_sizeinbase(z, 2));
  if (nb < p) {
    mpz_mul_2exp(z, z, static_cast<unsigned long>(p - nb));
    e -= p - nb;
  } else if (nb > p) {
    // The value has at most p significant bits, so this shift discards only zeros.
    mpz_fdiv_q_2exp(z, z, static_cast<unsigned long>(nb - p));
    e += nb - p;
  }
  // mpz_export writes only the words it needs, so the high word must start at zero for values
  // below 2^64.
  uint64_t w[2] = {0, 0};
  size_t cnt = 0;
  mpz_export(w, &cnt, -1, sizeof(uint64_t), 0, 0, z);
  mpz_clear(z);
  *exp2 = e;
  return (static_cast<u128>(w[1]) << 64) | w[0];
}

u128 mpfr_convert(const Fmt& src, const Fmt& dst, u128 img, uint64_t mode, uint64_t* bits) {
  const Val v = decode(src, img);
  if (v.kind != FIN) return special_image(dst, v, bits);
  Range range;
  Mp x(src.prec()), r(dst.prec());
  set_u128(x.x, v.sig, v.exp2, v.sign);
  // The source is held exactly and with its sign, so this is the only rounding and directed modes
  // work for negatives. A non-zero ternary value t means the result is inexact.
  const int t = mpfr_set(r.x, x.x, rnd(mode));
  long e2;
  const u128 kept = get_sig(r.x, dst.prec(), &e2);
  return finish(dst, v.sign, kept, e2, t != 0, mode, bits);
}

// The same conversion with integer arithmetic only.
u128 model_convert(const Fmt& src, const Fmt& dst, u128 img, uint64_t mode, uint64_t* bits) {
  const Val v = decode(src, img);
  if (v.kind != FIN) return special_image(dst, v, bits);
  const int p = dst.prec();
  int len = 0;
  for (u128 s = v.sig; s; s >>= 1) ++len;
  u128 kept = v.sig;
  long e2 = v.exp2;
  bool guard = false, sticky = false;
  if (len > p) {
    const int sh = len - p;
    // guard is the first dropped bit and sticky the OR of those below it. For 1011 cut to three
    // bits, kept is 101, guard 1, sticky 0: a tie.
    guard = (v.sig >> (sh - 1)) & 1;
    sticky = (v.sig & ((static_cast<u128>(1) << (sh - 1)) - 1)) != 0;
    kept = v.sig >> sh;
    e2 += sh;
  } else {
    kept <<= p - len;
    e2 -= p - len;
  }
  bool up = false;
  const bool lsb = kept & 1;
  switch (mode) {
    case 1: up = !v.sign && (guard || sticky); break;
    case 2: up = v.sign && (guard || sticky); break;
    // On a tie, nearest-even goes up only from an odd kept: 1011 becomes 110, while 1001 stays
    // 100. Mode 4 would turn the latter into 101.
    case 3: up = guard && (sticky || lsb); break;
    case 4: up = guard; break;
    default: break;
  }
  // A carry out of the top, such as 111 + 1 = 1000, is renormalised to 100 with the exponent
  // raised, keeping kept within p bits as finish requires.
  if (up && ++kept == (static_cast<u128>(1) << p)) {
    kept >>= 1;
    ++e2;
  }
  return finish(dst, v.sign, kept, e2, guard || sticky, mode, bits);
}

OracleOut word(const Fmt& f, u128 img, uint64_t bits) {
  // Quadruple needs its own path because the shift below would have a negative count; narrower
  // images are left-aligned in the first word.
  if (f.width() == 128) return OracleOut{static_cast<uint64_t>(img >> 64), static_cast<uint64_t>(img), bits};
  return OracleOut{static_cast<uint64_t>(img) << (64 - f.width()), 0, bits};
}

}  // namespace

OracleOut mpfr_fix_ra(uint64_t a, bool single, bool wide, uint64_t zero_extend) {
  const Fmt& f = single ? SGL : DBL;
  const Val v = decode(f, single ? a >> 32 : a);
  // The most negative integer of the target width, returned for NaN, infinity and out-of-range
  // values.
  const uint64_t sat = wide ? 0x8000000000000000ULL : (zero_extend ? 0x80000000ULL : 0xffffffff80000000ULL);
  if (v.kind == ZERO) return OracleOut{0, 0, 0};
  if (v.kind != FIN) return OracleOut{sat, 0, INV};
  Range range;
  Mp x(f.prec()), r(256);
  set_u128(x.x, v.sig, v.exp2, v.sign);
  const int t = mpfr_round(r.x, x.x);  // nearest, ties away from zero
  mpz_t z, lo, hi;
  mpz_inits(z, lo, hi, nullptr);
  mpfr_get_z(z, r.x, MPFR_RNDN);  // exact: r is an integer
  mpz_ui_pow_ui(hi, 2, wide ? 63 : 31);
  mpz_neg(lo, hi);
  mpz_sub_ui(hi, hi, 1);
  OracleOut o{sat, 0, INV};
  // The range is checked after rounding: 2147483647.5 becomes 2147483648 and saturates a 32-bit
  // result, with INV and no INX.
  if (mpz_cmp(z, lo) >= 0 && mpz_cmp(z, hi) <= 0) {
    const int64_t n = mpz_get_si(z);
    uint64_t w = static_cast<uint64_t>(n);
    if (!wide) w = zero_extend ? (w & 0xffffffffULL) : w;
    o = OracleOut{w, 0, t != 0 ? INX : 0};
  }
  mpz_clears(z, lo, hi, nullptr);
  return o;
}

OracleOut mpfr_sgl2hlf(uint64_t a, uint64_t mode) {
  uint64_t bits;
  const u128 img = mpfr_convert(SGL, HLF, a >> 32, mode, &bits);
  return word(HLF, img, bits);
}
OracleOut mpfr_qad2dbl(uint64_t hi, uint64_t lo, uint64_t mode) {
  uint64_t bits;
  const u128 img = mpfr_convert(QAD, DBL, (static_cast<u128>(hi) << 64) | lo, mode, &bits);
  return word(DBL, img, bits);
}
OracleOut mpfr_qad2sgl(uint64_t hi, uint64_t lo, uint64_t mode) {
  uint64_t bits;
  const u128 img = mpfr_convert(QAD, SGL, (static_cast<u128>(hi) << 64) | lo, mode, &bits);
  return word(SGL, img, bits);
}
OracleOut mpfr_sgl2qad(uint64_t a) {
  uint64_t bits;
  // Widening never drops bits, so the mode passed here cannot affect the result.
  const u128 img = mpfr_convert(SGL, QAD, a >> 32, 3, &bits);
  return word(QAD, img, bits);
}
OracleOut mpfr_dbl2qad(uint64_t a) {
  uint64_t bits;
  const u128 img = mpfr_convert(DBL, QAD, a, 3, &bits);
  return word(QAD, img, bits);
}

uint64_t mpfr_table_nearest(int table, uint64_t i) {
  Mp x(64), r(20);
  mpfr_set_ui(x.x, (1UL << 19) + 2 * i + 1, MPFR_RNDN);
  // The numerator over 2^19 is 1 + (i + 1/2)/2^18; dividing by 2^18 instead yields 2x for table 2.
  mpfr_div_2ui(x.x, x.x, table == 2 ? 18 : 19, MPFR_RNDN);  // exact
  if (table == 0)
    mpfr_ui_div(r.x, 1, x.x, MPFR_RNDN);
  else
    mpfr_rec_sqrt(r.x, x.x, MPFR_RNDN);
  // For i below 2^18 the quotient lies between 1/2 and 1, so its 20-bit rounding is already to a
  // multiple of 2^-20 and scaling adds no second rounding. Table 0 at i = 0 gives 1048574.
  mpfr_mul_2ui(r.x, r.x, 20, MPFR_RNDN);
  return mpfr_get_ui(r.x, MPFR_RNDN);  // an integer: 20 bits at a value below 2^20
}

long mpfr_approx_error_exp(uint64_t a, uint64_t r, bool rsqrt) {
  const Val va = decode(DBL, a), vr = decode(DBL, r);
  Range range;
  Mp x(53), y(53), p(200);
  set_u128(x.x, va.sig, va.exp2, va.sign);
  set_u128(y.x, vr.sig, vr.exp2, vr.sign);
  mpfr_mul(p.x, x.x, y.x, MPFR_RNDN);  // exact at 400 bits
  // Three 53-bit significands need at most 159 bits, which the 200 bits of p hold.
  if (rsqrt) mpfr_mul(p.x, p.x, y.x, MPFR_RNDN);
  mpfr_sub_ui(p.x, p.x, 1, MPFR_RNDN);  // exact
  // Zero has no exponent, so an exact product gets a sentinel below every real one. A product of 1
  // + 2^-14 returns -13.
  if (mpfr_zero_p(p.x)) return LONG_MIN;
  return static_cast<long>(mpfr_get_exp(p.x));
}

OracleOut model_hlf2sgl(uint64_t a) {
  uint64_t bits;
  const u128 img = model_convert(HLF, SGL, a >> 48, 3, &bits);
  return word(SGL, img, bits);
}
OracleOut model_sgl2hlf(uint64_t a, uint64_t mode) {
  uint64_t bits;
  const u128 img = model_convert(SGL, HLF, a >> 32, mode, &bits);
  return word(HLF, img, bits);
}
