// Half (bits 63-48) to single (bits 63-32), exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Rebiases normals by 112, so 15 becomes 127; zeros and denormals give signed zero.
exe_except_t zr_inst_arith_hlf2sgl(uint64_t a, uint64_t* out) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 58) & 0x1f, f = (a >> 48) & 0x3ff;
  if (e == 0) {
    *out = sign;
    return 0;
  }
  if (e == 0x1f) {
    if (f == 0) {
      *out = sign | 0x7f80000000000000ULL;
      return 0;
    }
    *out = sign | 0x7fc0000000000000ULL;
    // Fraction bit 9 is the quiet bit; NaNs without it raise X_INV.
    return (f >> 9) ? 0 : zrfp::X_INV;
  }
  *out = sign | ((e + 112) << 55) | (f << 45);
  return 0;
}
