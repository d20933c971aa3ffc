// Double to signed 64-bit integer.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Turns zero and denormal inputs into 0 without an exception, lets fix_normal round the rest, and
// stores 0x8000000000000000 with X_INV for infinity, NaN or a value out of range.
exe_except_t zr_inst_arith_dblfix2dbl(uint64_t a, uint64_t* out, uint64_t rounding_field, uint64_t mode) {
  const uint64_t e = (a >> 52) & 0x7ff, sign = a >> 63;
  if (e == 0) {
    *out = 0;
    return 0;
  }
  uint64_t v = 0;
  exe_except_t inexact = 0;
  if (e == 0x7ff || !zrcv::fix_normal<true>(sign, static_cast<int64_t>(e) - 1023, ((a | (1ULL << 52)) << 11),
                                            zrcv::field_mode(rounding_field, mode), &v, &inexact)) {
    *out = 0x8000000000000000ULL;
    return zrfp::X_INV;
  }
  *out = v;
  return inexact;
}
