// Double-precision divide: a / b, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

namespace {
// q = floor(n / d) and n mod d for n < 2^64 * d: the quotient and remainder
// that the restoring division's bit loop leaves (its early exit on a zero
// remainder only skips steps that would add zero bits).
inline uint64_t div128(zrfp::u128 n, uint64_t d, uint64_t* rem) {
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
}  // namespace

exe_except_t zr_inst_arith_fdvdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const uint64_t ea = (a >> 52) & 0x7ff, eb = (b >> 52) & 0x7ff;
  if (__builtin_expect(ea - 1 >= 2046 || eb - 1 >= 2046, 0))
    return zrfp::special_dbl(zr_table_div, a, b, result, mode);  // DIV table, resolver
  const uint64_t A = (a & 0xfffffffffffffULL) | (1ULL << 52);
  const uint64_t B = (b & 0xfffffffffffffULL) | (1ULL << 52);
  const uint64_t sign = (a ^ b) >> 63;
  int32_t e = static_cast<int32_t>(ea) - static_cast<int32_t>(eb) + 1023;
  // 55 quotient bits, the first of weight 2^54: q in [2^53, 2^55).
  uint64_t rem;
  uint64_t q = div128(static_cast<zrfp::u128>(A) << 54, B, &rem);
  uint64_t sticky = rem != 0, guard;
  if (q >> 54) {  // a's significand >= b's
    guard = (q >> 1) & 1;
    sticky |= q & 1;
    q >>= 2;
  } else {
    guard = q & 1;
    q >>= 1;
    e -= 1;
  }
  // The rounded quotient never reaches 2^53, so the finishing stage's carry step is idle.
  return zrfp::finish<53, 2046, 0>(sign, e, q, guard, sticky, mode, result);
}
