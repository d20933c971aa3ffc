// MPFR oracle (see oracle_mpfr.h).  Works on a generic binary interchange
// format: the image is held as an unsigned 128-bit integer.
#include "mpfr_common.h"
#include "oracle_format.h"
#include "oracle_mpfr.h"

#include <gmp.h>
#include <mpfr.h>

namespace {

using namespace mpfr_common;
using namespace oracle_format;

// The default NaN is negative with only the top fraction bit set; for DBL that packs to
// 0xfff8000000000000.
u128 dnan(const Fmt& f) { return f.pack(1, f.emax(), static_cast<u128>(1) << (f.fbits - 1)); }
u128 inf(const Fmt& f, int sign) { return f.pack(sign, f.emax(), 0); }
u128 zero(int sign, const Fmt& f) { return f.pack(sign, 0, 0); }

mpfr_rnd_t rnd(uint64_t mode) {
  switch (mode) {
    case 0: return MPFR_RNDZ;
    case 1: return MPFR_RNDU;
    case 2: return MPFR_RNDD;
    default: return MPFR_RNDN;
  }
}

// Takes zeros and finite values only: infinities and NaNs have no usable sig, so the callers must
// answer them first.
void set_val(mpfr_t x, const Val& v) {
  if (v.kind == ZERO) {
    mpfr_set_zero(x, v.sign ? -1 : 1);
    return;
  }
  mpz_t z;
  mpz_init(z);
  const uint64_t words[2] = {static_cast<uint64_t>(v.sig), static_cast<uint64_t>(v.sig >> 64)};
  // Order -1 reads the least significant word first, matching words, and endian 0 means the host's
  // byte order.
  mpz_import(z, 2, -1, sizeof(uint64_t), 0, 0, words);
  if (v.sign) mpz_neg(z, z);
  const int t = mpfr_set_z_2exp(x, z, v.exp2, MPFR_RNDN);
  (void)t;  // exact: the precision holds the significand
  mpz_clear(z);
}

// Round-trip of an MPFR result (already rounded to the format's precision
// with an unbounded exponent) through the card's flush and overflow rules.
OracleOut encode(const Fmt& f, mpfr_t r, int ternary, uint64_t mode) {
  u128 img;
  uint64_t bits = 0;
  // The sign bit is read separately because a zero has no other trace of its sign, and the
  // significand is made positive below.
  const int sign = mpfr_signbit(r) ? 1 : 0;
  if (mpfr_zero_p(r)) {
    img = zero(sign, f);
    if (ternary) bits = 1ULL << 50;  // cannot happen for these operations
  } else {
    mpz_t z;
    mpz_init(z);
    long e2 = mpfr_get_z_2exp(z, r);  // r = z * 2^e2
    mpz_abs(z, z);
    // normalise z to exactly prec bits
    const long nb = static_cast<long>(mpz_sizeinbase(z, 2));
    // The exponent formula below expects the leading one at bit fbits, so short integers are
    // shifted up and e2 is lowered to keep the value.
    if (nb < f.prec()) {
      mpz_mul_2exp(z, z, f.prec() - nb);
      e2 -= f.prec() - nb;
    } else if (nb > f.prec()) {
      mpz_fdiv_q_2exp(z, z, nb - f.prec());  // only zero bits (precision is prec)
      e2 += nb - f.prec();
    }
    uint64_t words[2] = {0, 0};
    size_t cnt = 0;
    // mpz_export writes only as many words as the number needs, so the zeros set above must stand
    // in for the high word of narrow formats.
    mpz_export(words, &cnt, -1, sizeof(uint64_t), 0, 0, z);
    mpz_clear(z);
    const u128 sig = (static_cast<u128>(words[1]) << 64) | words[0];
    // For 1.0 in DBL, sig is 2^52 and e2 is -52, so be = -52 + 52 + 1023 = 1023.
    const long be = e2 + f.fbits + f.bias();  // biased exponent of 1.xxx
    // The test follows rounding, so a value rounded up to the smallest normal survives with be =
    // 1. Anything lower becomes a signed zero with underflow and inexact, even when the MPFR
    // result was exact.
    if (be <= 0) {
      img = zero(sign, f);
      bits = (1ULL << 53) | (1ULL << 50);
    } else if (be >= f.emax()) {
      bits = (1ULL << 54) | (1ULL << 50);
      // Overflow reaches infinity when rounding to nearest or away from zero for this sign;
      // otherwise the largest finite value stands.
      bool to_inf = mode == 3 || (mode == 1 && !sign) || (mode == 2 && sign);
      if (to_inf)
        img = inf(f, sign);
      else
        img = f.pack(sign, f.emax() - 1, f.fmask());
    } else {
      // pack masks off the hidden one, which would otherwise spill into the exponent field.
      img = f.pack(sign, be, sig);
      if (ternary) bits = 1ULL << 50;
    }
  }
  OracleOut o;
  o.hi = static_cast<uint64_t>(img >> 64);
  o.lo = static_cast<uint64_t>(img);
  o.bits = bits;
  return o;
}

OracleOut special(const Fmt& /*f*/, u128 img, uint64_t bits) {
  OracleOut o;
  o.hi = static_cast<uint64_t>(img >> 64);
  o.lo = static_cast<uint64_t>(img);
  o.bits = bits;
  return o;
}

constexpr uint64_t INV = 1ULL << 51;

OracleOut add(const Fmt& f, u128 ia, u128 ib, uint64_t mode) {
  const Val a = decode(f, ia), b = decode(f, ib);
  // Signalling NaNs are tested first so that one of them raises invalid even beside a quiet NaN.
  if (a.kind == SNAN || b.kind == SNAN) return special(f, dnan(f), INV);
  if (a.kind == QNAN || b.kind == QNAN) return special(f, dnan(f), 0);
  if (a.kind == INF && b.kind == INF) {
    if (a.sign != b.sign) return special(f, dnan(f), INV);
    return special(f, inf(f, a.sign), 0);
  }
  if (a.kind == INF) return special(f, inf(f, a.sign), 0);
  if (b.kind == INF) return special(f, inf(f, b.sign), 0);
  Range range;
  Mp x(f.prec()), y(f.prec()), r(f.prec());
  set_val(x.x, a);
  set_val(y.x, b);
  const int t = mpfr_add(r.x, x.x, y.x, rnd(mode));
  return encode(f, r.x, t, mode);
}

OracleOut mul(const Fmt& f, u128 ia, u128 ib, uint64_t mode) {
  const Val a = decode(f, ia), b = decode(f, ib);
  if (a.kind == SNAN || b.kind == SNAN) return special(f, dnan(f), INV);
  if (a.kind == QNAN || b.kind == QNAN) return special(f, dnan(f), 0);
  const int s = a.sign ^ b.sign;
  if (a.kind == INF || b.kind == INF) {
    // Denormals decode as ZERO, so infinity times a denormal is invalid too.
    if (a.kind == ZERO || b.kind == ZERO) return special(f, dnan(f), INV);
    return special(f, inf(f, s), 0);
  }
  Range range;
  Mp x(f.prec()), y(f.prec()), r(f.prec());
  set_val(x.x, a);
  set_val(y.x, b);
  const int t = mpfr_mul(r.x, x.x, y.x, rnd(mode));
  return encode(f, r.x, t, mode);
}

OracleOut fma(const Fmt& f, u128 ia, u128 ib, u128 ic, uint64_t mode) {
  const Val a = decode(f, ia), b = decode(f, ib), c = decode(f, ic);
  const bool zero_inf = (a.kind == ZERO && b.kind == INF) || (a.kind == INF && b.kind == ZERO);
  // This has to precede the zero_inf test further down, which would report invalid for the same
  // operands.
  if (zero_inf && c.kind == QNAN) return special(f, dnan(f), 0);  // card rule
  if (a.kind == SNAN || b.kind == SNAN || c.kind == SNAN) return special(f, dnan(f), INV);
  if (a.kind == QNAN || b.kind == QNAN) return special(f, dnan(f), 0);
  if (zero_inf) return special(f, dnan(f), INV);
  if (c.kind == QNAN) return special(f, dnan(f), 0);
  const int ps = a.sign ^ b.sign;
  if (a.kind == INF || b.kind == INF) {
    if (c.kind == INF && c.sign != ps) return special(f, dnan(f), INV);
    return special(f, inf(f, ps), 0);
  }
  if (c.kind == INF) return special(f, inf(f, c.sign), 0);
  Range range;
  Mp x(f.prec()), y(f.prec()), z(f.prec()), r(f.prec());
  set_val(x.x, a);
  set_val(y.x, b);
  set_val(z.x, c);
  // mpfr_fma rounds once, after the exact product and sum, so r and the ternary value describe a
  // truly fused result.
  const int t = mpfr_fma(r.x, x.x, y.x, z.x, rnd(mode));
  return encode(f, r.x, t, mode);
}

u128 q(uint64_t h, uint64_t l) { return (static_cast<u128>(h) << 64) | l; }
OracleOut to_dbl(OracleOut o) {  // 64-bit image is in lo
  return OracleOut{o.lo, 0, o.bits};
}
OracleOut to_sgl(OracleOut o) { return OracleOut{o.lo << 32, 0, o.bits}; }

}  // namespace

OracleOut mpfr_add_qad(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode) {
  return add(QAD, q(ah, al), q(bh, bl), mode);
}
OracleOut mpfr_mul_qad(uint64_t ah, uint64_t al, uint64_t bh, uint64_t bl, uint64_t mode) {
  return mul(QAD, q(ah, al), q(bh, bl), mode);
}
OracleOut mpfr_fma_dbl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  return to_dbl(fma(DBL, a, b, c, mode));
}
OracleOut mpfr_fma_sgl(uint64_t a, uint64_t b, uint64_t c, uint64_t mode) {
  // decode expects the image in the low bits, so singles are shifted down here and back up by
  // to_sgl.
  return to_sgl(fma(SGL, a >> 32, b >> 32, c >> 32, mode));
}
OracleOut mpfr_add_dbl(uint64_t a, uint64_t b, uint64_t mode) { return to_dbl(add(DBL, a, b, mode)); }
OracleOut mpfr_mul_dbl(uint64_t a, uint64_t b, uint64_t mode) { return to_dbl(mul(DBL, a, b, mode)); }
