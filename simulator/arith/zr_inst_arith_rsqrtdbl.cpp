// Double-precision reciprocal square root approximation from rsqrt_0_table
// (even unbiased exponent) and rsqrt_1_table (odd).
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_rsqrtdbl(uint64_t a, uint64_t* result, uint64_t zero_flag) {
  return zrfp::rsqrt_kernel<zrfp::Dbl>(a, result, zero_flag);
}
