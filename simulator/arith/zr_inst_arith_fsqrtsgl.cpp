// Single-precision square root on bits 63-32, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode) {
  return zrfp::sqrt_kernel<zrfp::Sgl>(a, result, mode);
}
