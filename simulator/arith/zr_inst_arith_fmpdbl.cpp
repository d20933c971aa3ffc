// Double-precision multiply: a * b.
#include "zr_arith.h"
#include "zr_inst_arith_kernels_internal.h"

// Forwards to the multiply kernel shared with single precision, instantiated here for the double
// layout.
exe_except_t zr_inst_arith_fmpdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::mul_kernel<zrfp::Dbl>(a, b, result, mode);
}
