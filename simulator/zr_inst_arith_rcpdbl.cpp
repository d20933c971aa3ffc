// Double-precision reciprocal approximation from rcp_table.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_rcpdbl(uint64_t a, uint64_t* result) {
  constexpr uint64_t FRAC = 0xfffffffffffffULL;
  const uint64_t ea = (a >> 52) & 0x7ff, fa = a & FRAC, sign = a >> 63;
  if (__builtin_expect(ea - 1 >= 2046, 0)) {  // 1.0 / a by the DIV table
    uint64_t s = 0, e = 0, f = 0;
    const int act = zr_table_div[zrcls::PNORMAL * 10 + zrfp::classify_dbl(a)];
    const exe_except_t x = chk_arithexception(act, 0, 2046, 0, 1023, 0, sign, ea, fa, &s, &e, &f);
    *result = zrfp::pack_dbl(s, e, f);
    return x;
  }
  int64_t e = 2046 - static_cast<int64_t>(ea);
  uint64_t f = 0;  // a power of two: fraction 0
  if (fa != 0) {
    uint64_t t = rcp_table[fa >> 34];
    for (int n = 0; n < 21 && !((t >> 20) & 1); ++n) {  // one place for every entry
      t <<= 1;
      --e;
    }
    f = fa == FRAC ? 1 : (t & 0xfffff) << 32;
  }
  if (e <= 0) {
    *result = sign << 63;
    return zrfp::X_UNF;
  }
  *result = (sign << 63) | (static_cast<uint64_t>(e) << 52) | f;
  return zrfp::X_INX;
}
