// Single-precision divide: a / b on bits 63-32, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_fdvsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const uint64_t ea = (a >> 55) & 0xff, eb = (b >> 55) & 0xff;
  if (__builtin_expect(ea - 1 >= 254 || eb - 1 >= 254, 0))
    return zrfp::special_sgl(zr_table_div, a, b, result, mode);  // DIV table, resolver
  const uint64_t A = ((a >> 32) & 0x7fffff) | (1ULL << 23);
  const uint64_t B = ((b >> 32) & 0x7fffff) | (1ULL << 23);
  const uint64_t sign = (a ^ b) >> 63;
  int32_t e = static_cast<int32_t>(ea) - static_cast<int32_t>(eb) + 127;
  // 26 quotient bits, the first of weight 2^25 (the restoring division's
  // quotient and final remainder).
  const uint64_t n = A << 25;
  uint64_t q = n / B;
  uint64_t sticky = (n - q * B) != 0, guard;
  if (q >> 25) {
    guard = (q >> 1) & 1;
    sticky |= q & 1;
    q >>= 2;
  } else {
    guard = q & 1;
    q >>= 1;
    e -= 1;
  }
  return zrfp::finish<24, 254, 32>(sign, e, q, guard, sticky, mode, result);
}
