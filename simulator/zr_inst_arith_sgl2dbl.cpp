// Single (bits 63-32) to double, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_sgl2dbl(uint64_t a, uint64_t* out) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  if (e == 0) {  // zero or denormal: a zero of the sign
    *out = sign;
    return 0;
  }
  if (e == 0xff) {
    if (f == 0) {
      *out = sign | 0x7ff0000000000000ULL;
      return 0;
    }
    *out = sign | 0x7ff8000000000000ULL;  // the payload is not carried over
    return (f >> 22) ? 0 : zrfp::X_INV;
  }
  *out = sign | ((e + 896) << 52) | (f << 29);
  return 0;
}
