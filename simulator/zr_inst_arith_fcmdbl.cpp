// Double-precision maximum (min == 0) and minimum (min != 0).
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

// Flushes denormals, settles NaNs, infinities and zero pairs by class, and orders the rest by the
// sign of a - b from the double add. That order bit and min then choose which operand is returned.
exe_except_t zr_inst_arith_fcmdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode) {
  constexpr uint64_t EXP = (0x7ffULL << 52);
  constexpr uint64_t KEEP = ~0ULL;
  // Flush denormals to zeros of their sign.
  if ((a & EXP) == 0) a &= zrfp::SIGN;
  if ((b & EXP) == 0) b &= zrfp::SIGN;
  const int ca = zrfp::classify_dbl(a), cb = zrfp::classify_dbl(b);
  if (ca == zrcls::SIGNALING_NAN || cb == zrcls::SIGNALING_NAN) {
    *result = zrfp::DBL_DNAN;
    return zrexc::INVALID;
  }
  if (ca == zrcls::QNAN && cb == zrcls::QNAN) {
    *result = zrfp::DBL_DNAN;
    return 0;
  }
  // A single quiet NaN yields to the other operand, without an exception.
  if (ca == zrcls::QNAN) {
    *result = b & KEEP;
    return 0;
  }
  if (cb == zrcls::QNAN) {
    *result = a & KEEP;
    return 0;
  }
  uint64_t below;  // order bit: 1 when a is below b
  if (zrfp::is_inf_class(ca) || zrfp::is_inf_class(cb)) {
    if (ca == cb)
      below = mode == 2 ? 1 : 0;
    else if (ca == zrcls::PINF || cb == zrcls::MINF)
      below = 0;
    else
      below = 1;
  } else if (zrfp::is_zero_class(ca) && zrfp::is_zero_class(cb)) {
    *result = b & KEEP;
    return 0;
  } else {
    // Exceptions of this subtraction are dropped; only its sign counts. For a = 1, b = 2 it is
    // negative, so minimum picks a and maximum b.
    uint64_t d = 0;
    zr_inst_arith_faddbl(a, b ^ zrfp::SIGN, &d, mode);
    below = d >> 63;
  }
  const uint64_t pick = (min != 0) ? (below ? a : b) : (below ? b : a);
  *result = pick & KEEP;
  return 0;
}
