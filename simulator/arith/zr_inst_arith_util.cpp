// Floating-point kernel framework: classifiers, the rounding
// table and decision, the special-operand tables and resolvers, and the
// wide-integer helpers.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

using zrfp::u128;

// ---------------------------------------------------------------------------
// Wide-integer helpers.

int mult8byte(uint64_t a, uint64_t b, uint64_t* product) {
  *product = a * (b & 0xffffffffULL);
  return 0;
}

// Full 128-bit product: a is widened before the multiplication, which would otherwise wrap at 64
// bits.
int mult16byte(uint64_t a, uint64_t b, data16b_t* product) {
  *product = zrfp::from128(static_cast<u128>(a) * b);
  return 0;
}

int mult32byte(data16b_t a, data16b_t b, data32b_t* product) {
  // Schoolbook on four 64-bit limbs, each partial product exact in 128 bits.
  const uint64_t x[2] = {a.lo, a.hi};
  const uint64_t y[2] = {b.lo, b.hi};
  uint64_t r[4] = {0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 2; ++j) {
      // Cannot overflow: the largest case is (2^64 - 1)^2 + 2 * (2^64 - 1) = 2^128 - 1.
      u128 t = static_cast<u128>(x[i]) * y[j] + r[i + j] + carry;
      r[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    // Plain assignment is enough, since no earlier row has written this limb: row 0 sets r[2],
    // which row 1 then adds to, and row 1 sets r[3].
    r[i + 2] = carry;
  }
  product->lo.lo = r[0];
  product->lo.hi = r[1];
  product->hi.lo = r[2];
  product->hi.hi = r[3];
  return 0;
}

// Returns -1 on a carry out of bit 63, else 0. An unsigned sum wrapped exactly when it is below an
// operand: 2^64 - 1 plus 1 gives 0, which is less than a.
int add8b(uint64_t a, uint64_t b, uint64_t* sum) {
  uint64_t s = a + b;
  *sum = s;
  return s < a ? -1 : 0;
}

// The same wrap test as add8b, on 128 bits; the operands are copies, so sum may point at either of
// the caller's inputs.
int add16b(data16b_t a, data16b_t b, data16b_t* sum) {
  u128 x = zrfp::to128(a), y = zrfp::to128(b);
  u128 s = x + y;
  *sum = zrfp::from128(s);
  return s < x ? -1 : 0;
}

int add32b(data32b_t a, data32b_t b, data32b_t* sum) {
  u128 al = zrfp::to128(a.lo), bl = zrfp::to128(b.lo);
  u128 ah = zrfp::to128(a.hi), bh = zrfp::to128(b.hi);
  u128 lo = al + bl;
  u128 c = lo < al ? 1 : 0;
  u128 hi = ah + bh;
  // The high half can wrap here or when the low carry goes in, but not both: a wrapped ah + bh is
  // at most 2^128 - 2, which leaves room for c. With ah = 2^128 - 1, bh = 0 and c = 1 only the
  // second test fires.
  int carry = hi < ah;
  u128 hi2 = hi + c;
  carry |= hi2 < hi;
  sum->lo = zrfp::from128(lo);
  sum->hi = zrfp::from128(hi2);
  return carry ? -1 : 0;
}

int sh_16bytesftl(data16b_t* value, int count) {
  // The count is taken modulo 128, which keeps the shift defined: 128 leaves the value as it is
  // instead of clearing it, and -1 shifts by 127.
  unsigned n = static_cast<unsigned>(count) & 127u;
  *value = zrfp::from128(zrfp::to128(*value) << n);
  return 0;
}

int sh_16bytesftr(data16b_t* value, int count) {
  // Modulo 128 as in sh_16bytesftl; zeros come in from the top, whatever the top bit was.
  unsigned n = static_cast<unsigned>(count) & 127u;
  *value = zrfp::from128(zrfp::to128(*value) >> n);
  return 0;
}

// Four words, w[0] lowest.
static void to_words(const data32b_t& v, uint64_t w[4]) {
  w[0] = v.lo.lo;
  w[1] = v.lo.hi;
  w[2] = v.hi.lo;
  w[3] = v.hi.hi;
}
static void from_words(const uint64_t w[4], data32b_t* v) {
  v->lo.lo = w[0];
  v->lo.hi = w[1];
  v->hi.lo = w[2];
  v->hi.hi = w[3];
}

// Shifts by whole words and then by the remaining bits, count modulo 256. For count 70, words is 1
// and bits is 6, so r[3] = w[2] << 6 | w[1] >> 58 and r[0] stays 0.
int sh_32bytesftl(data32b_t* value, int count) {
  unsigned n = static_cast<unsigned>(count) & 255u;
  uint64_t w[4], r[4] = {0, 0, 0, 0};
  to_words(*value, w);
  unsigned words = n / 64, bits = n % 64;
  // i must be signed: with words = 0 the loop ends by reaching -1, and an unsigned index would
  // wrap instead.
  for (int i = 3; i >= static_cast<int>(words); --i) {
    uint64_t v = w[i - words] << bits;
    // Without the test on bits a whole-word shift would shift by 64, which is undefined; the
    // second test keeps the index from going below w[0].
    if (bits && i - static_cast<int>(words) - 1 >= 0) v |= w[i - words - 1] >> (64 - bits);
    r[i] = v;
  }
  from_words(r, value);
  return 0;
}

// Mirror image of sh_32bytesftl, filling with zeros from the top: count 70 gives r[0] = w[1] >> 6
// | w[2] << 58 and leaves r[3] at 0.
int sh_32bytesftr(data32b_t* value, int count) {
  unsigned n = static_cast<unsigned>(count) & 255u;
  uint64_t w[4], r[4] = {0, 0, 0, 0};
  to_words(*value, w);
  unsigned words = n / 64, bits = n % 64;
  for (unsigned i = 0; i + words < 4; ++i) {
    uint64_t v = w[i + words] >> bits;
    if (bits && i + words + 1 < 4) v |= w[i + words + 1] << (64 - bits);
    r[i] = v;
  }
  from_words(r, value);
  return 0;
}

// ---------------------------------------------------------------------------
// Classifiers.

int ie3typchkhlf(uint64_t sign, uint64_t exponent, uint64_t fraction) {
  // The last two arguments are the format's all-ones exponent and its top fraction bit, the quiet
  // bit of a NaN.
  return zrfp::classify(sign, exponent, fraction, 31, 1ULL << 9);
}
int ie3typchksgl(uint64_t sign, uint64_t exponent, uint64_t fraction) {
  return zrfp::classify(sign, exponent, fraction, 255, 1ULL << 22);
}
int ie3typchkdbl(uint64_t sign, uint64_t exponent, uint64_t fraction) {
  return zrfp::classify(sign, exponent, fraction, 2047, 1ULL << 51);
}
// Folds the low word into bit 0 of the high one. With an all-ones exponent, hi = 0 and lo = 5 the
// fraction becomes 1: a signaling NaN, where hi alone would pass for an infinity.
int ie3typchkqdr(uint64_t sign, uint64_t exponent, data16b_t fraction) {
  // Zero fraction means both words zero; the low word cannot reach the quiet
  // bit, bit 47 of hi.
  return zrfp::classify(sign, exponent, fraction.hi | (fraction.lo != 0), 32767, 1ULL << 47);
}

// ---------------------------------------------------------------------------
// Rounding.

#define R4(a, b, c, d) a, b, c, d
// index within a mode: sign*8 + lsb*4 + guard*2 + sticky
const uint64_t r_table[80] = {
    // mode 0: never
    R4(0, 0, 0, 0), R4(0, 0, 0, 0), R4(0, 0, 0, 0), R4(0, 0, 0, 0),
    // mode 1: sign 0 and (guard or sticky)
    R4(0, 1, 1, 1), R4(0, 1, 1, 1), R4(0, 0, 0, 0), R4(0, 0, 0, 0),
    // mode 2: sign 1 and (guard or sticky)
    R4(0, 0, 0, 0), R4(0, 0, 0, 0), R4(0, 1, 1, 1), R4(0, 1, 1, 1),
    // mode 3: guard and (sticky or lsb)
    R4(0, 0, 0, 1), R4(0, 0, 1, 1), R4(0, 0, 0, 1), R4(0, 0, 1, 1),
    // mode 4: guard
    R4(0, 0, 1, 1), R4(0, 0, 1, 1), R4(0, 0, 1, 1), R4(0, 0, 1, 1),
};
#undef R4

// The result is to be added at the lsb of the truncated significand; the caller has to handle a
// carry out of it, as zr_inst_arith_flt does by raising e.
uint64_t ieeernd(uint64_t sign, uint64_t lsb, uint64_t guard, uint64_t sticky, uint64_t mode) {
  return zrfp::round_inc(sign, lsb, guard, sticky, mode);
}

// ---------------------------------------------------------------------------
// Special-operand tables (rows: class of the first operand).

const int zr_table_add[100] = {
    1, 1, 1, 1, 1,  1,  1, 1,  1, 1,  //
    1, 2, 2, 2, 2,  2,  2, 2,  2, 2,  //
    1, 2, 3, 1, 3,  3,  3, 3,  3, 3,  //
    1, 2, 1, 4, 4,  4,  4, 4,  4, 4,  //
    1, 2, 3, 4, 5,  11, 5, 11, 8, 8,  //
    1, 2, 3, 4, 11, 6,  11, 6, 8, 8,  //
    1, 2, 3, 4, 5,  11, 5, 11, 8, 8,  //
    1, 2, 3, 4, 11, 6,  11, 6, 8, 8,  //
    1, 2, 3, 4, 7,  7,  7, 7,  0, 0,  //
    1, 2, 3, 4, 7,  7,  7, 7,  0, 0,  //
};

// Indexed by class of a * 10 + class of b. Only pairs of normals hold 0, which leaves the product
// to the kernel. Rows 4 and 6 are equal, as are 5 and 7: a denormal counts as a zero of its sign.
const int zr_table_mul[100] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
    1, 2, 3, 4, 1, 1, 1, 1, 3, 4,  //
    1, 2, 4, 3, 1, 1, 1, 1, 4, 3,  //
    1, 2, 1, 1, 5, 6, 5, 6, 5, 6,  //
    1, 2, 1, 1, 6, 5, 6, 5, 6, 5,  //
    1, 2, 1, 1, 5, 6, 5, 6, 5, 6,  //
    1, 2, 1, 1, 6, 5, 6, 5, 6, 5,  //
    1, 2, 3, 4, 5, 6, 5, 6, 0, 0,  //
    1, 2, 4, 3, 6, 5, 6, 5, 0, 0,  //
};

