// Single-precision compare value: the sign tells which operand
// is larger, zero when equal, the default NaN when unordered.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

// Sorts out NaNs and infinities by class, then returns the single add's a - b, whose exceptions
// are not passed on.
exe_except_t zr_inst_arith_fcpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  constexpr uint64_t PINF = 0x7f80000000000000ULL, MINF = 0xff80000000000000ULL;
  const int ca = zrfp::classify_sgl(a), cb = zrfp::classify_sgl(b);
  if (zrfp::is_nan_class(ca) || zrfp::is_nan_class(cb)) {
    *result = zrfp::SGL_DNAN;
    return zrexc::INVALID;
  }
  // Must precede the next test, which would give +inf for two equal +inf operands.
  if ((ca == zrcls::PINF && cb == zrcls::PINF) || (ca == zrcls::MINF && cb == zrcls::MINF)) {
    *result = zrfp::zero_by_mode(mode);
    return 0;
  }
  if (ca == zrcls::PINF || cb == zrcls::MINF) {
    *result = PINF;
    return 0;
  }
  if (ca == zrcls::MINF || cb == zrcls::PINF) {
    *result = MINF;
    return 0;
  }
  uint64_t d = 0;
  const exe_except_t x = zr_inst_arith_fadsgl(a, b ^ zrfp::SIGN, &d, mode);
  // An underflowed difference becomes an infinity of its sign, so that unequal operands don't
  // compare as equal.
  if (x & zrexc::FP_UNDERFLOW) d = (d & zrfp::SIGN) | PINF;
  *result = d;
  return 0;
}
