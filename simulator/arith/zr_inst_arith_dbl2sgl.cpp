// Double to single (bits 63-32), rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Rebiases the exponent by 896 (1023 - 127) and keeps the top 23 fraction bits; narrow rounds them
// with bit 28 as guard and bits 27-0 as sticky.
exe_except_t zr_inst_arith_dbl2sgl(uint64_t a, uint64_t* out, uint64_t mode) {
  const uint64_t sign = a >> 63, e = (a >> 52) & 0x7ff, f = a & 0xfffffffffffffULL;
  if (__builtin_expect(e == 0 || e == 0x7ff, 0)) return zrcv::convert_nonnormal<zrfp::Sgl>(sign << 63, e != 0, f == 0, f >> 51, out);
  return zrcv::narrow<23, 254, 32>(sign, static_cast<int64_t>(e) - 896, f >> 29, (f >> 28) & 1,
                                   (f & ((1ULL << 28) - 1)) != 0, mode, out);
}
