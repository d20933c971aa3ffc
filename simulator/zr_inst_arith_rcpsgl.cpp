// Single-precision reciprocal approximation from rcp_table, on bits 63-32.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Normal operands get a negated exponent and a fraction looked up by the top 18 fraction bits;
// zeros, denormals, infinities and NaNs go through the division action table and
// chk_arithexception instead. A normal operand returns X_INX even for a power of two, or X_UNF
// with a signed zero.
exe_except_t zr_inst_arith_rcpsgl(uint64_t a, uint64_t* result) {
  constexpr uint64_t FRAC = 0x7fffff;
  const uint64_t ea = (a >> 55) & 0xff, fa = (a >> 32) & FRAC, sign = a >> 63;
  // The subtraction is unsigned, so exponent 0 wraps to a huge value and one comparison catches
  // both 0 and 255.
  if (__builtin_expect(ea - 1 >= 254, 0)) {  // 1.0 / a by the DIV table
    uint64_t s = 0, e = 0, f = 0;
    const int act = zr_table_div[zrcls::PNORMAL * 10 + zrfp::classify_sgl(a)];
    const exe_except_t x = chk_arithexception(act, 0, 254, 0, 127, 0, sign, ea, fa, &s, &e, &f);
    *result = zrfp::pack_sgl(s, e, f);
    return x;
  }
  int64_t e = 254 - static_cast<int64_t>(ea);
  uint64_t f = 0;
  if (fa != 0) {
    uint64_t t = rcp_table[fa >> 5];
    // Each shift toward a leading one at bit 20 costs one in the exponent; the bound ends the loop
    // even for a zero entry.
    for (int n = 0; n < 21 && !((t >> 20) & 1); ++n) {
      t <<= 1;
      --e;
    }
    f = fa == FRAC ? 1 : (t & 0xfffff) << 3;
  }
  if (e <= 0) {
    *result = sign << 63;
    return zrfp::X_UNF;
  }
  *result = (sign << 63) | (static_cast<uint64_t>(e) << 55) | (f << 32);
  return zrfp::X_INX;
}