// The PNORMAL row also serves rcp_kernel, as 1.0 / a: plus infinity gives plus zero, and a zero or
// denormal gives an infinity with the DIVIDE flag. Changing that row changes the reciprocal too.
const int zr_table_div[100] = {
    1, 1, 1, 1, 1,  1,  1, 1,  1, 1,  //
    1, 2, 2, 2, 2,  2,  2, 2,  2, 2,  //
    1, 2, 1, 1, 3,  4,  3, 4,  3, 4,  //
    1, 2, 1, 1, 4,  3,  4, 3,  4, 3,  //
    1, 2, 5, 6, 1,  1,  1, 1,  5, 6,  //
    1, 2, 6, 5, 1,  1,  1, 1,  6, 5,  //
    1, 2, 5, 6, 1,  1,  1, 1,  5, 6,  //
    1, 2, 6, 5, 1,  1,  1, 1,  6, 5,  //
    1, 2, 5, 6, 9,  10, 9, 10, 0, 0,  //
    1, 2, 6, 5, 10, 9,  10, 9, 0, 0,  //
};

// Equal to zr_table_div but for two entries of the PNORMAL row, the one rsqrt_kernel reads: minus
// infinity and a negative normal are invalid as second operand. Minus zero still gives minus
// infinity with DIVIDE.
const int zr_table_rsqrt[100] = {
    1, 1, 1, 1, 1,  1,  1, 1,  1, 1,  //
    1, 2, 2, 2, 2,  2,  2, 2,  2, 2,  //
    1, 2, 1, 1, 3,  4,  3, 4,  3, 4,  //
    1, 2, 1, 1, 4,  3,  4, 3,  4, 3,  //
    1, 2, 5, 6, 1,  1,  1, 1,  5, 6,  //
    1, 2, 6, 5, 1,  1,  1, 1,  6, 5,  //
    1, 2, 5, 6, 1,  1,  1, 1,  5, 6,  //
    1, 2, 6, 5, 1,  1,  1, 1,  6, 5,  //
    1, 2, 5, 1, 9,  10, 9, 10, 0, 1,  //
    1, 2, 6, 5, 10, 9,  10, 9, 0, 0,  //
};

