// Double to quadruple, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Rebiases the exponent by 15360 (16383 - 1023) and splits the 52-bit fraction, 48 bits into high
// and 4 into low, so nothing is rounded.
exe_except_t zr_inst_arith_dbl2qad(uint64_t a, uint64_t* high, uint64_t* low) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 52) & 0x7ff, f = a & 0xfffffffffffffULL;
  *low = 0;
  if (__builtin_expect(e == 0 || e == 0x7ff, 0)) return zrcv::convert_nonnormal<zrfp::QadHigh>(sign, e != 0, f == 0, f >> 51, high);
  *high = sign | ((e + 15360) << 48) | (f >> 4);
  *low = f << 60;
  return 0;
}
