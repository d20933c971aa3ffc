// Double-precision square root, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_conv_internal.h"

exe_except_t zr_inst_arith_fsqrtdbl(uint64_t a, uint64_t* result, uint64_t mode) {
  uint64_t e = (a >> 52) & 0x7ff;
  if (__builtin_expect(e - 1 >= 2046 || (a >> 63), 0)) {
    switch (zrfp::classify_dbl(a)) {
      case zrcls::QNAN: *result = zrfp::DBL_DNAN; return 0;
      case zrcls::PINF: *result = a; return 0;
      case zrcls::PZERO: case zrcls::PDENORM: *result = 0; return 0;
      case zrcls::MZERO: case zrcls::MDENORM: *result = zrfp::SIGN; return 0;
      default: *result = zrfp::DBL_DNAN; return zrfp::X_INV;  // sNaN, -inf, -normal
    }
  }
  uint64_t m = (a & 0xfffffffffffffULL) | (1ULL << 52);
  if ((e & 1) == 0) {  // odd unbiased exponent: make it even, m in [2^52, 2^54)
    e -= 1;
    m <<= 1;
  }
  uint64_t r = (e + 1023) / 2;
  // The 57-bit root of the recurrence (1 + 14 hexadecimal digits) and its remainder.
  zrfp::u128 rem;
  uint64_t q = zrcv::sqrt_m60(m, &rem);
  const uint64_t sticky = (rem != 0) | ((q & 7) != 0), guard = (q >> 3) & 1;
  q = (q >> 4) + zrfp::round_inc(0, q >> 4, guard, sticky, mode);
  if (q >> 53) {
    q >>= 1;
    r += 1;
  }
  *result = (r << 52) | (q & 0xfffffffffffffULL);
  return (guard | sticky) ? zrfp::X_INX : 0;
}
