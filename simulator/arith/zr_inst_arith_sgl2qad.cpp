// Single (bits 63-32) to quadruple, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Rebiases the exponent and left-aligns the fraction in the high word: 23 bits fit its 48 fraction
// bits, so the low word is zero on every path.
exe_except_t zr_inst_arith_sgl2qad(uint64_t a, uint64_t* high, uint64_t* low) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  *low = 0;
  if (__builtin_expect(e == 0 || e == 0xff, 0)) return zrcv::convert_nonnormal<zrfp::QadHigh>(sign, e != 0, f == 0, f >> 22, high);
  *high = sign | ((e + 16256) << 48) | (f << 25);
  return 0;
}
