// Double-precision square root, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_fsqrtdbl(uint64_t a, uint64_t* result, uint64_t mode) {
  return zrfp::sqrt_kernel<zrfp::Dbl>(a, result, mode);
}
