// Quadruple-precision comparison: a double image whose sign and
// kind give the order of a and b.
#include "zr_arith.h"
#include "zr_inst_arith_internal.h"

exe_except_t zr_inst_arith_fcq(uint64_t a_high, uint64_t a_low, uint64_t b_high, uint64_t b_low,
                               uint64_t* result, uint64_t mode) {
  const int ca = zrfp::classify_qad(a_high, a_low), cb = zrfp::classify_qad(b_high, b_low);
  if (zrfp::is_nan_class(ca) || zrfp::is_nan_class(cb)) {
    *result = zrfp::Dbl::DNAN;
    return zrexc::INVALID;
  }
  if (zrfp::is_inf_class(ca) || zrfp::is_inf_class(cb)) {
    *result = zrfp::inf_order(ca, cb, mode, zrfp::Dbl::PINF);
    return 0;
  }
  uint64_t dh = 0, dl = 0;
  exe_except_t x = zr_inst_arith_faq(a_high, a_low, b_high ^ zrfp::SIGN, b_low, &dh, &dl, mode);
  const uint64_t sign = dh & zrfp::SIGN;
  if ((x & zrexc::FP_UNDERFLOW) == 0 && (dh & ~zrfp::SIGN) == 0 && dl == 0)
    *result = sign;  // zero of the difference's sign
  else
    *result = sign | zrfp::Dbl::PINF;
  return 0;
}
