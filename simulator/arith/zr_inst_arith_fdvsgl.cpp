// Single-precision divide: a / b on bits 63-32, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  return zrfp::div_kernel<zrfp::Sgl>(a, b, result, mode);
}
#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
  using zrfp::Sgl;
  exe_except_t x;
  // The host quotient stands only if both operands are normal and div_sgl_mode returns true; x is
  // read only then. Otherwise soft divides the unchanged operands again and supplies the exception
  // word.
  if (__builtin_expect(Sgl::normal_exp(Sgl::exp(a)) & Sgl::normal_exp(Sgl::exp(b)), 1) &&
      __builtin_expect(zrfp::host::div_sgl_mode(a, b, result, &x, mode), 1))
    return x;
  return soft(a, b, result, mode);
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fdvsgl(uint64_t a, uint64_t b, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  // Mode is not tested here: host takes each value, 4 included.
  if (zrfp::host::available()) return host(a, b, result, mode);
#endif
  return soft(a, b, result, mode);
}
