// Quadruple to double, rounded.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

// Splits the quadruple into its fields, settles zeros, denormals, infinities and NaNs on the spot,
// and passes the other values to zrcv::narrow for rounding. A NaN whose top fraction bit is clear
// also returns X_INV.
exe_except_t zr_inst_arith_qad2dbl(uint64_t high, uint64_t low, uint64_t* out, uint64_t mode) {
  const uint64_t sign = high >> 63, e = (high >> 48) & 0x7fff, fh = high & 0xffffffffffffULL;
  if (e == 0) {  // zero or denormal, whichever word holds the fraction
    *out = sign << 63;
    return 0;
  }
  if (e == 0x7fff) {
    if ((fh | low) == 0) {
      *out = (sign << 63) | 0x7ff0000000000000ULL;
      return 0;
    }
    *out = (sign << 63) | 0x7ff8000000000000ULL;
    return (fh >> 47) ? 0 : zrfp::X_INV;
  }
  // 15360 is the bias difference, 16383 - 1023. The 52 fraction bits are 48 from high and 4 from
  // low; bit 59 is the guard and the rest is sticky.
  return zrcv::narrow<52, 2046, 0>(sign, static_cast<int64_t>(e) - 15360, (fh << 4) | (low >> 60),
                                   (low >> 59) & 1, (low & ((1ULL << 59) - 1)) != 0, mode, out);
}
