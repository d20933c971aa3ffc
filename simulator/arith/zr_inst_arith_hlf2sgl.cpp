// Half (bits 63-48) to single (bits 63-32), exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Rebiases a normal half by 127 - 15 = 112, so 1.0 goes from exponent field 15 to 127; other
// classes go to convert_nonnormal.
exe_except_t zr_inst_arith_hlf2sgl(uint64_t a, uint64_t* out) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 58) & 0x1f, f = (a >> 48) & 0x3ff;
  if (__builtin_expect(e == 0 || e == 0x1f, 0)) return zrcv::convert_nonnormal<zrfp::Sgl>(sign, e != 0, f == 0, f >> 9, out);
  *out = sign | ((e + 112) << 55) | (f << 45);
  // Fields 1..30 become 113..142 and ten fraction bits fit in 23, so nothing rounds or overflows.
  return 0;
}
