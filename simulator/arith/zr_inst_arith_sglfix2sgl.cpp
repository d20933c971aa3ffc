// Single (bits 63-32) to signed 32-bit integer.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Left-aligns the significand and lets fix_normal round it to an integer in the mode field_mode
// picks; NaN, infinity and a failed fix_normal all give the saturated value with X_INV.
exe_except_t zr_inst_arith_sglfix2sgl(uint64_t a, uint64_t* out, uint64_t zero_extend, uint64_t rounding_field,
                                      uint64_t mode) {
  const uint64_t e = (a >> 55) & 0xff, sign = a >> 63;
  // The pattern of -2^31, also for positive inputs out of range.
  const uint64_t sat = zero_extend ? 0x80000000ULL : 0xffffffff80000000ULL;
  // Denormals become 0 like zeros, without X_INX in any rounding mode.
  if (e == 0) {
    *out = 0;
    return 0;
  }
  uint64_t v = 0;
  exe_except_t inexact = 0;
  // The shift by 40 drops the sign and the upper exponent bits and puts the hidden bit at bit 63.
  const uint64_t m = ((a >> 32) | (1ULL << 23)) << 40;
  if (e == 0xff || !zrcv::fix_normal<false>(sign, static_cast<int64_t>(e) - 127, m,
                                            zrcv::field_mode(rounding_field, mode), &v, &inexact)) {
    *out = sat;
    return zrfp::X_INV;
  }
  *out = zero_extend ? (v & 0xffffffffULL) : static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
  return inexact;
}
