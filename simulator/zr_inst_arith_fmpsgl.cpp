// Single-precision multiply: a * b on bits 63-32.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

// Multiplies the 24-bit significands exactly, normalises the product by at most one place, and
// leaves rounding and range checks to finish.
exe_except_t zr_inst_arith_fmpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  const uint64_t ea = (a >> 55) & 0xff, eb = (b >> 55) & 0xff;
  if (__builtin_expect(ea - 1 >= 254 || eb - 1 >= 254, 0)) {
    return zrfp::special_sgl(zr_table_mul, a, b, result, mode);  // classify, ADD/MUL table, resolver
  }
  const uint64_t sign = (a ^ b) >> 63;
  uint64_t P = 0;
  zrfp::mult8byte_inline(((a >> 32) & 0x7fffff) | (1ULL << 23), ((b >> 32) & 0x7fffff) | (1ULL << 23), &P);
  const uint64_t top = P >> 47;  // product bit 47
  // Taken before P is shifted, or a lost bit would be missed. For 1.5 * 1.5, top is 1 and e is
  // 128.
  const uint64_t sticky = (P & ((1ULL << (22 + top)) - 1)) != 0;
  P >>= top;
  const int32_t e = static_cast<int32_t>(ea + eb) - 127 + static_cast<int32_t>(top);
  return zrfp::finish<24, 254, 32>(sign, e, P >> 23, (P >> 22) & 1, sticky, mode, result);
}
