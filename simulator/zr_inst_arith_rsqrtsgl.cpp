// Single-precision reciprocal square root approximation on bits 63-32.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Works on the single in bits 63-32 and leaves the low half of the result zero. With zero_flag
// set, a zero exponent returns +0 at once; negative operands and the remaining special ones go to
// the RSQRT action table; the others have their exponent halved and negated and their fraction
// looked up by its top 18 bits.
exe_except_t zr_inst_arith_rsqrtsgl(uint64_t a, uint64_t* result, uint64_t zero_flag) {
  const uint64_t ea = (a >> 55) & 0xff, fa = (a >> 32) & 0x7fffff;
  if (zero_flag && ea == 0) {  // bits 63-55 are 0 or 0x100
    *result = 0;
    return 0;
  }
  if (__builtin_expect(ea - 1 >= 254 || (a >> 63), 0)) {  // 1.0 / sqrt(a) by the RSQRT table
    uint64_t s = 0, e = 0, f = 0;
    const int act = zr_table_rsqrt[zrcls::PNORMAL * 10 + zrfp::classify_sgl(a)];
    const exe_except_t x = chk_arithexception(act, 0, 254, 0, 127, 0, a >> 63, ea, fa, &s, &e, &f);
    *result = zrfp::pack_sgl(s, e, f);
    return x;
  }
  const int64_t u = static_cast<int64_t>(ea) - 127;
  const bool odd = (u & 1) != 0;
  int64_t e;
  uint64_t f = 0;
  // For 16.0, u is 4 and e is 125, which is 0.25 with a zero fraction.
  if (fa == 0 && !odd) {
    e = 127 - u / 2;
  } else {
    uint64_t t = odd ? rsqrt_1_table[fa >> 5] : rsqrt_0_table[fa >> 5];
    e = odd ? 127 - (u - 1) / 2 : 127 - u / 2;
    for (int n = 0; n < 21 && !((t >> 20) & 1); ++n) {
      t <<= 1;
      --e;
    }
    // The 20 bits below the leading one fill the top of the 23-bit fraction, leaving its low three
    // bits zero.
    f = (t & 0xfffff) << 3;
  }
  *result = (static_cast<uint64_t>(e) << 55) | (f << 32);
  return zrfp::X_INX;
}
