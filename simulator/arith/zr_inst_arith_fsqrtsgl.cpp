// Single-precision square root on bits 63-32, rounded once.
#include "zr_arith_conv.h"
#include "zr_inst_arith_host_internal.h"
#include "zr_inst_arith_kernels_internal.h"

namespace {
[[gnu::noinline]] exe_except_t soft(uint64_t a, uint64_t* result, uint64_t mode) {
  return zrfp::sqrt_kernel<zrfp::Sgl>(a, result, mode);
}
#if ZR_HOST_FP
ZR_HOST_TARGET exe_except_t host(uint64_t a, uint64_t* result, uint64_t mode) {
  using zrfp::Sgl;
  // Exponent field 1..254 with a clear sign bit; zeros, denormals, infinities, NaNs and negative
  // operands go to the integer kernel instead.
  if (__builtin_expect(Sgl::normal_exp(Sgl::exp(a)) & !(a >> 63), 1)) return zrfp::host::sqrt_sgl_mode(a, result, mode);
  return soft(a, result, mode);
}
#endif
}  // namespace

exe_except_t zr_inst_arith_fsqrtsgl(uint64_t a, uint64_t* result, uint64_t mode) {
#if ZR_HOST_FP
  // The CPU check must come first: host() is compiled for AVX-512F, whose instructions fault on a
  // processor without it.
  if (zrfp::host::available()) return host(a, result, mode);
#endif
  return soft(a, result, mode);
}
