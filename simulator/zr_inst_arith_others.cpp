// Integer kernels, and the integer-to-float conversions.
#include "zr_arith_conv.h"
#include "zr_arith_int.h"
#include "zr_inst_arith_internal.h"

using zrexc::DIVIDE;
using zrexc::FIX_OVERFLOW;

namespace {
// Kernels that take cx cut a result with this mask when cx is nonzero, so the high half of such a
// result is zero.
constexpr uint64_t LOW = 0xFFFFFFFFULL;
// The cast through int32_t drops the high half and copies bit 31 upward: 0x80000000 becomes
// 0xFFFFFFFF80000000.
inline uint64_t sext32(uint64_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }
// A 32-bit result in the low half: sign-extended (cx 0) or zero-extended (cx 1).
inline uint64_t ext32(uint64_t v, uint64_t cx) { return cx ? (v & LOW) : sext32(v); }
inline bool neg64(uint64_t v) { return v >> 63; }
inline bool neg32(uint64_t v) { return (v >> 31) & 1; }
}  // namespace

extern "C" {

// The sum wraps without an exception. With cx 0 it stays a full 64-bit sum, whereas
// zr_inst_arith_ads extends from bit 31.
exe_except_t zr_inst_arith_add(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t s = a + b;
  *out = cx ? s & LOW : s;
  return 0;
}

exe_except_t zr_inst_arith_sub(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t d = a - b;
  *out = cx ? d & LOW : d;
  return 0;
}

exe_except_t zr_inst_arith_mpy(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t p = a * b;
  *out = cx ? p & LOW : p;
  return 0;
}

exe_except_t zr_inst_arith_adx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t s = a + b;
  *out = s;
  // A signed sum can overflow only when both operands have the same sign and the sum does not:
  // 0x7FFFFFFFFFFFFFFF + 1 turns negative. The wrapped sum has already been stored by then.
  return (neg64(a) == neg64(b) && neg64(s) != neg64(a)) ? FIX_OVERFLOW : 0;
}

exe_except_t zr_inst_arith_sbx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t d = a - b;
  *out = d;
  // A difference can overflow only when the operand signs differ, and then its sign departs from
  // that of a, as in INT64_MIN - 1.
  return (neg64(a) != neg64(b) && neg64(d) != neg64(a)) ? FIX_OVERFLOW : 0;
}

exe_except_t zr_inst_arith_ads(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t s = (a + b) & LOW;
  *out = ext32(s, cx);
  return (neg32(a) == neg32(b) && neg32(s) != neg32(a)) ? FIX_OVERFLOW : 0;
}

exe_except_t zr_inst_arith_sbs(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const uint64_t d = (a - b) & LOW;
  *out = ext32(d, cx);
  return (neg32(a) != neg32(b) && neg32(d) != neg32(a)) ? FIX_OVERFLOW : 0;
}

exe_except_t zr_inst_arith_mpx(uint64_t a, uint64_t b, uint64_t* out) {
  // The 128-bit product is exact, so the range test below sees the true value while only its low
  // 64 bits are stored.
  const __int128 p = static_cast<__int128>(static_cast<int64_t>(a)) * static_cast<int64_t>(b);
  *out = static_cast<uint64_t>(p);
  return (p < INT64_MIN || p > INT64_MAX) ? FIX_OVERFLOW : 0;
}

// Two signed 32-bit factors give at most 2^62 in magnitude, so the 64-bit product cannot overflow.
exe_except_t zr_inst_arith_mpd(uint64_t a, uint64_t b, uint64_t* out) {
  *out = static_cast<uint64_t>(static_cast<int64_t>(sext32(a)) * static_cast<int64_t>(sext32(b)));
  return 0;
}