// ---------------------------------------------------------------------------
// Resolvers.

namespace {

// The action codes over a fraction of type Frac (one word, or the two of a
// quadruple); default and compute actions leave the outputs untouched.
template <class Frac>
exe_except_t resolve_action(int action, uint64_t mode, uint64_t all_ones, Frac quiet, uint64_t first_sign,
                            uint64_t first_exponent, Frac first_fraction, uint64_t second_sign,
                            uint64_t second_exponent, Frac second_fraction, uint64_t* result_sign,
                            uint64_t* result_exponent, Frac* result_fraction) {
  // Value initialisation clears one word or both, so the same code serves either Frac.
  const Frac zero{};
  auto put = [&](uint64_t s, uint64_t e, Frac f) {
    *result_sign = s;
    *result_exponent = e;
    *result_fraction = f;
  };
  switch (action) {
    // NaN results have sign 1 and just the quiet bit in the fraction, so an operand's payload is
    // lost; the two NaN actions differ only in the flag.
    case zract::NAN_INVALID: put(1, all_ones, quiet); return zrexc::INVALID;
    case zract::NAN_QUIET: put(1, all_ones, quiet); return 0;
    case zract::PINF: put(0, all_ones, zero); return 0;
    case zract::MINF: put(1, all_ones, zero); return 0;
    case zract::PZERO: put(0, 0, zero); return 0;
    case zract::MZERO: put(1, 0, zero); return 0;
    // The chosen operand is copied field by field, with no rounding and no inexact flag, even when
    // the ADD table drops a denormal addend.
    case zract::FIRST: put(first_sign, first_exponent, first_fraction); return 0;
    case zract::SECOND: put(second_sign, second_exponent, second_fraction); return 0;
    case zract::PINF_DIVIDE: put(0, all_ones, zero); return zrexc::DIVIDE;
    case zract::MINF_DIVIDE: put(1, all_ones, zero); return zrexc::DIVIDE;
    // Opposite zeros sum to minus zero in mode 2, which rounds downward, and to plus zero in the
    // other modes.
    case zract::ZERO_BY_MODE: put(mode == 2 ? 1 : 0, 0, zero); return 0;
    // This 0 looks the same as a resolved action without flags, so the caller must test the action
    // code itself to know whether the outputs were set.
    default: return 0;
  }
}

// The quiet bit belongs in the high word, so this relies on hi being the first member of
// data16b_t.
constexpr data16b_t QAD_QUIET{1ULL << 47, 0};

}  // namespace

