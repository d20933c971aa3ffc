// Single-precision compare value: the sign tells which operand
// is larger, zero when equal, the default NaN when unordered.
#include "zr_arith.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_fcpsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::compare_kernel<zrfp::Sgl, zr_inst_arith_fadsgl>(a, b, result, mode);
}