exe_except_t zr_inst_arith_mps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  const int64_t p = static_cast<int64_t>(sext32(a)) * static_cast<int64_t>(sext32(b));
  *out = ext32(static_cast<uint64_t>(p), cx);
  // The range is the signed one for either cx: 0x10000 * 0x8000 = 2^31 reports overflow even when
  // the result is zero-extended.
  return (p < INT32_MIN || p > INT32_MAX) ? FIX_OVERFLOW : 0;
}

exe_except_t zr_inst_arith_div(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx, uint64_t rem) {
  // Narrowing has to precede the zero test: with cx set, a divisor of 0x100000000 counts as zero.
  // The quotient and remainder of two 32-bit values fit in 32 bits, so the result needs no mask.
  if (cx) {
    a &= LOW;
    b &= LOW;
  }
  if (b == 0) {
    *out = 0;
    return DIVIDE;
  }
  *out = rem ? a % b : a / b;
  return 0;
}

exe_except_t zr_inst_arith_dvx(const uint64_t* pa, const uint64_t* pb, uint64_t* out, uint64_t rem) {
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (b == 0) {
    *out = 0;
    return DIVIDE;
  }
  // C++ leaves INT64_MIN / -1 undefined, for the remainder too, so this pair must not reach the
  // division. Overflow is reported even when the remainder, 0, was asked for.
  if (a == INT64_MIN && b == -1) {
    *out = rem ? 0 : 0x8000000000000000ULL;
    return FIX_OVERFLOW;
  }
  *out = static_cast<uint64_t>(rem ? a % b : a / b);
  return 0;
}

// Both operands are sign-extended in place, so the caller's variables change even when the
// division is refused.
exe_except_t zr_inst_arith_dvs(uint64_t* pa, uint64_t* pb, uint64_t* out, uint64_t cx, uint64_t rem) {
  *pa = sext32(*pa);
  *pb = sext32(*pb);
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (b == 0) {
    *out = 0;
    return DIVIDE;
  }
  // The 64-bit division would work here, but its quotient 2^31 does not fit a signed 32-bit
  // result.
  if (a == INT32_MIN && b == -1) {
    *out = rem ? 0 : ext32(0x80000000ULL, cx);
    return FIX_OVERFLOW;
  }
  *out = ext32(static_cast<uint64_t>(rem ? a % b : a / b), cx);
  return 0;
}

