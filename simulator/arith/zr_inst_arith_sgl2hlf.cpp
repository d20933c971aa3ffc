// Single (bits 63-32) to half (bits 63-48), rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Splits the single into its fields, sends zeros, denormals, infinities and NaNs to
// convert_nonnormal, and rounds the rest once through narrow.
exe_except_t zr_inst_arith_sgl2hlf(uint64_t a, uint64_t* out, uint64_t mode) {
  const uint64_t sign = a >> 63, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  if (__builtin_expect(e == 0 || e == 0xff, 0)) return zrcv::convert_nonnormal<zrfp::Hlf>(sign << 63, e != 0, f == 0, f >> 22, out);
  // 1.0 has e = 127, which becomes 15; f splits into 10 kept bits, a guard bit and 12 sticky bits.
  return zrcv::narrow<10, 30, 48>(sign, static_cast<int64_t>(e) - 112, f >> 13, (f >> 12) & 1,
                                  (f & 0xfff) != 0, mode, out);
}