exe_except_t chk_arithexception(int action, uint64_t mode, uint64_t max_exponent,
                                uint64_t first_sign, uint64_t first_exponent, uint64_t first_fraction,
                                uint64_t second_sign, uint64_t second_exponent, uint64_t second_fraction,
                                uint64_t* result_sign, uint64_t* result_exponent,
                                uint64_t* result_fraction) {
  // max_exponent is the largest finite exponent and also selects the format: 2046 means double,
  // and any other value gets the quiet bit of single.
  const uint64_t quiet = max_exponent == 2046 ? (1ULL << 51) : (1ULL << 22);
  return resolve_action<uint64_t>(action, mode, max_exponent + 1, quiet, first_sign, first_exponent,
                                  first_fraction, second_sign, second_exponent, second_fraction, result_sign,
                                  result_exponent, result_fraction);
}

exe_except_t chk_arithexception_quad(int action, uint64_t mode, uint64_t max_exponent,
                                     uint64_t first_sign, uint64_t first_exponent,
                                     data16b_t first_fraction, uint64_t second_sign,
                                     uint64_t second_exponent, data16b_t second_fraction,
                                     uint64_t* result_sign, uint64_t* result_exponent,
                                     data16b_t* result_fraction) {
  // The all-ones exponent is one above the largest finite one, 32766 + 1 = 32767 for a quadruple.
  return resolve_action<data16b_t>(action, mode, max_exponent + 1, QAD_QUIET, first_sign, first_exponent,
                                   first_fraction, second_sign, second_exponent, second_fraction, result_sign,
                                   result_exponent, result_fraction);
}

exe_except_t chk_arithexception_fmq(int action, uint64_t max_exponent, uint64_t* result_sign,
                                    uint64_t* result_exponent, data16b_t* result_fraction) {
  // Depends on the numeric order of the zract codes: those that need an operand or the mode must
  // stay above MZERO, because the call below passes zeros for both.
  if (action > zract::MZERO) return 0;  // only the actions that take no operand
  return resolve_action<data16b_t>(action, 0, max_exponent + 1, QAD_QUIET, 0, 0, {}, 0, 0, {}, result_sign,
                                   result_exponent, result_fraction);
}