// An unsigned compare whose result carries the order in its sign. With equal top bits the plain
// difference has the right sign; otherwise the top byte is forced to 0xC0 for below or 0x30 for
// above. For a = 1 and b = 2^63 the result is 0xC000000000000001.
exe_except_t zr_inst_arith_cmp(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  if (!cx) {
    const uint64_t d = a - b;
    if (!neg64(a) && neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0xC000000000000000ULL;
    else if (neg64(a) && !neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0x3000000000000000ULL;
    else *out = d;
    return 0;
  }
  // The same scheme in 32 bits: the order is at bit 31 and the high half stays zero.
  const uint64_t d = (a - b) & LOW;
  if (!neg32(a) && neg32(b)) *out = (d & 0xFFFFFF) | 0xC0000000ULL;
  else if (neg32(a) && !neg32(b)) *out = (d & 0xFFFFFF) | 0x30000000ULL;
  else *out = d;
  return 0;
}

// The signed counterpart of the 32-bit compare, so the markers swap places: a non-negative a
// against a negative b is the greater and gets 0x30. The marker is set before ext32, which carries
// it into the high half when cx is 0.
exe_except_t zr_inst_arith_cps(uint64_t a, uint64_t b, uint64_t* out, uint64_t cx) {
  uint64_t d = (sext32(a) - sext32(b)) & LOW;
  if (!neg32(a) && neg32(b)) d = (d & 0xFFFFFF) | 0x30000000ULL;
  else if (neg32(a) && !neg32(b)) d = (d & 0xFFFFFF) | 0xC0000000ULL;
  *out = ext32(d, cx);
  return 0;
}

// Signed 64-bit order: the two markers are the reverse of those in zr_inst_arith_cmp, because a
// set top bit now means the smaller operand.
exe_except_t zr_inst_arith_cpx(uint64_t a, uint64_t b, uint64_t* out) {
  const uint64_t d = a - b;
  if (!neg64(a) && neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0x3000000000000000ULL;
  else if (neg64(a) && !neg64(b)) *out = (d & 0x00FFFFFFFFFFFFFFULL) | 0xC000000000000000ULL;
  else *out = d;
  return 0;
}

// Signed 32-bit minimum (min nonzero) or maximum. Both operands are sign-extended in place, and
// the comparison stays signed when cx zero-extends the result.
exe_except_t zr_inst_arith_cms(uint64_t* pa, uint64_t* pb, uint64_t* out, uint64_t cx, uint64_t min) {
  *pa = sext32(*pa);
  *pb = sext32(*pb);
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  const uint64_t r = (min ? a < b : a > b) ? *pa : *pb;
  *out = cx ? r & LOW : r;
  return 0;
}

exe_except_t zr_inst_arith_cmx(const uint64_t* pa, const uint64_t* pb, uint64_t* out, uint64_t min) {
  const int64_t a = static_cast<int64_t>(*pa), b = static_cast<int64_t>(*pb);
  if (min) *out = a > b ? *pb : *pa;
  else *out = a > b ? *pa : *pb;
  return 0;
}

// Just the low six bits of the count are used, so 64 shifts by 0; C++ leaves a shift by 64 or more
// undefined.
exe_except_t zr_inst_arith_sll(uint64_t count, uint64_t value, uint64_t* out) {
  *out = value << (count & 63);
  return 0;
}

exe_except_t zr_inst_arith_srl(uint64_t count, uint64_t value, uint64_t* out) {
  *out = value >> (count & 63);
  return 0;
}

exe_except_t zr_inst_arith_sla(uint64_t count, uint64_t value, uint64_t* out, uint64_t cx) {
  const unsigned n = count & 31;
  const uint64_t low = value & LOW;
  const uint64_t shifted = (low << n) & LOW;
  *out = ext32(shifted, cx);
  if (n == 0) return 0;
  // Bits 31 down to 31-n of the unshifted value must all equal the new sign.
  const uint64_t window = (low >> (31 - n)) & ((1ULL << (n + 1)) - 1);
  // A mixed window means a bit unlike the new sign was shifted out or became the sign. With n = 1,
  // 0x40000000 gives window 1 and overflows, while 0xC0000000 gives 3 and is fine.
  return (window == 0 || window == (1ULL << (n + 1)) - 1) ? 0 : FIX_OVERFLOW;
}

exe_except_t zr_inst_arith_slax(uint64_t count, uint64_t value, uint64_t* out) {
  const unsigned n = count & 63;
  *out = value << n;
  if (n == 0) return 0;
  const uint64_t window = value >> (63 - n);  // bits 63 down to 63-n
  // At n = 63 the window is the whole value, and 1ULL << 64 would be undefined, so the mask is
  // written out.
  const uint64_t ones = n == 63 ? ~0ULL : (1ULL << (n + 1)) - 1;
  return (window == 0 || window == ones) ? 0 : FIX_OVERFLOW;
}

// The value is sign-extended in place first, so the 64-bit arithmetic shift brings in copies of
// bit 31.
exe_except_t zr_inst_arith_sra(const uint64_t* count, uint64_t* value, uint64_t* out, uint64_t cx) {
  *value = sext32(*value);
  const uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(*value) >> (*count & 31));
  *out = cx ? r & LOW : r;
  return 0;
}

exe_except_t zr_inst_arith_srax(uint64_t count, uint64_t value, uint64_t* out) {
  *out = static_cast<uint64_t>(static_cast<int64_t>(value) >> (count & 63));
  return 0;
}

// Returns the upper word of the pair high_source:low_source shifted left by 0 to 127. Zero is a
// case of its own because low_source >> 64 would be undefined; a count of 68 leaves low_source <<
// 4.
exe_except_t zr_inst_arith_sld(uint64_t count, uint64_t low_source, uint64_t high_source, uint64_t* out) {
  const unsigned n = count & 127;
  if (n == 0) *out = high_source;
  else if (n < 64) *out = (high_source << n) | (low_source >> (64 - n));
  else *out = low_source << (n - 64);
  return 0;
}

// The mirror of zr_inst_arith_sld: the lower word of the pair shifted right. Note that the two
// sources come in the opposite order.
exe_except_t zr_inst_arith_srd(uint64_t count, uint64_t high_source, uint64_t low_source, uint64_t* out) {
  const unsigned n = count & 127;
  if (n == 0) *out = low_source;
  else if (n < 64) *out = (low_source >> n) | (high_source << (64 - n));
  else *out = high_source >> (n - 64);
  return 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Integer to floating point.

exe_except_t zr_inst_arith_flt(uint64_t* a, uint64_t* out, uint64_t to_single, uint64_t mode) {
  const uint64_t low = *a & LOW;
  // The caller's operand loses its high half in the single form, for a zero value too.
  if (to_single) *a = low;
  if (low == 0) {
    *out = 0;
    return 0;
  }
  const uint64_t sign = low >> 31;
  const uint64_t mag = sign ? (0 - low) & LOW : low;  // -2^31 gives 2^31
  const int i = __builtin_clzll(mag) - 32;            // shifts to bring the leading one to bit 31
  // For 5, i is 29, so the exponent is 1025 and 5 << 50 loses its leading one to the mask, giving
  // 0x4014000000000000.
  if (!to_single) {  // exact: 1 + 31 - i significant bits
    *out = (sign << 63) | (static_cast<uint64_t>(1054 - i) << 52) | (((mag << i) << 21) & 0xfffffffffffffULL);
    return 0;
  }
  const uint64_t m = (mag << i) << 24;  // leading one at bit 55
  // Bits 55-32 of m are kept. Bit 31 is the first one dropped and the 31 below it are merged into
  // sticky.
  const uint64_t guard = (m >> 31) & 1, sticky = (m & 0x7fffffffULL) != 0;
  uint64_t e = static_cast<uint64_t>(158 - i);
  const uint64_t sum = m + (zrfp::round_inc(sign, m >> 32, guard, sticky, mode) << 32);
  // 0x7FFFFFFF rounded up becomes 2^31: the sum reaches bit 56, and the exponent goes from 157 to
  // 158.
  if (sum >> 56) e += 1;  // carried: the fraction bits are all zero
  *out = (sign << 63) | (e << 55) | (sum & 0x007fffff00000000ULL);
  return (guard | sticky) ? zrfp::X_INX : 0;
}

exe_except_t zr_inst_arith_fltx(const uint64_t* a, uint64_t* out, uint64_t mode) {
  const uint64_t v = *a;
  if (v == 0) {
    *out = 0;
    return 0;
  }
  const uint64_t sign = v >> 63;
  const uint64_t mag = sign ? 0 - v : v;  // -2^63 gives 2^63
  const int i = __builtin_clzll(mag);
  const uint64_t m = mag << i;  // leading one at bit 63
  // A double keeps the top 53 bits of m, so 11 are dropped. For 2^53 + 1 the guard is 1 and sticky
  // 0, a tie that mode settles.
  const uint64_t guard = (m >> 10) & 1, sticky = (m & 0x3ff) != 0;
  uint64_t e = static_cast<uint64_t>(1086 - i);
  const uint64_t f = (m >> 11) + zrfp::round_inc(sign, m >> 11, guard, sticky, mode);
  if (f >> 53) e += 1;  // carried: the fraction bits are all zero
  *out = (sign << 63) | (e << 52) | (f & 0xfffffffffffffULL);
  return (guard | sticky) ? zrfp::X_INX : 0;
}
