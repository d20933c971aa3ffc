// Single-precision reciprocal approximation from rcp_table, on bits 63-32.
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_rcpsgl(uint64_t a, uint64_t* result) { return zrfp::rcp_kernel<zrfp::Sgl>(a, result); }
