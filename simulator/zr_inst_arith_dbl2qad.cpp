// Double to quadruple, exact.
#include "zr_arith_conv.h"
#include "zr_inst_arith_internal.h"

// Unpacks the double, returns early for zeros, denormals, infinities and NaNs, and otherwise
// rebiases the exponent by 15360, so 1023 becomes 16383.
exe_except_t zr_inst_arith_dbl2qad(uint64_t a, uint64_t* high, uint64_t* low) {
  const uint64_t sign = a & zrfp::SIGN, e = (a >> 52) & 0x7ff, f = a & 0xfffffffffffffULL;
  *low = 0;
  // Denormals end here too, as signed zeros without an exception.
  if (e == 0) {
    *high = sign;
    return 0;
  }
  if (e == 0x7ff) {
    if (f == 0) {
      *high = sign | 0x7fff000000000000ULL;
      return 0;
    }
    *high = sign | 0x7fff800000000000ULL;
    return (f >> 51) ? 0 : zrfp::X_INV;
  }
  *high = sign | ((e + 15360) << 48) | (f >> 4);
  *low = f << 60;
  return 0;
}
