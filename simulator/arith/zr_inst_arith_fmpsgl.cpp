// Single-precision multiply: a * b on bits 63-32.
#include "zr_arith.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_fmpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::mul_kernel<zrfp::Sgl>(a, b, result, mode);
}
