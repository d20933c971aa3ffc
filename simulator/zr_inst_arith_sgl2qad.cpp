// Single (bits 63-32) to quadruple, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Widens by rebiasing the exponent by 16256 (16383 - 127) and moving the 23 fraction bits to the
// top of the 48 in the high word; the low word is zero in every case.
exe_except_t zr_inst_arith_sgl2qad(uint64_t a, uint64_t* high, uint64_t* low) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  *low = 0;
  if (e == 0) {
    *high = sign;
    return 0;
  }
  if (e == 0xff) {
    if (f == 0) {
      *high = sign | 0x7fff000000000000ULL;
      return 0;
    }
    *high = sign | 0x7fff800000000000ULL;
    return (f >> 22) ? 0 : zrfp::X_INV;
  }
  *high = sign | ((e + 16256) << 48) | (f << 25);
  return 0;
}
