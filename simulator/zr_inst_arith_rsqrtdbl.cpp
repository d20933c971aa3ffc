// Double-precision reciprocal square root approximation from rsqrt_0_table
// (even unbiased exponent) and rsqrt_1_table (odd).
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Positive normal operands have their unbiased exponent halved and negated, with the fraction
// taken from one of two tables chosen by the exponent's parity. Other operands go through the
// RSQRT action table and chk_arithexception. The zero_flag test comes before both, so with it set
// a zero or denormal of either sign gives +0 and no exception.
exe_except_t zr_inst_arith_rsqrtdbl(uint64_t a, uint64_t* result, uint64_t zero_flag) {
  const uint64_t ea = (a >> 52) & 0x7ff, fa = a & 0xfffffffffffffULL;
  if (zero_flag && ea == 0) {
    *result = 0;
    return 0;
  }
  if (__builtin_expect(ea - 1 >= 2046 || (a >> 63), 0)) {  // 1.0 / sqrt(a) by the RSQRT table
    uint64_t s = 0, e = 0, f = 0;
    const int act = zr_table_rsqrt[zrcls::PNORMAL * 10 + zrfp::classify_dbl(a)];
    const exe_except_t x = chk_arithexception(act, 0, 2046, 0, 1023, 0, a >> 63, ea, fa, &s, &e, &f);
    *result = zrfp::pack_dbl(s, e, f);
    return x;
  }
  const int64_t u = static_cast<int64_t>(ea) - 1023;
  const bool odd = (u & 1) != 0;
  int64_t e;
  uint64_t f = 0;
  // The root is then a power of two and needs no table: 4.0 has u = 2, so e = 1022, which is 0.5.
  if (fa == 0 && !odd) {  // a power of four
    e = 1023 - u / 2;
  } else {
    uint64_t t = odd ? rsqrt_1_table[fa >> 34] : rsqrt_0_table[fa >> 34];
    // Taking 1 off an odd u makes the halving exact for negative values too: -3 gives -2, where -3
    // / 2 would truncate to -1.
    e = odd ? 1023 - (u - 1) / 2 : 1023 - u / 2;
    for (int n = 0; n < 21 && !((t >> 20) & 1); ++n) {
      t <<= 1;
      --e;
    }
    f = (t & 0xfffff) << 32;
  }
  *result = (static_cast<uint64_t>(e) << 52) | f;
  return zrfp::X_INX;
}
