// Double-precision reciprocal approximation from rcp_table.
#include "zr_arith_conv.h"
#include "zr_inst_arith_kernels_internal.h"

exe_except_t zr_inst_arith_rcpdbl(uint64_t a, uint64_t* result) { return zrfp::rcp_kernel<zrfp::Dbl>(a, result); }
