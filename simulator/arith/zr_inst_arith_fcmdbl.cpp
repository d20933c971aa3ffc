// Double-precision maximum (min == 0) and minimum (min != 0).
#include "zr_arith.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_fcmdbl(uint64_t a, uint64_t b, uint64_t* result, uint64_t min, uint64_t mode) {
  return zrfp::maxmin_kernel<zrfp::Dbl, zr_inst_arith_faddbl>(a, b, result, min, mode);
}
