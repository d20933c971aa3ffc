// Single-precision add: a + b on bits 63-32.  Subtraction inverts bit 63 of b.
#include "zr_arith.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
// Adds by one of two routes: host() when ZR_HOST_FP is set and available() agrees, otherwise the
// integer add_kernel in soft().
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::add_kernel<zrfp::Sgl>(a, b, result, mode);
}
#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  exe_except_t x;
  // x is returned only when add_mode reports success; on failure soft() computes both the result
  // and the exceptions afresh.
  if (__builtin_expect(zrfp::host::add_mode<zrfp::host::SglLane>(a, b, result, &x, mode), 1)) return x;
  return soft(a, b, result, mode);
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fadsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  if (zrfp::host::available()) return host(a, b, result, mode);
#endif
  return soft(a, b, result, mode);
}
