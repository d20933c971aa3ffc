// Double-precision multiply: a * b.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_fmpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const uint64_t ea = (a >> 52) & 0x7ff, eb = (b >> 52) & 0x7ff;
  if (__builtin_expect(ea - 1 >= 2046 || eb - 1 >= 2046, 0)) {
    return zrfp::special_dbl(zr_table_mul, a, b, result, mode);  // classify, ADD/MUL table, resolver
  }
  const uint64_t sign = (a ^ b) >> 63;
  zrfp::u128 P = static_cast<zrfp::u128>((a & 0xfffffffffffffULL) | (1ULL << 52)) * ((b & 0xfffffffffffffULL) | (1ULL << 52));
  // Product bit 105 set: sticky of bits 51-0, shift right by 1, exponent + 1; else sticky of bits 50-0.
  const uint64_t top = static_cast<uint64_t>(P >> 105);
  const uint64_t lo = static_cast<uint64_t>(P);
  const uint64_t sticky = (lo & ((1ULL << (51 + top)) - 1)) != 0;
  P >>= top;
  const int32_t e = static_cast<int32_t>(ea + eb) - 1023 + static_cast<int32_t>(top);
  const uint64_t guard = (static_cast<uint64_t>(P) >> 51) & 1;
  return zrfp::finish<53, 2046, 0>(sign, e, static_cast<uint64_t>(P >> 52), guard, sticky, mode, result);
}
