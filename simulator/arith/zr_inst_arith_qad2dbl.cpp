// Quadruple to double, rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

exe_except_t zr_inst_arith_qad2dbl(uint64_t high, uint64_t low, uint64_t* out, uint64_t mode) {
  const uint64_t sign = high >> 63, e = (high >> 48) & 0x7fff, fh = high & 0xffffffffffffULL;
  // A zero exponent is a zero or a denormal, whichever word holds the fraction.
  if (__builtin_expect(e == 0 || e == 0x7fff, 0))
    return zrcv::convert_nonnormal<zrfp::Dbl>(sign << 63, e != 0, (fh | low) == 0, fh >> 47, out);
  return zrcv::narrow<52, 2046, 0>(sign, static_cast<int64_t>(e) - 15360, (fh << 4) | (low >> 60),
                                   (low >> 59) & 1, (low & ((1ULL << 59) - 1)) != 0, mode, out);
}
