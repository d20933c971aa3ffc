// Single (bits 63-32) to half (bits 63-48), rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Zeros and denormals become a signed zero, infinities and NaNs get fixed patterns, and the other
// values are rebiased and rounded by zrcv::narrow.
exe_except_t zr_inst_arith_sgl2hlf(uint64_t a, uint64_t* out, uint64_t mode) {
  const uint64_t sign = a >> 63, e = (a >> 55) & 0xff, f = (a >> 32) & 0x7fffff;
  if (e == 0) {
    *out = sign << 63;
    return 0;
  }
  if (e == 0xff) {
    if (f == 0) {
      *out = (sign << 63) | 0x7c00000000000000ULL;
      return 0;
    }
    *out = (sign << 63) | 0x7e00000000000000ULL;
    return (f >> 22) ? 0 : zrfp::X_INV;
  }
  // 112 is 127 - 15, so 1.0 goes from exponent 127 to 15. Ten fraction bits stay; of the 13
  // dropped, the top one is the guard.
  return zrcv::narrow<10, 30, 48>(sign, static_cast<int64_t>(e) - 112, f >> 13, (f >> 12) & 1,
                                  (f & 0xfff) != 0, mode, out);
}
