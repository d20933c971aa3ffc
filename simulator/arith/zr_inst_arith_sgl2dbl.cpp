// Single (bits 63-32) to double, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

exe_except_t zr_inst_arith_sgl2dbl(uint64_t a, uint64_t* out) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  // A NaN's payload is not carried over.
  if (__builtin_expect(e == 0 || e == 0xff, 0)) return zrcv::convert_nonnormal<zrfp::Dbl>(sign, e != 0, f == 0, f >> 22, out);
  *out = sign | ((e + 896) << 52) | (f << 29);
  return 0;
}
