// Single-precision reciprocal square root approximation on bits 63-32.
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_rsqrtsgl(uint64_t a, uint64_t* result, uint64_t zero_flag) {
  return zrfp::rsqrt_kernel<zrfp::Sgl>(a, result, zero_flag);
}
