// Double to single (bits 63-32), rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Settles zeros, denormals (flushed to signed zero), infinities and NaNs itself, and hands normals
// to narrow for rounding.
exe_except_t zr_inst_arith_dbl2sgl(uint64_t a, uint64_t* out, uint64_t mode) {
  const uint64_t sign = a >> 63, e = (a >> 52) & 0x7ff, f = a & 0xfffffffffffffULL;
  if (e == 0) {
    *out = sign << 63;
    return 0;
  }
  if (e == 0x7ff) {
    if (f == 0) {
      *out = (sign << 63) | 0x7f80000000000000ULL;
      return 0;
    }
    *out = (sign << 63) | 0x7fc0000000000000ULL;
    return (f >> 51) ? 0 : zrfp::X_INV;
  }
  // 896 is 1023 - 127; of 52 fraction bits, 23 are kept, bit 28 guards and 28 feed sticky.
  return zrcv::narrow<23, 254, 32>(sign, static_cast<int64_t>(e) - 896, f >> 29, (f >> 28) & 1,
                                   (f & ((1ULL << 28) - 1)) != 0, mode, out);
}
